// pelorin explore: connect, print the service table as a tree with each
// characteristic's descriptors and their values (when the library lists
// them), disconnect.
#include "commands.h"
#include "format.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

int RunExplore(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line, out);
    out.Progress("reading descriptors ...");
    host.LoadDescriptors(true);
    out.ClearProgress();
    const auto& services = host.Services();
    size_t chars = 0;
    for (const auto& s : services) chars += s.characteristics.size();
    std::string link;
    if (auto mtu = host.Mtu(); mtu && *mtu) link = ", MTU " + std::to_string(*mtu);
    out.Line(DeviceLabel(device) + ": " + CountText(services.size(), "service") + ", " +
             CountText(chars, "characteristic") + link);
    out.Line();
    for (const auto& l : ServiceTree(services)) out.Line(l);
    out.Doc()["services"] = ServicesJson(services);
    if (auto mtu = host.Mtu(); mtu && *mtu) out.Doc()["mtu"] = *mtu;
    out.Doc()["disconnected"] = host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
