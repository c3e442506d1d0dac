// pelorin read-descriptor and write-descriptor: one descriptor of a
// characteristic, named by its position in the characteristic's list (as
// explore shows it).
#include "commands.h"
#include "decode.h"
#include "format.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

namespace {

// The descriptor the command line names on the connected device; throws
// NoSuchChar.
TDescriptorInfo NamedDescriptor(const THost& host, const TCharInfo& c, uint64_t index) {
    const auto list = host.Descriptors(c.serv_char);
    if (index < list.size()) return list[index];
    throw TToolError(TExit::NoSuchChar, ServCharText(c.serv_char) + " has " +
                                            CountText(list.size(), "descriptor") + "; there is none at " +
                                            std::to_string(index) + " (see 'pelorin explore')");
}

nlohmann::json DescriptorJson(const TDescriptorInfo& d, const std::vector<uint8_t>& value) {
    TDescriptorInfo with = d;
    with.value = value;
    return DescriptorsJson({with}).front();
}

}  // namespace

int RunDescriptor(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    const bool write = line.command == "write-descriptor";
    const TCharArgument which = CharArgument(line.serv_char);
    std::vector<uint8_t> bytes;
    if (write) {
        auto hex = ParseHex(line.hex);
        if (!hex)
            throw TToolError(TExit::Usage, "the bytes must be pairs of hex digits: 01 02 ff, or 0102ff");
        if (hex->size() > MaxValueBytes)
            throw TToolError(TExit::Usage, "a descriptor's value holds at most " +
                                               std::to_string(MaxValueBytes) + " bytes");
        bytes = std::move(*hex);
    }
    THost host(library, line.sim_faults, line.world);
    if (!host.Api().HasDescriptors())
        throw TToolError(TExit::NotSupported, "this library does not list descriptors");
    const TFoundDevice device = FindAndConnect(host, line, out);
    const TCharInfo& info = ResolveCharacteristic(host, which);
    const TDescriptorInfo d = NamedDescriptor(host, info, line.index);
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    const std::string label = "  " + IndexText(d.index) + " " + UuidShortText(d.uuid) + "  " +
                              (d.name.empty() ? "(no name)" : Printable(d.name));
    out.Doc()["characteristic"] = CharacteristicJson(info);
    if (write) {
        host.WriteDescriptor(info.serv_char, d.index, bytes);
        std::vector<std::string> lines;
        AppendFitting(lines, label, "wrote " + HexText(bytes) + "; the device answered: done", "      ");
        for (const auto& l : lines) out.Line(l);
        out.Doc()["descriptor"] = DescriptorJson(d, bytes);
    } else {
        const auto value = host.ReadDescriptor(info.serv_char, d.index);
        std::string text = HexText(value);
        if (auto decoded = ShortUuid(d.uuid) ? DecodeDescriptor(*ShortUuid(d.uuid), value) : std::nullopt)
            text += "  (" + decoded->text + ")";
        else if (auto t = DecodeText(value))
            text += "  (" + Printable(t->text) + ")";
        std::vector<std::string> lines;
        AppendFitting(lines, label, text, "      ");
        for (const auto& l : lines) out.Line(l);
        out.Doc()["descriptor"] = DescriptorJson(d, value);
    }
    host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
