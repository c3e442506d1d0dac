// pelorin scan: a live table of devices as they are found, then a summary.
#include <cstdio>

#include "advertisement_show.h"
#include "commands.h"
#include "format.h"
#include "host.h"
#include "interrupt.h"
#include "show.h"
#include "tool_error.h"

namespace pelorin::tool {

int RunScan(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    THost host(library, line.sim_faults, line.world);
    const bool open_ended = line.timeout_ms == 0;
    const uint32_t timeout = open_ended ? 0xFFFFFFFFu : line.timeout_ms;
    auto& doc = out.Doc();
    doc["mode"] = line.background ? "background" : "live";
    doc["filter"] = line.filter;
    doc["timeout_ms"] = line.timeout_ms;
    doc["devices"] = nlohmann::json::array();
    if (line.advertisements) doc["advertisements"] = nlohmann::json::array();

    std::vector<TFoundDevice> devices;
    // The tool matches names itself, as every command does (in either case);
    // the library's own filter is exact.
    auto report = [&](const TFoundDevice& d) {
        if (!FilterMatches(d.name, line.filter)) return;
        if (devices.empty()) out.Line(DeviceTableHeader());
        devices.push_back(d);
        out.Line(DeviceRow(d));
        doc["devices"].push_back(DeviceJson(d));
    };

    const auto start = TClock::now();
    host.StartScan(line.background, timeout, "", line.advertisements);
    size_t advertisements = 0;
    bool stopped = false;
    for (;;) {
        if (Interrupted() && !stopped) {
            host.StopScan();  // the end of the run follows in the queue
            stopped = true;
        }
        auto e = host.Next(TClock::now() + std::chrono::milliseconds(100), !stopped);
        const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
        if (!e) {
            if (!open_ended && elapsed * 1000 > line.timeout_ms + 1000.0 * THost::AnswerDeadline.count())
                throw TToolError(TExit::Failed, "the scan did not end in time");
            std::string progress = "scanning " + SecondsText(elapsed);
            progress += open_ended ? " (Ctrl-C stops)" : " of " + SecondsText(line.timeout_ms / 1000.0);
            if (!line.background) progress += ", " + std::to_string(devices.size()) + " found";
            out.Progress(progress);
            continue;
        }
        if (e->kind == TEventKind::DeviceFound) report(e->devices.front());
        if (e->kind == TEventKind::Advertisement && FilterMatches(e->devices.front().name, line.filter)) {
            ++advertisements;
            out.Line(AdvertisementRow(*e));
            for (const auto& l : AdvertisementLines(*e, "      ")) out.Line(l);
            doc["advertisements"].push_back(AdvertisementJson(*e));
        }
        if (e->kind == TEventKind::DiscoveryEnd) {
            for (const auto& d : e->devices) report(d);
            break;
        }
    }

    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    doc["elapsed_ms"] = int64_t(elapsed * 1000);
    doc["ended_by"] = stopped ? "interrupt" : "timeout";
    std::string summary = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") +
                          " in " + SecondsText(elapsed) + " (" + (line.background ? "background" : "live");
    if (!line.filter.empty()) summary += ", filter \"" + Printable(line.filter) + "\"";
    summary += stopped ? ", ended by Ctrl-C)" : ")";
    if (line.advertisements)
        summary += ", " + std::to_string(advertisements) +
                   (advertisements == 1 ? " advertisement" : " advertisements");
    if (!devices.empty()) out.Line();
    out.Line(summary);
    if (devices.empty() && !line.filter.empty()) {
        doc["devices"] = nlohmann::json::array();
        throw TToolError(TExit::DeviceNotFound, "no device matched the filter \"" + line.filter + "\"");
    }
    return out.Finish();
}

}  // namespace pelorin::tool
