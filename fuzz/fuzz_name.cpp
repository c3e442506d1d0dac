// Name conversion: the radio's UTF-8 converter and the library's TUEstring
// writer. The converter gives well-formed UTF-16 and keeps well-formed input
// exactly; the writer writes the first 63 units and a zero and nothing else,
// or the first 62 when units 62 and 63 are the two halves of one pair.
#include <cstdlib>
#include <string>
#include <string_view>

#include "abi/records.h"
#include "fuzz_input.h"
#include "platform/platform_text.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

// Well-formed UTF-16 back to UTF-8.
std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            Check(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else {
            Check(cp < 0xDC00 || cp > 0xDFFF);  // no lone low half
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | cp >> 6));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | cp >> 12));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | cp >> 18));
            out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void CheckUEstring(const std::u16string& text) {
    TUEstring dest;
    for (auto& u : dest) u = 0xBEEF;
    pelorin::ToUEstring(text, dest);
    size_t k = text.size() < 63 ? text.size() : 63;
    const bool pair_across_the_cut = text.size() > 63 && text[62] >= 0xD800 && text[62] <= 0xDBFF &&
                                     text[63] >= 0xDC00 && text[63] <= 0xDFFF;
    if (pair_across_the_cut) k = 62;
    for (size_t i = 0; i < k; ++i) Check(dest[i] == text[i]);
    Check(dest[k] == 0);
    for (size_t i = k + 1; i < 128; ++i) Check(dest[i] == 0xBEEF);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    const std::u16string text = pelorin::platform::Utf8ToText(utf8);
    Check(text.size() <= size);
    const std::string back = ToUtf8(text);  // also checks the pairs
    if (text.find(u'\xFFFD') == std::u16string::npos) Check(back == utf8);
    CheckUEstring(text);
    CheckUEstring(pelorin::fuzz::AsUnits(data, size));  // raw units, lone surrogates included
    return 0;
}
