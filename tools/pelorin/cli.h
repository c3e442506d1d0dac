// The command line: subcommands, their options, and --help.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::tool {

struct TCommandLine {
    std::string command;  // scan, explore, read, write, watch, demo

    // Every subcommand.
    std::filesystem::path library;  // empty: the default library
    bool json = false;
    std::vector<std::string> sim_faults;

    // scan
    std::string filter;
    uint32_t timeout_ms = 3000;  // 0: until Ctrl-C
    bool background = false;

    // explore, read, write, watch
    std::string device;
    uint32_t scan_timeout_ms = 3000;
    std::string serv_char;
    std::vector<std::string> hex;

    // watch (and demo: seconds of live values)
    std::optional<uint64_t> count;
    std::optional<double> seconds;
};

struct TParsed {
    std::optional<TCommandLine> line;  // nothing: exit with `exit_code` (help shown, or an error)
    int exit_code = 0;
};

// Parses the arguments; prints help to stdout and usage errors to stderr.
TParsed ParseCommandLine(int argc, const char* const* argv);

}  // namespace pelorin::tool
