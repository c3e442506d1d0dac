// The tool's exit codes and the error that carries one up to main.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pelorin::tool {

enum class TExit : int {
    Ok = 0,
    Failed = 1,            // a request ran but failed (the device answered with an error, or not in time)
    Usage = 2,             // bad arguments
    NoLibrary = 3,         // the library could not be loaded, or lacks a function
    NoAdapter = 4,         // no Bluetooth adapter
    DeviceNotFound = 5,    // no device matched within the scan
    ConnectFailed = 6,     // the device could not be reached, or showed no services
    NoSuchChar = 7,        // a ServChar that names no characteristic of the device
    NotSupported = 8,      // the characteristic cannot do that (read, write, notify)
    SubscribeRefused = 9,  // the device refused the subscription
    Ambiguous = 10,        // a name matched several devices, or a UUID several characteristics
    FileError = 11,        // a file could not be read, parsed or written (--world, --out, --file)
    Interrupted = 130      // Ctrl-C or SIGTERM came before the command was done
};

// A short stable name for scripts ("device-not-found").
std::string_view ExitName(TExit code);

// The table of codes as printed at the end of --help.
std::string ExitCodeHelp();

class TToolError : public std::runtime_error {
   public:
    TToolError(TExit code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    TExit Code() const { return FCode; }

   private:
    TExit FCode;
};

}  // namespace pelorin::tool
