// pelorin write: writes bytes to a characteristic and waits for the answer.
#include "commands.h"
#include "format.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

int RunWrite(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    const uint16_t serv_char = ServCharArgument(line.serv_char);
    const auto bytes = ParseHex(line.hex);
    if (!bytes) throw TToolError(TExit::Usage, "the bytes must be pairs of hex digits: 01 02 ff, or 0102ff");
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line.device, line.scan_timeout_ms, out);
    const TCharInfo& info = host.Characteristic(serv_char, 0, "");
    host.Write(serv_char, *bytes);
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    out.Line("  wrote " + std::to_string(bytes->size()) + (bytes->size() == 1 ? " byte: " : " bytes: ") +
             HexText(*bytes) + "; the device answered: done");
    out.Doc()["servchar"] = ServCharText(serv_char);
    out.Doc()["characteristic"] = {{"name", info.name}, {"uuid", UuidText(info.uuid)}};
    out.Doc()["written"] = ValueJson(info, *bytes);
    host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
