#include "library.h"

#include "tool_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef PELORIN_TOOL_LIBDIR_FROM_BINDIR
#define PELORIN_TOOL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace pelorin::tool {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* DefaultLibraryName = "Pelorin64Sim.dll";
using THandle = HMODULE;

THandle LoadFile(const fs::path& path, std::string& error) {
    THandle h = LoadLibraryW(path.wstring().c_str());
    if (!h) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return h;
}
void* Symbol(THandle h, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(h, name));
}

fs::path ExecutableDir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return fs::path(buffer.substr(0, n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}
#else
#if defined(__APPLE__)
constexpr const char* DefaultLibraryName = "libPelorin64Sim.dylib";
#else
constexpr const char* DefaultLibraryName = "libPelorin64Sim.so";
#endif
using THandle = void*;

THandle LoadFile(const fs::path& path, std::string& error) {
    THandle h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
    }
    return h;
}
void* Symbol(THandle h, const char* name) {
    return dlsym(h, name);
}

fs::path ExecutableDir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : self.parent_path();
}
#endif

}  // namespace

std::vector<fs::path> TLibrary::DefaultCandidates() {
    const fs::path dir = ExecutableDir();
    if (dir.empty()) return {fs::path(DefaultLibraryName)};
    return {dir / DefaultLibraryName,
            (dir / PELORIN_TOOL_LIBDIR_FROM_BINDIR / DefaultLibraryName).lexically_normal()};
}

std::unique_ptr<TLibrary> TLibrary::Open(const fs::path& path) {
    std::vector<fs::path> candidates;
    if (!path.empty()) {
        candidates.push_back(path);
    } else {
        for (const auto& c : DefaultCandidates()) {
            std::error_code ec;
            if (fs::exists(c, ec)) candidates.push_back(c);
        }
        if (candidates.empty()) {
            std::string tried;
            for (const auto& c : DefaultCandidates()) tried += "\n  " + c.string();
            throw TToolError(TExit::NoLibrary, std::string("no ") + DefaultLibraryName +
                                                   " found; looked in:" + tried +
                                                   "\nname one with --library PATH");
        }
    }

    std::string error;
    THandle handle = LoadFile(candidates.front(), error);
    if (!handle)
        throw TToolError(TExit::NoLibrary, "cannot load " + candidates.front().string() + ": " + error);

    std::unique_ptr<TLibrary> lib(new TLibrary());
    lib->FPath = candidates.front();
    std::vector<std::string> missing;
#define PELORIN_TOOL_RESOLVE(name)                                               \
    lib->FApi.name = reinterpret_cast<decltype(&::name)>(Symbol(handle, #name)); \
    if (!lib->FApi.name) missing.push_back(#name);
    PELORIN_TOOL_API(PELORIN_TOOL_RESOLVE)
#undef PELORIN_TOOL_RESOLVE
    if (!missing.empty())
        throw TToolError(
            TExit::NoLibrary,
            lib->FPath.string() + " is not a Pelorin64 library: it lacks " + missing.front() +
                (missing.size() > 1 ? " and " + std::to_string(missing.size() - 1) + " more functions"
                                    : std::string()));
#define PELORIN_TOOL_RESOLVE_OPTIONAL(name) \
    lib->FApi.name = reinterpret_cast<decltype(&::name)>(Symbol(handle, #name));
    PELORIN_TOOL_EXT_API(PELORIN_TOOL_RESOLVE_OPTIONAL)
    PELORIN_TOOL_SIM_API(PELORIN_TOOL_RESOLVE_OPTIONAL)
#undef PELORIN_TOOL_RESOLVE_OPTIONAL
    return lib;
}

}  // namespace pelorin::tool
