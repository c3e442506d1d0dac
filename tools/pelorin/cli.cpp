/*
 * Turns argv into a TCommandLine through one CLI11 app with a subcommand per command. The options
 * are bound by reference to a single TCommandLine, so parsing fills it in place; ParseCommandLine
 * then makes the checks that span several options and hands back a copy inside TParsed. Parse
 * errors are caught and become a TParsed without a line, and only help and version text is printed
 * here. After an error the raw argv is searched again for the command and for --json, because the
 * parse may have stopped before it stored either.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "library.h"
#include "sim_faults.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {

// Ends the top-level help only; the help of a subcommand ends with Footer() instead.
const char* const Examples = R"(Examples:
  pelorin demo
  pelorin scan --filter Pelorin --timeout 2000
  pelorin scan --adv --timeout 1000
  pelorin adv C0:FF:EE:00:00:04 --count 3
  pelorin explore "Heart"
  pelorin read Heart 0x0200
  pelorin watch Heart 0x0100 --seconds 5
  pelorin write Echo 0x0100 48 69
  pelorin record Heart --values --notify 3 --out heart.json
  pelorin --world heart.json explore Heart
  pelorin read Heart 2A19
  pelorin shell Echo
)";

// One unwrapped line for the error message of --sim-fault; Footer() wraps the same names for the
// help.
std::string SimFaultList() {
    std::string list;
    for (const auto& f : SimFaultNames()) list += (list.empty() ? "" : ", ") + f;
    return list;
}

std::string Footer() {
    // The fault names, wrapped to fit an 80-column screen.
    std::string faults, row = " ";
    // A row starts as a single space, so a size above 1 means that it already holds a name and
    // needs a comma before the next. The first name of a row ends up indented by two.
    for (const auto& f : SimFaultNames()) {
        // A name adds its length and at most two characters, a comma and a space, and a finished
        // row gets one more comma, so this limit keeps rows within 79 columns. With 60 characters
        // in the row, a name of 16 still fits (78), and one of 17 starts a new row.
        if (row.size() + 2 + f.size() > 78) {
            faults += row + ",\n";
            row = " ";
        } else if (row.size() > 1) {
            row += ",";
        }
        row += " " + f;
    }
    faults += row;
    return "Faults for --sim-fault (virtual radio only), to try a failure:\n" + faults + "\n\n" +
           ExitCodeHelp();
}

// A number above 0, with a message that says so (CLI11's own prints the
// whole range of a double).
const CLI::Validator Positive(
    [](std::string& text) {
        try {
            // `used` catches trailing text: "3s" converts to 3 but uses 1 of its 2 characters, so
            // it is refused. Text that is no number, or one out of range, makes stod throw and
            // reaches the same message. An empty result means that the value is accepted.
            size_t used = 0;
            const double v = std::stod(text, &used);
            if (used == text.size() && v > 0) return std::string();
        } catch (const std::exception&) {
        }
        return "must be a number above 0, not " + text;
    },
    "", "POSITIVE");

const char* const Commands[] = {"scan",  "adv",    "explore", "read", "write",
                                "watch", "record", "shell",   "demo"};

// The command a user misspelt: "pelorin scna" names no command. The first
// argument that is not an option (nor the value of one) is the command.
std::string UnknownCommand(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // These two take the next argument as their value, so it is skipped as well: in "--world
        // a.json scna" the candidate is scna. The form --world=a.json is a single argument and
        // falls under the dash test below.
        if (a == "--library" || a == "--world") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] == '-') continue;
        // Only the first candidate is looked at. A known name gives an empty result, which tells
        // the caller to keep CLI11's own message.
        for (const char* c : Commands)
            if (a == c) return {};
        std::string known;
        for (const char* c : Commands) known += std::string(known.empty() ? "" : ", ") + c;
        return "unknown command \"" + std::string(a) + "\"; the commands are " + known;
    }
    return {};
}

// Chooses the help text of --json and nothing else; the switch to JSON lines is made by the
// command itself, as RunAdv does with SetJsonLines.
bool Streams(const std::string& command) {
    return command == "adv" || command == "watch";
}

void AddCommonOptions(CLI::App& app, TCommandLine& line) {
    const std::string fallback = TLibrary::DefaultName(app.get_name() == "demo");
    app.add_option("--library", line.library, "Library to load (default: " + fallback + ")")
        ->type_name("PATH");
    app.add_flag("--json", line.json,
                 Streams(app.get_name()) ? "JSON lines: one object as each comes, then the end"
                                         : "Print one JSON document on stdout");
    // Each --sim-fault takes one value, and repeats add up in the list. Without that limit a list
    // option would also swallow what follows it: in "--sim-fault NAME Heart" the word Heart has to
    // stay free for DEVICE.
    app.add_option("--sim-fault", line.sim_faults, "Virtual radio: stage a fault (below; repeatable)")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& name) {
                for (const auto& known : SimFaultNames())
                    if (name == known) return std::string();
                return "unknown fault " + name + "; known: " + SimFaultList();
            },
            ""))
        ->allow_extra_args(false);
}

// CLI11 fills positionals in the order they were added, so this is called before AddServChar,
// INDEX and HEX; the order of the calls is the order on the command line.
void AddDeviceOptions(CLI::App& app, TCommandLine& line) {
    app.add_option("DEVICE", line.device, "Address, or a part of the name of one device")->required();
    app.add_flag("--first", line.first, "Take the first device the name matches");
    app.add_option("--scan-timeout", line.scan_timeout_ms, "How long to look for the device (ms)")
        ->type_name("MS")
        ->capture_default_str();
}

// The text is kept as typed; which of the two forms it has is not checked during parsing.
void AddServChar(CLI::App& app, TCommandLine& line) {
    app.add_option("CHAR", line.serv_char, "ServChar (0x0102) or UUID (2A19, or 128 bits)")->required();
}

}  // namespace

const char* WriteTypeName(TWriteType type) {
    switch (type) {
        case TWriteType::WithResponse:
            return "with-response";
        case TWriteType::WithoutResponse:
            return "without-response";
        default:
            return "default";
    }
}

TParsed ParseCommandLine(int argc, const char* const* argv) {
    // The options keep references to these fields until app.parse runs. Commands share fields (adv
    // and watch both fill count and seconds), and the initializers in TCommandLine are the
    // defaults that capture_default_str prints in the help.
    TCommandLine line;
    CLI::App app{"pelorin: a command-line host of the Pelorin64 Bluetooth LE library", "pelorin"};
    app.get_formatter()->column_width(26);
    app.require_subcommand(1);
    app.set_version_flag("--version", "pelorin " PELORIN_TOOL_VERSION, "Print the tool's version");
    // Lets a subcommand pass options it does not know up to the app, so --world, which only the
    // app has, also works after the command: "explore Heart --world heart.json". Subcommands
    // inherit the setting when they are created, so it has to come before the first
    // add_subcommand.
    app.fallthrough();
    app.footer(std::string(Examples) + "\n" + ExitCodeHelp());

    auto footer = [](CLI::App* sub) { sub->footer(Footer()); };
    // Also before the command: pelorin --library PATH scan.
    app.add_option("--library", line.library, "Library to load (default: " + TLibrary::DefaultName() + ")")
        ->type_name("PATH");

    auto* scan = app.add_subcommand("scan", "List devices: RSSI, connectable, maker, name");
    scan->add_option("--filter", line.filter, "Parts of names, comma-separated, in either case")
        ->type_name("A,B");
    scan->add_option("--timeout", line.timeout_ms, "Length of the scan in ms; 0: until Ctrl-C")
        ->type_name("MS")
        ->capture_default_str();
    scan->add_flag("--background", line.background, "Report all devices when the scan ends");
    scan->add_flag("--adv", line.advertisements, "Also show every advertisement and what it carries");
    scan->add_flag("--live", line.live_table, "A table kept up to date, strongest first (terminal)");
    // The delimiter splits "180D,180F" into two entries, whereas --filter stays one string with
    // its commas in it.
    scan->add_option("--service", line.services, "Only devices that advertise one of these services")
        ->type_name("UUID,...")
        ->delimiter(',');
    scan->add_option("--min-rssi", line.min_rssi, "Only devices heard at least this strongly")
        ->type_name("DBM");
    footer(scan);

    auto* adv = app.add_subcommand("adv", "Show a device's advertisements as they come, decoded");
    AddDeviceOptions(*adv, line);
    adv->add_option("--count", line.count, "Stop after N advertisements")->type_name("N")->check(Positive);
    adv->add_option("--seconds", line.seconds, "Stop after S seconds")->type_name("S")->check(Positive);
    footer(adv);

    auto* explore = app.add_subcommand("explore", "Connect and print the service table");
    AddDeviceOptions(*explore, line);
    footer(explore);

    auto* read = app.add_subcommand("read", "Read a characteristic");
    AddDeviceOptions(*read, line);
    AddServChar(*read, line);
    footer(read);

    auto* write = app.add_subcommand("write", "Write bytes to a characteristic");
    AddDeviceOptions(*write, line);
    AddServChar(*write, line);
    // Not marked as required, because --text or --file can supply the bytes instead; the count of
    // sources after the parse demands exactly one of the three.
    write->add_option("HEX", line.hex, "Bytes in hex: 01 02 ff, or 0102ff");
    write->add_option("--text", line.text, "Write this UTF-8 text instead of hex bytes")->type_name("TEXT");
    write->add_option("--file", line.file, "Write the bytes of this file (at most 512)")->type_name("FILE");
    // Two flags that end up as one write_type. They stay apart until after the parse so that
    // giving both can be told from giving one.
    bool with_response = false, no_response = false;
    write->add_flag("--with-response", with_response, "Send a write request: the device answers");
    write->add_flag("--no-response", no_response, "Send a write command: the device does not answer");
    footer(write);

    auto* watch = app.add_subcommand("watch", "Subscribe and show values until Ctrl-C");
    AddDeviceOptions(*watch, line);
    AddServChar(*watch, line);
    watch->add_option("--count", line.count, "Stop after N values")->type_name("N")->check(Positive);
    watch->add_option("--seconds", line.seconds, "Stop after S seconds")->type_name("S")->check(Positive);
    footer(watch);

    auto* record = app.add_subcommand("record", "Write a world file of a device for the virtual radio");
    AddDeviceOptions(*record, line);
    record->add_flag("--values", line.values, "Read and record every readable value");
    record->add_option("--notify", line.notify_seconds, "Record S seconds of notified values")
        ->type_name("S")
        ->check(Positive);
    record->add_option("--out", line.out, "Write the world file here (default: stdout)")->type_name("FILE");
    footer(record);

    auto* read_descriptor = app.add_subcommand("read-descriptor", "Read a descriptor of a characteristic");
    auto* write_descriptor = app.add_subcommand("write-descriptor", "Write bytes to a descriptor");
    for (auto* sub : {read_descriptor, write_descriptor}) {
        AddDeviceOptions(*sub, line);
        AddServChar(*sub, line);
        sub->add_option("INDEX", line.index, "The descriptor's position ([0], [1] ... in explore)")
            ->required();
        footer(sub);
    }
    // Added after the loop so that HEX comes behind INDEX: DEVICE CHAR INDEX HEX. Here it is
    // required, as a descriptor's bytes have no other source.
    write_descriptor->add_option("HEX", line.hex, "Bytes in hex: 01 02 ff, or 0102ff")->required();

    auto* shell = app.add_subcommand("shell", "Connect once and take read, write, watch ... as lines");
    AddDeviceOptions(*shell, line);
    footer(shell);

    auto* demo = app.add_subcommand("demo", "A guided tour on the virtual radio's demo world");
    demo->add_option("--seconds", line.seconds, "Seconds of live values (default 3)")
        ->type_name("S")
        ->check(Positive);
    footer(demo);

    // A new subcommand has to join this list, or it gets neither --json nor --sim-fault.
    for (auto* sub :
         {scan, adv, explore, read, write, read_descriptor, write_descriptor, watch, record, shell, demo})
        AddCommonOptions(*sub, line);
    app.add_option("--world", line.world, "Virtual radio: this world file, not the demo")->type_name("FILE");

    auto refuse = [&](const std::string& error) {
        TParsed failed{std::nullopt, static_cast<int>(TExit::Usage), error, false, {}};
        // Works on argv rather than on `line`, which a failed parse can leave partly filled. For
        // "read --json" without a device this yields the command read and json_wanted true, so the
        // caller can report the error as JSON.
        for (int i = 1; i < argc; ++i) {
            failed.json_wanted |= std::string_view(argv[i]) == "--json";
            for (const char* c : Commands)
                if (failed.command.empty() && std::string_view(argv[i]) == c) failed.command = c;
        }
        return failed;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();  // that of the subcommand named before --help, if any
        return {std::nullopt, 0, {}, false, {}};
    } catch (const CLI::CallForVersion&) {
        // --json is an option of the subcommands, not of the app, and the version request cuts the
        // parse short, so the flag is looked for by hand.
        bool json = false;
        for (int i = 1; i < argc; ++i) json |= std::string_view(argv[i]) == "--json";
        if (json)
            std::cout << R"({"command": null, "ok": true, "version": ")" PELORIN_TOOL_VERSION "\"}\n";
        else
            std::cout << "pelorin " PELORIN_TOOL_VERSION "\n";
        return {std::nullopt, 0, {}, false, {}};
    } catch (const CLI::ParseError& e) {
        // A misspelt command gets the message that lists the commands; for other errors
        // UnknownCommand returns nothing and CLI11's text stands.
        const std::string unknown = UnknownCommand(argc, argv);
        return refuse(unknown.empty() ? e.what() : unknown);
    }
    // require_subcommand already demands a command during the parse; this check keeps front()
    // below from being called on an empty list.
    if (app.get_subcommands().empty()) {
        const std::string unknown = UnknownCommand(argc, argv);
        return refuse(unknown.empty() ? "a command is required: scan, adv, explore, read, write, "
                                        "read-descriptor, write-descriptor, watch, "
                                        "record, shell or demo"
                                      : unknown);
    }
    line.command = app.get_subcommands().front()->get_name();
    if (line.command == "write") {
        // Text counts as given even when it is empty, because has_value tells --text "" from no
        // --text; hex and file count only when not empty. "write Echo 0x0100 48 69 --text Hi" has
        // two sources and is refused.
        const int sources = int(!line.hex.empty()) + int(line.text.has_value()) + int(!line.file.empty());
        if (sources == 0)
            return refuse("give the bytes to write in hex (01 02 ff), --text TEXT or --file FILE");
        if (sources > 1) return refuse("give the bytes to write one way only: hex, --text or --file");
    }
    if (with_response && no_response)
        return refuse("a write goes --with-response or --no-response, not both");
    if (with_response) line.write_type = TWriteType::WithResponse;
    if (no_response) line.write_type = TWriteType::WithoutResponse;
    // RunDemo builds its host without a world file, so the option would otherwise be ignored
    // without a word.
    if (line.command == "demo" && !line.world.empty())
        return refuse("the demo tours its own world; --world is for the other commands");
    line.program = argc > 0 ? argv[0] : "pelorin";
    return {line, 0, {}, line.json, {}};
}

}  // namespace pelorin::tool
