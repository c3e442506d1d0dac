// What loading a library takes on each platform: the file name of the default
// library, loading by path, resolving a name, and the program's own folder.
// library_posix.cpp (dlopen) and library_windows.cpp (LoadLibraryW) define it.
#pragma once

#include <filesystem>
#include <string>

namespace pelorin::tool::platform {

// The file name of the library the tool loads when --library is not given:
// the platform's radio, or the virtual radio (the demo's default).
const char* DefaultLibraryName(bool virtual_radio);

// Loads the library at `path`; null on failure, with `error` saying why.
void* LoadLibraryFile(const std::filesystem::path& path, std::string& error);

// The address of the exported function `name`, or null.
void* LibrarySymbol(void* handle, const char* name);

// The folder of the running program, or empty when it cannot be told.
std::filesystem::path ExecutableDir();

}  // namespace pelorin::tool::platform
