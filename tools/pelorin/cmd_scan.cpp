// pelorin scan: a live table of devices as they are found, then a summary.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "advertisement_decode.h"
#include "advertisement_show.h"
#include "commands.h"
#include "format.h"
#include "host.h"
#include "interrupt.h"
#include "show.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {

// scan --live: every device heard, strongest first, with its latest RSSI,
// whether it takes connections and the maker its advertisement names,
// redrawn in place on the terminal.
class TLiveTable {
   public:
    void Heard(const TFoundDevice& d) { Entry(d).rssi = d.rssi; }

    void Advertised(const TEvent& e) {
        auto& device = Entry(e.devices.front());
        device.rssi = e.devices.front().rssi;
        NoteScanColumns(device, e);
    }

    void Draw(const std::string& status) {
        std::vector<const TFoundDevice*> rows;
        for (const auto& d : FRows) rows.push_back(&d);
        std::stable_sort(rows.begin(), rows.end(),
                         [](const TFoundDevice* a, const TFoundDevice* b) { return a->rssi > b->rssi; });
        std::string screen;
        if (FDrawn > 0) screen += "\033[" + std::to_string(FDrawn) + "F";  // back to the table's first line
        const size_t width = ScreenWidth() - 1;
        auto put = [&](const std::string& text) { screen += Cut(text, width) + "\033[K\n"; };
        put(DeviceTableHeader(true));
        constexpr size_t MostRows = 20;
        for (size_t i = 0; i < rows.size() && i < MostRows; ++i) put(DeviceRow(*rows[i], true));
        if (rows.size() > MostRows) put("... and " + std::to_string(rows.size() - MostRows) + " more");
        put(status);
        FDrawn = std::min(rows.size(), MostRows) + (rows.size() > MostRows ? 1 : 0) + 2;
        std::cout << screen << std::flush;
    }

    const std::vector<TFoundDevice>& Devices() const { return FRows; }

   private:
    TFoundDevice& Entry(const TFoundDevice& d) {
        for (auto& r : FRows)
            if (r.id == d.id) return r;
        FRows.push_back(d);
        return FRows.back();
    }
    std::vector<TFoundDevice> FRows;
    size_t FDrawn = 0;
};
}  // namespace

