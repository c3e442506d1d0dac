// pelorin read: one characteristic's value, as hex and decoded.
#include "commands.h"
#include "format.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

int RunRead(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    const TCharArgument which = CharArgument(line.serv_char);
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line, out);
    const TCharInfo& info = ResolveCharacteristic(host, which);
    const uint16_t serv_char = info.serv_char;
    out.Progress("reading " + ServCharText(serv_char) + " ...");
    const std::vector<uint8_t> value = host.Read(serv_char);
    out.ClearProgress();
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    out.Line("  value: " + ValueText(info, value));
    out.Doc()["characteristic"] = CharacteristicJson(info);
    out.Doc()["value"] = ValueJson(info, value);
    host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
