// The one error type that the platform layer raises.
#pragma once

#include <stdexcept>

namespace pelorin::platform {

class EBluetoothError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

}  // namespace pelorin::platform