int RunScan(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    if (line.live_table && !out.Json() && ScreenWidth() == UnlimitedWidth)
        throw TToolError(TExit::Usage, "--live redraws a table on a terminal; stdout is not one");
    std::vector<TGUID> services;
    for (const auto& text : line.services) {
        auto uuid = ParseUuid(text);
        if (!uuid)
            throw TToolError(TExit::Usage,
                             "--service: \"" + text + "\" is not a UUID (180D, or all 128 bits)");
        services.push_back(*uuid);
    }
    THost host(library, line.sim_faults, line.world);
    host.SetServiceFilter(services);
    const bool live = line.live_table && !out.Json();
    TLiveTable table;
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
    auto passes = [&](const TFoundDevice& d) {
        return FilterMatches(d.name, line.filter) && (!line.min_rssi || d.rssi >= *line.min_rssi);
    };
    // A row shows what the device's advertisements told. In a live run the
    // advertisement that made the library list a device comes right after
    // it, so its row waits for that one event; in a background run the
    // advertisements come before the devices.
    const bool advertised = host.Api().BLEmanager_AssignOnAdvertisement != nullptr;
    std::map<uint64_t, TFoundDevice> heard;
    std::optional<TFoundDevice> waiting;
    auto print = [&](TFoundDevice d) {
        if (auto it = heard.find(d.id); it != heard.end()) {
            d.connectable = it->second.connectable;
            d.maker = it->second.maker;
        }
        if (devices.empty()) out.Line(DeviceTableHeader(advertised));
        out.Line(DeviceRow(d, advertised));
        doc["devices"].push_back(DeviceJson(d));
        devices.push_back(std::move(d));
    };
    auto flush = [&] {
        if (!waiting) return;
        TFoundDevice d = std::move(*waiting);
        waiting.reset();
        print(std::move(d));
    };
    auto report = [&](const TFoundDevice& d, bool wait) {
        if (!passes(d)) return;
        if (live) return table.Heard(d);
        flush();
        if (wait && advertised)
            waiting = d;
        else
            print(d);
    };

    const auto start = TClock::now();
    host.StartScan(line.background, timeout, "", line.advertisements || advertised);
    auto last_draw = TClock::now();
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
            flush();
            if (!open_ended && elapsed * 1000 > line.timeout_ms + 1000.0 * THost::AnswerDeadline.count())
                throw TToolError(TExit::Failed, "the scan did not end in time");
            if (live) {
                table.Draw("scanning " + SecondsText(elapsed) +
                           (open_ended ? " (Ctrl-C stops)" : " of " + SecondsText(line.timeout_ms / 1000.0)));
                last_draw = TClock::now();
                continue;
            }
            std::string progress = "scanning " + SecondsText(elapsed);
            progress += open_ended ? " (Ctrl-C stops)" : " of " + SecondsText(line.timeout_ms / 1000.0);
            if (!line.background) progress += ", " + std::to_string(devices.size()) + " found";
            out.Progress(progress);
            continue;
        }
        if (e->kind == TEventKind::DeviceFound) report(e->devices.front(), true);
        if (live && TClock::now() - last_draw > std::chrono::milliseconds(250)) {
            table.Draw("scanning " +
                       SecondsText(std::chrono::duration<double>(TClock::now() - start).count()) +
                       (open_ended ? " (Ctrl-C stops)" : " of " + SecondsText(line.timeout_ms / 1000.0)));
            last_draw = TClock::now();
        }
        const bool advertisement = e->kind == TEventKind::Advertisement && passes(e->devices.front());
        if (live && advertisement) table.Advertised(*e);
        if (!live && advertisement) {
            auto& device = heard[e->devices.front().id];
            NoteScanColumns(device, *e);
            flush();
        }
        if (!live && advertisement && line.advertisements) {
            ++advertisements;
            out.Line(AdvertisementRow(*e));
            for (const auto& l : AdvertisementLines(*e, "      ")) out.Line(l);
            doc["advertisements"].push_back(AdvertisementJson(*e));
        }
        if (e->kind == TEventKind::DiscoveryEnd) {
            flush();
            for (const auto& d : e->devices) report(d, false);
            break;
        }
    }

    if (live) {
        devices = table.Devices();
        for (const auto& d : devices) doc["devices"].push_back(DeviceJson(d));
    }
    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    doc["elapsed_ms"] = int64_t(elapsed * 1000);
    doc["ended_by"] = stopped ? "interrupt" : "timeout";
    std::string summary = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") +
                          " in " + SecondsText(elapsed) + " (" + (line.background ? "background" : "live");
    if (!line.filter.empty()) summary += ", filter \"" + Printable(line.filter) + "\"";
    if (!line.services.empty()) summary += ", " + CountText(line.services.size(), "service") + " asked for";
    if (line.min_rssi) summary += ", at least " + std::to_string(*line.min_rssi) + " dBm";
    summary += stopped ? ", ended by Ctrl-C)" : ")";
    if (line.advertisements)
        summary += ", " + std::to_string(advertisements) +
                   (advertisements == 1 ? " advertisement" : " advertisements");
    if (live) {
        table.Draw(summary);
    } else {
        if (!devices.empty()) out.Line();
        out.Line(summary);
    }
    const bool filtered = !line.filter.empty() || !line.services.empty() || line.min_rssi;
    if (devices.empty() && filtered) {
        doc["devices"] = nlohmann::json::array();
        throw TToolError(TExit::DeviceNotFound, "no device passed the filters");
    }
    return out.Finish();
}

}  // namespace pelorin::tool
