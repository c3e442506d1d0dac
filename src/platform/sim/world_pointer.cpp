/*
 * Walks the raw text of a JSON file along a JSON pointer, so that a place in the parsed document
 * can be turned back into a byte offset and then a line number. OffsetOfPointer takes the pointer
 * apart token by token and has the cursor step into one object or array for each; LineOf counts
 * the newlines before the offset. The scan leans on the text being well-formed, and its bounds
 * checks only stop it at the end.
 */
#include "platform/sim/world_pointer.h"

#include <algorithm>

#include "platform/sim/world_file.h"

namespace pelorin::platform::sim {

namespace {

// A cursor over text that nlohmann has already accepted.
struct TCursor {
    std::string_view Text;
    size_t At = 0;

    void SkipSpace() {
        while (At < Text.size() &&
               (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\n' || Text[At] == '\r'))
            ++At;
    }
    std::string ReadString() {  // at the opening quote; escapes other than \" and \\ stay as written
        std::string s;
        ++At;
        while (At < Text.size() && Text[At] != '"') {
            if (Text[At] == '\\' && At + 1 < Text.size()) ++At;
            s.push_back(Text[At++]);
        }
        // Over the closing quote. In a string cut off by the end of the text this leaves At beyond
        // the size, so the tests compare with < and >= rather than for equality.
        ++At;
        return s;
    }
    void SkipValue() {
        SkipSpace();
        if (At >= Text.size()) return;
        if (Text[At] == '"') {
            ReadString();
            return;
        }
        if (Text[At] != '[' && Text[At] != '{') {
            while (At < Text.size() &&
                   std::string_view(",]} \t\r\n").find(Text[At]) == std::string_view::npos)
                ++At;
            return;
        }
        // One depth serves both kinds of bracket, which is enough in well-formed text. Strings are
        // skipped whole, or the bracket in {"a": "]"} would end the object early.
        size_t depth = 0;
        do {
            if (Text[At] == '"') {
                ReadString();
                continue;
            }
            if (Text[At] == '[' || Text[At] == '{') ++depth;
            if (Text[At] == ']' || Text[At] == '}') --depth;
            ++At;
        } while (depth > 0 && At < Text.size());
    }
    // Moves to the member `key` of the object (or element `key` of the
    // array) here; false when there is none.
    bool Enter(const std::string& key) {
        SkipSpace();
        if (At >= Text.size()) return false;
        if (Text[At] == '{') {
            ++At;
            for (;;) {
                SkipSpace();
                if (At >= Text.size() || Text[At] != '"') return false;
                const std::string name = ReadString();
                SkipSpace();
                ++At;  // the colon
                SkipSpace();
                if (name == key) return true;
                SkipValue();
                SkipSpace();
                if (At >= Text.size() || Text[At] != ',') return false;
                ++At;
            }
        }
        if (Text[At] == '[') {
            size_t index = 0;
            for (char k : key) {
                // Checked after each digit, so a long run of digits is refused before the index
                // can overflow.
                if (k < '0' || k > '9') return false;
                index = index * 10 + size_t(k - '0');
                if (index > TWorldLimits::JsonValues) return false;
            }
            ++At;
            for (size_t i = 0; i < index; ++i) {
                SkipValue();
                SkipSpace();
                if (At >= Text.size() || Text[At] != ',') return false;
                ++At;
            }
            SkipSpace();
            return At < Text.size() && Text[At] != ']';
        }
        return false;
    }
};

}  // namespace

size_t OffsetOfPointer(std::string_view text, const std::string& pointer) {
    TCursor cursor{text};
    cursor.SkipSpace();
    // The last value reached. If a member is missing, the result is the start of the object that
    // should hold it.
    size_t found = cursor.At;
    size_t i = 0;
    while (i < pointer.size() && pointer[i] == '/') {
        const size_t end = std::min(pointer.find('/', i + 1), pointer.size());
        // The token unescaped in one pass ("~1" is '/', "~0" is '~'), appended
        // rather than replaced in place, which GCC 12 at -O3 flags
        // (-Werror=restrict) inside std::string::replace.
        std::string key;
        for (size_t k = i + 1; k < end; ++k) {
            // Both characters of an escape are consumed together, so "~01" gives "~1" and not "/".
            const bool escape =
                pointer[k] == '~' && k + 1 < end && (pointer[k + 1] == '0' || pointer[k + 1] == '1');
            key.push_back(escape ? (pointer[k + 1] == '1' ? '/' : '~') : pointer[k]);
            k += escape ? 1 : 0;
        }
        if (!cursor.Enter(key)) break;
        found = cursor.At;
        i = end;
    }
    return found;
}

size_t LineOf(std::string_view text, size_t offset) {
    // Only newlines before the offset count, so a newline belongs to the line it ends.
    offset = std::min(offset, text.size());
    size_t line = 1;
    for (size_t i = 0; i < offset; ++i) line += text[i] == '\n' ? 1 : 0;
    return line;
}

}  // namespace pelorin::platform::sim
