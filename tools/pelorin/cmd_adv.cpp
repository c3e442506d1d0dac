// pelorin adv: one device's advertisements as they come, decoded, until
// Ctrl-C, a count or a time. With --json, one JSON object per line.
#include <cstdio>

#include "advertisement_show.h"
#include "commands.h"
#include "format.h"
#include "host.h"
#include "interrupt.h"
#include "show.h"
#include "tool_error.h"

namespace pelorin::tool {

int RunAdv(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    out.SetJsonLines();
    // The host comes first because the check below needs its function table.
    THost host(library, line.sim_faults, line.world);
    // Before the search, which a library without advertisements would make in vain.
    if (host.Api().BLEmanager_AssignOnAdvertisement == nullptr)
        throw TToolError(TExit::NotSupported, "this library does not report advertisements");
    const TFoundDevice device = Find(host, line, out);
    out.Line(DeviceLabel(device));
    if (!line.count && !line.seconds) out.Note("Ctrl-C stops");
    out.Line("     TIME  RSSI  ADVERTISEMENT");

    const auto start = TClock::now();
    const auto until = line.seconds ? start + std::chrono::duration_cast<TClock::duration>(
                                                  std::chrono::duration<double>(*line.seconds))
                                    : TClock::time_point::max();
    // Open-ended: the tool ends the run itself.
    host.StartScan(false, 0xFFFFFFFFu, "", true);
    // Counts only the advertisements of the chosen device, not those of others heard in the same
    // scan.
    uint64_t count = 0;
    std::string ended_by;
    for (;;) {
        // All three conditions are tested on each pass, and a later one overwrites an earlier: if
        // the count is reached just as the time runs out, the run is "ended by seconds".
        if (Interrupted()) ended_by = "interrupt";
        if (line.count && count >= *line.count) ended_by = "count";
        if (TClock::now() >= until) ended_by = "seconds";
        if (!ended_by.empty()) break;
        // Waits at most 100 ms at a time, so that Ctrl-C is noticed and the progress text renewed
        // even when nothing is heard, and never past the end time.
        auto e = host.Next(std::min(until, TClock::now() + std::chrono::milliseconds(100)));
        if (!e) {
            const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
            out.Progress("listening " + SecondsText(elapsed) + ", " + std::to_string(count) +
                         (count == 1 ? " advertisement" : " advertisements"));
            continue;
        }
        if (e->kind == TEventKind::DiscoveryEnd) {
            ended_by = "end of the scan";
            break;
        }
        // The kind is tested first, so the device list is read only for an advertisement.
        if (e->kind != TEventKind::Advertisement || e->devices.front().id != device.id) continue;
        ++count;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e->at - start).count();
        // 48 is just enough: two 64-bit numbers of up to 20 characters, 7 of fixed text and the
        // terminator. At 1234 ms and -52 the head is 17 columns wide, which puts the summary under
        // ADVERTISEMENT.
        char head[48];
        std::snprintf(head, sizeof head, "%6lld ms  %4lld  ", static_cast<long long>(ms),
                      static_cast<long long>(e->devices.front().rssi));
        out.Line(head + AdvertisementSummary(*e));
        for (const auto& l : AdvertisementLines(*e, "      ")) out.Line(l);
        nlohmann::json j = AdvertisementJson(*e);
        j["t_ms"] = ms;
        out.JsonLine(j);
    }
    // Every way out of the loop comes through here, even when the scan has already reported its
    // end.
    host.StopScan();

    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    out.Line();
    out.Line(std::to_string(count) + (count == 1 ? " advertisement" : " advertisements") + " in " +
             SecondsText(elapsed) + " (ended by " + (ended_by == "interrupt" ? "Ctrl-C" : ended_by) + ")");
    // The document keeps "interrupt" as the reason, while the line above shows it to the user as
    // Ctrl-C.
    out.Doc()["summary"] = {
        {"count", count}, {"elapsed_ms", int64_t(elapsed * 1000)}, {"ended_by", ended_by}};
    return out.Finish();
}

}  // namespace pelorin::tool
