// pelorin explore: connect, print the service table as a tree with each
// characteristic's descriptors and their values (when the library lists
// them), disconnect.
#include "commands.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

int RunExplore(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line.device, line.scan_timeout_ms, out);
    out.Progress("reading descriptors ...");
    host.LoadDescriptors(true);
    out.ClearProgress();
    const auto& services = host.Services();
    size_t chars = 0;
    for (const auto& s : services) chars += s.characteristics.size();
    out.Line(DeviceLabel(device) + ": " + std::to_string(services.size()) + " services, " +
             std::to_string(chars) + " characteristics");
    out.Line();
    for (const auto& l : ServiceTree(services)) out.Line(l);
    out.Doc()["services"] = ServicesJson(services);
    out.Doc()["disconnected"] = host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
