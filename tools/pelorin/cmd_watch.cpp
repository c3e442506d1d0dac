// pelorin watch: subscribes and shows each value until Ctrl-C, a count or a time.
#include "commands.h"
#include "format.h"
#include "host.h"
#include "live_values.h"
#include "show.h"
#include "sim_animator.h"

namespace pelorin::tool {

int RunWatch(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    out.SetJsonLines();
    const TCharArgument which = CharArgument(line.serv_char);
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line, out);
    const TCharInfo& info = ResolveCharacteristic(host, which);
    const uint16_t serv_char = info.serv_char;
    host.Subscribe(serv_char);
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    out.Doc()["characteristic"] = CharacteristicJson(info);
    TLiveSummary summary;
    {
        TSimAnimator animator(host.Api(), info, line.world.empty());
        if (animator.Running())
            out.Line("(virtual radio: the tool plays the device's part, " + RateText(animator.Rate()) + ")");
        if (!line.count && !line.seconds) out.Note("Ctrl-C stops");
        summary = ShowLiveValues(host, info, {line.count, line.seconds}, out, nullptr);
    }
    host.Unsubscribe(serv_char);
    host.Disconnect();

    out.Line();
    out.Line(SummaryText(summary) + "; unsubscribed and disconnected");
    out.Doc()["summary"] = SummaryJson(summary);
    return out.Finish();
}

}  // namespace pelorin::tool
