/*
 * Turns a given path, or the default places, into a loaded library with a filled function table.
 * Open picks one file, loads it through the platform layer and resolves names in two passes: a
 * missing required function throws, a missing optional one stays null for callers to test. The
 * handle is not kept, so the library stays loaded even when Open throws after loading it.
 */
#include "library.h"

#include "library_platform.h"
#include "tool_error.h"

#ifndef PELORIN_TOOL_LIBDIR_FROM_BINDIR
#define PELORIN_TOOL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace pelorin::tool {

namespace fs = std::filesystem;

std::string TLibrary::DefaultName(bool virtual_radio) {
    return platform::DefaultLibraryName(virtual_radio);
}

std::vector<fs::path> TLibrary::DefaultCandidates(bool virtual_radio) {
    const char* name = platform::DefaultLibraryName(virtual_radio);
    const fs::path dir = platform::ExecutableDir();
    if (dir.empty()) return {fs::path(name)};
    // From /opt/x/bin with the default "../lib", the second place is /opt/x/lib; the ".." is
    // folded as text, without following symlinks.
    return {dir / name, (dir / PELORIN_TOOL_LIBDIR_FROM_BINDIR / name).lexically_normal()};
}

std::unique_ptr<TLibrary> TLibrary::Open(const fs::path& path, bool virtual_radio) {
    std::vector<fs::path> candidates;
    if (!path.empty()) {
        candidates.push_back(path);
    } else {
        for (const auto& c : DefaultCandidates(virtual_radio)) {
            std::error_code ec;
            // The error_code overload makes a place that cannot be examined count as absent
            // instead of throwing.
            if (fs::exists(c, ec)) candidates.push_back(c);
        }
        if (candidates.empty()) {
            std::string tried;
            for (const auto& c : DefaultCandidates(virtual_radio)) tried += "\n  " + c.string();
            throw TToolError(TExit::NoLibrary, "no " + DefaultName(virtual_radio) + " found; looked in:" +
                                                   tried + "\nname one with --library PATH");
        }
    }

    std::string error;
    // Only the first candidate is tried: if it fails to load, a second one is no fallback.
    void* handle = platform::LoadLibraryFile(candidates.front(), error);
    if (!handle)
        throw TToolError(TExit::NoLibrary, "cannot load " + candidates.front().string() + ": " + error);

    std::unique_ptr<TLibrary> lib(new TLibrary());
    lib->FPath = candidates.front();
    // Collected over the whole list so the message can count them: three missing read as the first
    // name "and 2 more functions".
    std::vector<std::string> missing;
#define PELORIN_TOOL_RESOLVE(name)                                                                \
    lib->FApi.name = reinterpret_cast<decltype(&::name)>(platform::LibrarySymbol(handle, #name)); \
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
    lib->FApi.name = reinterpret_cast<decltype(&::name)>(platform::LibrarySymbol(handle, #name));
    PELORIN_TOOL_EXT_API(PELORIN_TOOL_RESOLVE_OPTIONAL)
    PELORIN_TOOL_SIM_API(PELORIN_TOOL_RESOLVE_OPTIONAL)
#undef PELORIN_TOOL_RESOLVE_OPTIONAL
    return lib;
}

}  // namespace pelorin::tool
