// Library loading through dlopen. There is no real-radio library by default
// here (libPelorin64.so is an option of the build), so the virtual radio is
// the default of every command.
#include <dlfcn.h>

#include "library_platform.h"

namespace pelorin::tool::platform {

namespace fs = std::filesystem;

const char* DefaultLibraryName(bool) {
#if defined(__APPLE__)
    return "libPelorin64Sim.dylib";
#else
    return "libPelorin64Sim.so";
#endif
}

void* LoadLibraryFile(const fs::path& path, std::string& error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
    }
    return h;
}

void* LibrarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}

fs::path ExecutableDir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : self.parent_path();
}

}  // namespace pelorin::tool::platform
