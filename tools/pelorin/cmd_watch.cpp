// pelorin watch: subscribes and shows each value until Ctrl-C, a count or a time.
#include "commands.h"
#include "format.h"
#include "host.h"
#include "live_values.h"
#include "show.h"
#include "sim_animator.h"

namespace pelorin::tool {

int RunWatch(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    const uint16_t serv_char = ServCharArgument(line.serv_char);
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line.device, line.scan_timeout_ms, out);
    const TCharInfo& info = host.Characteristic(serv_char, 0, "");
    host.Subscribe(serv_char);
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    if (!line.count && !line.seconds) out.Line("(Ctrl-C stops)");
    out.Doc()["servchar"] = ServCharText(serv_char);
    out.Doc()["characteristic"] = {{"name", info.name}, {"uuid", UuidText(info.uuid)}};
    auto& values = out.Doc()["values"] = nlohmann::json::array();
    TLiveSummary summary;
    {
        TSimAnimator animator(host.Api(), info, line.world.empty());
        if (animator.Running())
            out.Line("(virtual radio: the tool plays the device's part, " + RateText(animator.Rate()) + ")");
        summary = ShowLiveValues(host, info, {line.count, line.seconds}, out, values);
    }
    host.Unsubscribe(serv_char);
    host.Disconnect();

    out.Line();
    out.Line(SummaryText(summary) + "; unsubscribed and disconnected");
    out.Doc()["summary"] = SummaryJson(summary);
    return out.Finish();
}

}  // namespace pelorin::tool
