/*
 * Keeps the exit codes in one table and serves both lookups from it: ExitName finds the short name
 * of a code, ExitCodeHelp lists each row's number and meaning in table order. A row added or
 * changed there reaches both.
 */
#include "tool_error.h"

#include <array>
#include <utility>

namespace pelorin::tool {

namespace {

struct TExitInfo {
    TExit code;
    std::string_view name;
    std::string_view meaning;
};

// The size must follow the rows: one too small does not compile, one too large leaves a zeroed row
// that the help would print as a second 0.
constexpr std::array<TExitInfo, 13> ExitTable{{
    {TExit::Ok, "ok", "success"},
    {TExit::Failed, "failed", "a request failed or was not answered in time"},
    {TExit::Usage, "usage", "bad arguments"},
    {TExit::NoLibrary, "no-library", "the library could not be loaded"},
    {TExit::NoAdapter, "no-adapter", "no Bluetooth adapter"},
    {TExit::DeviceNotFound, "device-not-found", "no device matched during the scan"},
    {TExit::ConnectFailed, "connect-failed", "the device could not be connected or showed no services"},
    {TExit::NoSuchChar, "no-such-characteristic", "the ServChar names no characteristic"},
    {TExit::NotSupported, "not-supported", "the characteristic cannot do that"},
    {TExit::SubscribeRefused, "subscribe-refused", "the device refused the subscription"},
    {TExit::Ambiguous, "ambiguous", "several devices or characteristics matched (see the list)"},
    {TExit::FileError, "file", "a file could not be read, parsed or written"},
    {TExit::Interrupted, "interrupted", "Ctrl-C or SIGTERM before the command was done"},
}};

}  // namespace

std::string_view ExitName(TExit code) {
    // Searched rather than indexed, because the codes jump from 11 to 130.
    for (const auto& e : ExitTable)
        if (e.code == code) return e.name;
    return "unknown";
}

std::string ExitCodeHelp() {
    std::string text = "Exit codes:\n";
    for (const auto& e : ExitTable) {
        std::string line = "  " + std::to_string(static_cast<int>(e.code));
        // Pads to six columns so the meanings line up: a one-digit code gets three blanks after
        // it, 130 gets one.
        line.resize(6, ' ');
        line += e.meaning;
        text += line + "\n";
    }
    return text +
           "Ctrl-C ends scan, adv, watch and shell with their summary and 0 once they\n"
           "show what they came for; anything else it ends with 130.\n";
}

}  // namespace pelorin::tool
