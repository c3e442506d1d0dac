// The filter text: any 256-byte host buffer (with or without a zero unit)
// parsed into fragments, and the name test against names from the input.
// Checks the fragments' shape and the name test against a plain search.
#include <cstdlib>
#include <cstring>

#include "abi/records.h"
#include "discovery/name_filter.h"
#include "fuzz_input.h"

namespace {
bool Blank(char16_t u) {
    return u <= u' ';
}
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first 256 bytes are the host's buffer, the rest names to test.
    uint8_t buffer[256] = {};
    std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
    const std::u16string text = pelorin::ReadHostUEstring(buffer);
    Check(text.size() <= 128);
    Check(text.find(u'\0') == std::u16string::npos);

    pelorin::TFilterList list;
    pelorin::AppendFilterFragments(text, list);
    size_t units = 0;
    for (const auto& fragment : list) {
        Check(!fragment.empty());
        Check(!Blank(fragment.front()) && !Blank(fragment.back()));
        Check(fragment.find(u',') == std::u16string::npos);
        Check(text.find(fragment) != std::u16string::npos);
        units += fragment.size();
    }
    Check(units <= text.size());
    // Blank text, or only commas and blanks: no fragment.
    bool only_separators = true;
    for (char16_t u : text) only_separators = only_separators && (Blank(u) || u == u',');
    Check(only_separators == list.empty());

    const std::u16string rest = size > sizeof buffer ? pelorin::fuzz::AsUnits(data + 256, size - 256) : u"";
    for (const std::u16string& name : {rest, text, std::u16string()}) {
        bool found = list.empty();
        for (const auto& fragment : list) found = found || name.find(fragment) != std::u16string::npos;
        Check(pelorin::PassesNameFilter(list, name) == found);
    }
    for (const auto& fragment : list) Check(pelorin::PassesNameFilter(list, fragment));
    return 0;
}
