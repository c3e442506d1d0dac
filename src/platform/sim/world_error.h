// What the world loader throws when a text is not a world file, for the
// loader's passes (world_bounds, world_schema) and the message that
// world_file makes of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pelorin::platform::sim::loader {

// The code, the JSON pointer of the field (empty for the whole file), the
// byte where it is (when known) and why.
struct EWorldError {
    int Code;
    std::string Path;
    std::string What;
    std::optional<size_t> Offset;
};

[[noreturn]] inline void Fail(int code, std::string path, std::string what,
                              std::optional<size_t> offset = {}) {
    throw EWorldError{code, std::move(path), std::move(what), offset};
}

}  // namespace pelorin::platform::sim::loader
