#include "cli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "library.h"
#include "sim_faults.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {

const char* const Examples = R"(Examples:
  pelorin demo
  pelorin scan --filter Pelorin --timeout 2000
  pelorin scan --adv --timeout 1000
  pelorin adv C0:FF:EE:00:00:04 --count 3
  pelorin explore "Heart"
  pelorin read Heart 0x0200
  pelorin watch Heart 0x0000 --seconds 5
  pelorin write Echo 0x0000 48 69
  pelorin record Heart --values --notify 3 --out heart.json
  pelorin --world heart.json explore Heart
)";

std::string SimFaultList() {
    std::string list;
    for (const auto& f : SimFaultNames()) list += (list.empty() ? "" : ", ") + f;
    return list;
}

std::string Footer() {
    // The fault names, wrapped to fit an 80-column screen.
    std::string faults, row = " ";
    for (const auto& f : SimFaultNames()) {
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

void AddCommonOptions(CLI::App& app, TCommandLine& line) {
    const std::string fallback = TLibrary::DefaultName(app.get_name() == "demo");
    app.add_option("--library", line.library, "Library to load (default: " + fallback + ")")
        ->type_name("PATH");
    app.add_flag("--json", line.json, "Print one JSON document on stdout");
    app.add_option("--sim-fault", line.sim_faults, "Virtual radio: stage a fault (see below)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                for (const auto& known : SimFaultNames())
                    if (name == known) return std::string();
                return "unknown fault " + name + "; known: " + SimFaultList();
            },
            ""))
        ->allow_extra_args(false);
}

void AddDeviceOptions(CLI::App& app, TCommandLine& line) {
    app.add_option("DEVICE", line.device, "Address (A1:B2:...) or a part of the name")->required();
    app.add_option("--scan-timeout", line.scan_timeout_ms, "How long to look for the device (ms)")
        ->type_name("MS")
        ->capture_default_str();
}

void AddServChar(CLI::App& app, TCommandLine& line) {
    app.add_option("SERVCHAR", line.serv_char, "Characteristic: service and position, 0x0102")->required();
}

}  // namespace

TParsed ParseCommandLine(int argc, const char* const* argv) {
    TCommandLine line;
    CLI::App app{"pelorin: a command-line host of the Pelorin64 Bluetooth LE library", "pelorin"};
    app.get_formatter()->column_width(26);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(std::string(Examples) + "\n" + ExitCodeHelp());

    auto footer = [](CLI::App* sub) { sub->footer(Footer()); };
    // Also before the command: pelorin --library PATH scan.
    app.add_option("--library", line.library, "Library to load (default: " + TLibrary::DefaultName() + ")")
        ->type_name("PATH");

    auto* scan = app.add_subcommand("scan", "List devices as they are found");
    scan->add_option("--filter", line.filter, "Name fragments, comma-separated")->type_name("A,B");
    scan->add_option("--timeout", line.timeout_ms, "Length of the scan in ms; 0: until Ctrl-C")
        ->type_name("MS")
        ->capture_default_str();
    scan->add_flag("--background", line.background, "Report all devices when the scan ends");
    scan->add_flag("--adv", line.advertisements, "Also show every advertisement and what it carries");
    footer(scan);

    auto* adv = app.add_subcommand("adv", "Show a device's advertisements as they come, decoded");
    AddDeviceOptions(*adv, line);
    adv->add_option("--count", line.count, "Stop after N advertisements")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    adv->add_option("--seconds", line.seconds, "Stop after S seconds")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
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
    write->add_option("HEX", line.hex, "Bytes in hex: 01 02 ff, or 0102ff")->required();
    footer(write);

    auto* watch = app.add_subcommand("watch", "Subscribe and show values until Ctrl-C");
    AddDeviceOptions(*watch, line);
    AddServChar(*watch, line);
    watch->add_option("--count", line.count, "Stop after N values")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    watch->add_option("--seconds", line.seconds, "Stop after S seconds")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    footer(watch);

    auto* record = app.add_subcommand("record", "Write a world file of a device for the virtual radio");
    AddDeviceOptions(*record, line);
    record->add_flag("--values", line.values, "Read and record every readable value");
    record->add_option("--notify", line.notify_seconds, "Record S seconds of notified values")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    record->add_option("--out", line.out, "Write the world file here (default: stdout)")->type_name("FILE");
    footer(record);

    auto* demo = app.add_subcommand("demo", "A guided tour on the virtual radio's demo world");
    demo->add_option("--seconds", line.seconds, "Seconds of live values (default 3)")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    footer(demo);

    for (auto* sub : {scan, adv, explore, read, write, watch, record, demo}) AddCommonOptions(*sub, line);
    app.add_option("--world", line.world, "Virtual radio: this world file, not the demo")->type_name("FILE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();  // that of the subcommand named before --help, if any
        return {std::nullopt, 0, {}, false};
    } catch (const CLI::ParseError& e) {
        TParsed failed{std::nullopt, static_cast<int>(TExit::Usage), e.what(), false};
        for (int i = 1; i < argc; ++i) failed.json_wanted |= std::string_view(argv[i]) == "--json";
        return failed;
    }
    line.command = app.get_subcommands().front()->get_name();
    line.program = argc > 0 ? argv[0] : "pelorin";
    return {line, 0, {}, line.json};
}

}  // namespace pelorin::tool
