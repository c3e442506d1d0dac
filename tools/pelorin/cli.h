// The command line: subcommands, their options, and --help.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::tool {

struct TCommandLine {
    std::string command;  // scan, adv, explore, read, write, watch, record, demo
    std::string program;  // how the tool was started (argv[0]), for hints

    // Every subcommand.
    std::filesystem::path library;  // empty: the default library
    bool json = false;
    std::vector<std::string> sim_faults;
    std::filesystem::path world;  // virtual radio: this world file instead of the demo world

    // scan
    std::string filter;
    uint32_t timeout_ms = 3000;  // 0: until Ctrl-C
    bool background = false;
    bool advertisements = false;  // --adv

    // adv, explore, read, write, watch
    std::string device;
    uint32_t scan_timeout_ms = 3000;
    std::string serv_char;
    std::vector<std::string> hex;

    // record
    bool values = false;
    std::optional<double> notify_seconds;
    std::filesystem::path out;

    // watch and adv (and demo: seconds of live values)
    std::optional<uint64_t> count;
    std::optional<double> seconds;
};

struct TParsed {
    std::optional<TCommandLine> line;  // nothing: exit with `exit_code` (help shown, or an error)
    int exit_code = 0;
    std::string error;         // the usage error, when there is one
    bool json_wanted = false;  // --json was among the arguments (for reporting the error)
};

// Parses the arguments; prints help to stdout. Reports nothing of an error.
TParsed ParseCommandLine(int argc, const char* const* argv);

}  // namespace pelorin::tool
