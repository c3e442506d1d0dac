// The identifier conversion against a plain reading of hexadecimal text:
// one or more digits, nothing else, a value below 2^64.
#include <cstdlib>
#include <optional>

#include "discovery/identifier.h"
#include "fuzz_input.h"

namespace {
std::optional<uint64_t> Reference(const std::u16string& text) {
    if (text.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char16_t u : text) {
        int d;
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + unsigned(d);
        if (value > ~uint64_t(0)) return std::nullopt;
    }
    return uint64_t(value);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both readings of the input: bytes as units, and pairs of bytes as units.
    std::u16string narrow(data, data + size);
    for (const std::u16string& text : {narrow, pelorin::fuzz::AsUnits(data, size)}) {
        const auto got = pelorin::TryIdentifierToID(text);
        if (got != Reference(text)) std::abort();
        bool raised = false;
        uint64_t id = 0;
        try {
            id = pelorin::IdentifierToID(text);
        } catch (const pelorin::EConvertError&) {
            raised = true;
        }
        if (raised == got.has_value() || (got && id != *got)) std::abort();
    }
    return 0;
}
