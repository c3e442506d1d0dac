// The one error type that the platform layer raises.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pelorin::platform {

class EBluetoothError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
    // With the radio's own code (a Windows HRESULT, ...) and the Attribute
    // Protocol error code where the radio named one.
    EBluetoothError(const std::string& what, int64_t code, uint8_t att_error)
        : std::runtime_error(what), Code(code), AttError(att_error) {}

    int64_t Code = 0;      // 0: the radio gave none
    uint8_t AttError = 0;  // 0: none named
};

}  // namespace pelorin::platform
