// pelorin write: writes bytes to a characteristic and waits for the answer.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "format.h"
#include "host.h"
#include "show.h"

namespace pelorin::tool {

namespace {

// The bytes to write: hex words, --text or --file (one of them).
std::vector<uint8_t> BytesToWrite(const TCommandLine& line) {
    // The command line gave them one way (hex, --text or --file).
    std::vector<uint8_t> bytes;
    if (line.text) {
        bytes.assign(line.text->begin(), line.text->end());
    } else if (!line.file.empty()) {
        std::ifstream file(line.file, std::ios::binary);
        if (!file)
            throw TToolError(TExit::FileError,
                             "cannot read " + line.file.string() + ": " + std::strerror(errno));
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        auto hex = ParseHex(line.hex);
        if (!hex)
            throw TToolError(TExit::Usage, "the bytes must be pairs of hex digits: 01 02 ff, or 0102ff");
        bytes = std::move(*hex);
    }
    // The library writes nothing for no bytes, so the device would answer nothing.
    if (bytes.empty()) throw TToolError(TExit::Usage, "there is nothing to write: the value is empty");
    if (bytes.size() > MaxValueBytes)
        throw TToolError(TExit::Usage, "a characteristic's value holds at most " +
                                           std::to_string(MaxValueBytes) + " bytes; these are " +
                                           std::to_string(bytes.size()));
    return bytes;
}

}  // namespace

int RunWrite(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    const TCharArgument which = CharArgument(line.serv_char);
    const std::vector<uint8_t> bytes = BytesToWrite(line);
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line, out);
    const TCharInfo& info = ResolveCharacteristic(host, which);
    host.Write(info.serv_char, bytes, line.write_type);
    for (const auto& l : CharHeading(device, info)) out.Line(l);
    const std::string count = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte: " : " bytes: ");
    out.Line((line.write_type == TWriteType::WithoutResponse ? "  sent " : "  wrote ") + count +
             HexText(bytes) +
             (line.write_type == TWriteType::WithoutResponse ? " without response"
                                                             : "; the device answered: done"));
    out.Doc()["characteristic"] = CharacteristicJson(info);
    out.Doc()["written"] = ValueJson(info, bytes);
    out.Doc()["write_type"] = WriteTypeName(line.write_type);
    host.Disconnect();
    return out.Finish();
}

}  // namespace pelorin::tool
