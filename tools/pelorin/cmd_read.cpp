// pelorin read: one characteristic's value, as hex and decoded.
#include "commands.h"
#include "format.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

int RunRead(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    const uint16_t serv_char = ServCharArgument(line.serv_char);
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line.device, line.scan_timeout_ms, out);
    const TCharInfo& info = host.Characteristic(serv_char, 0, "");
    const std::vector<uint8_t> value = host.Read(serv_char);
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    out.Line("  value: " + ValueText(info, value));
    out.Doc()["servchar"] = ServCharText(serv_char);
    out.Doc()["characteristic"] = {{"name", info.name}, {"uuid", UuidText(info.uuid)}};
    out.Doc()["value"] = ValueJson(info, value);
    host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
