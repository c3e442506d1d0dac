/*
 * Splits the host's text at commas into trimmed views, copying just the non-empty ones into the
 * list, then tests a name by a plain substring search for one fragment after another.
 */
#include "discovery/name_filter.h"

namespace pelorin {

namespace {
bool IsBlank(char16_t unit) {
    return unit <= u' ';
}

std::u16string_view Trimmed(std::u16string_view part) {
    while (!part.empty() && IsBlank(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsBlank(part.back())) part.remove_suffix(1);
    return part;
}
}  // namespace

void AppendFilterFragments(std::u16string_view text, TFilterList& list) {
    for (;;) {
        const size_t comma = text.find(u',');
        // With no comma left, `comma` is npos and substr takes the whole rest, so " ab, ,c" gives
        // "ab" and "c".
        const auto part = Trimmed(text.substr(0, comma));
        if (!part.empty()) list.emplace_back(part);
        if (comma == std::u16string_view::npos) return;
        text.remove_prefix(comma + 1);
    }
}

bool PassesNameFilter(const TFilterList& list, std::u16string_view name) noexcept {
    if (list.empty()) return true;
    for (const auto& fragment : list) {
        if (name.find(fragment) != std::u16string_view::npos) return true;
    }
    return false;
}

}  // namespace pelorin
