// Library loading through LoadLibraryW and GetProcAddress. The default is
// the Windows radio, Pelorin64.dll; the demo takes the virtual radio,
// Pelorin64Sim.dll. Both sit beside pelorin.exe.
#include <windows.h>

#include <string>

#include "library_platform.h"

namespace pelorin::tool::platform {

namespace fs = std::filesystem;

const char* DefaultLibraryName(bool virtual_radio) {
    return virtual_radio ? "Pelorin64Sim.dll" : "Pelorin64.dll";
}

void* LoadLibraryFile(const fs::path& path, std::string& error) {
    // A path with a folder is taken as it is; a bare file name is looked for
    // in the program's folder first, as Windows does for any DLL.
    HMODULE h = LoadLibraryW(path.wstring().c_str());
    if (!h) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(h);
}

void* LibrarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

fs::path ExecutableDir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return fs::path(buffer.substr(0, n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace pelorin::tool::platform
