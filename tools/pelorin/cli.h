// The command line: subcommands, their options, and --help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::tool {

// How a write goes out: as the library chooses, as a write request (the
// device answers), or as a write command (it does not).
enum class TWriteType { Default, WithResponse, WithoutResponse };
const char* WriteTypeName(TWriteType type);  // "default", "with-response", "without-response"

// The longest value an attribute can hold.
constexpr size_t MaxValueBytes = 512;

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
    bool advertisements = false;        // --adv
    bool live_table = false;            // --live: a table redrawn in place, by RSSI
    std::vector<std::string> services;  // --service: UUIDs one of which a device must advertise
    std::optional<int64_t> min_rssi;    // --min-rssi

    // adv, explore, read, write, watch
    std::string device;
    bool first = false;  // --first: the first device whose name matches
    uint32_t scan_timeout_ms = 3000;
    std::string serv_char;
    std::vector<std::string> hex;

    // read-descriptor, write-descriptor: the descriptor's position
    uint64_t index = 0;

    // write
    std::optional<std::string> text;
    std::filesystem::path file;
    TWriteType write_type = TWriteType::Default;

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
    std::string command;       // the command named, when the arguments fail
};

// Parses the arguments; prints help to stdout. Reports nothing of an error.
TParsed ParseCommandLine(int argc, const char* const* argv);

}  // namespace pelorin::tool
