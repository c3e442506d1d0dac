/*
 * Reads and writes D-Bus values over plain byte buffers. On the reading side bytes are consumed
 * through one bounds-checked step, Take, which moves the position; arrays hand out an end position
 * that More and EndArray compare with it. Skip is driven by a signature and walks values with the
 * same checked reads, relying on TypeEnd, the grammar the validators also use, to find where an
 * array's type stops. The writer appends to the caller's buffer, patches an array's length in once
 * its elements are written, and records a signature only at depth zero.
 */
#include "platform/bluez/dbus/dbus_wire.h"

#include <cstring>

namespace pelorin::platform::dbus {

namespace {

constexpr int MaxNesting = 32;  // arrays, and structures, each

bool IsBasic(char c) {
    // strchr also finds the terminating zero of its list, so a zero character has to be ruled out
    // separately.
    return std::strchr("ybnqiuxtdsogh", c) != nullptr && c != 0;
}

// The end of the complete type at `s[i]`, or npos; counts nesting.
size_t TypeEnd(std::string_view s, size_t i, int arrays, int structs) {
    if (i >= s.size()) return std::string_view::npos;
    const char c = s[i];
    if (IsBasic(c) || c == 'v') return i + 1;
    if (c == 'a') {
        if (arrays >= MaxNesting) return std::string_view::npos;
        if (i + 1 < s.size() && s[i + 1] == '{') {
            // A dictionary entry: a basic key and one complete value.
            if (structs >= MaxNesting || i + 2 >= s.size() || !IsBasic(s[i + 2]))
                return std::string_view::npos;
            // In "a{sv}" the value starts at 3 and ends at 4, where the '}' must stand, so the
            // whole type ends at 5. The entry counts as a structure as well as an array.
            const size_t value_end = TypeEnd(s, i + 3, arrays + 1, structs + 1);
            if (value_end == std::string_view::npos || value_end >= s.size() || s[value_end] != '}')
                return std::string_view::npos;
            return value_end + 1;
        }
        return TypeEnd(s, i + 1, arrays + 1, structs);
    }
    if (c == '(') {
        if (structs >= MaxNesting) return std::string_view::npos;
        size_t j = i + 1;
        if (j < s.size() && s[j] == ')') return std::string_view::npos;  // no empty structures
        while (j < s.size() && s[j] != ')') {
            // Members share the structure's array count but are one structure deeper. Each turn
            // moves j forward or returns npos, so the loop ends.
            j = TypeEnd(s, j, arrays, structs + 1);
            if (j == std::string_view::npos) return j;
        }
        return j < s.size() ? j + 1 : std::string_view::npos;
    }
    return std::string_view::npos;
}

uint16_t Swap(uint16_t v) {
    return uint16_t((v >> 8) | (v << 8));
}
uint32_t Swap(uint32_t v) {
    return __builtin_bswap32(v);
}
uint64_t Swap(uint64_t v) {
    return __builtin_bswap64(v);
}

}  // namespace

// An empty signature passes, as there is no type in it to refuse.
bool IsValidSignature(std::string_view signature) {
    if (signature.size() > 255) return false;
    for (size_t i = 0; i < signature.size();) {
        i = TypeEnd(signature, i, 0, 0);
        if (i == std::string_view::npos) return false;
    }
    return true;
}

size_t WireAlignment(char type) {
    switch (type) {
        case 'n':
        case 'q':
            return 2;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
        case 's':
        case 'o':
        case 'a':
            return 4;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{':
            return 8;
        default:
            return 1;  // y g v
    }
}

bool IsSingleType(std::string_view signature) {
    // TypeEnd stops after the first type: "ii" gives 1, not 2, and is refused. The npos of a
    // malformed type can't equal a size of at most 255.
    return signature.size() <= 255 && !signature.empty() && TypeEnd(signature, 0, 0, 0) == signature.size();
}

// --- reading ---

TWireReader::TWireReader(const uint8_t* data, size_t size, bool big_endian)
    : FData(data), FSize(size), FBigEndian(big_endian) {}

void TWireReader::Align(size_t alignment) {
    // At position 5 with alignment 4 this is (4 - 1) % 4 = 3; the outer remainder turns a full
    // step into 0 when the position is already aligned.
    const size_t padding = (alignment - FPos % alignment) % alignment;
    const uint8_t* p = Take(padding);
    for (size_t k = 0; k < padding; ++k)
        if (p[k] != 0) throw TWireError("padding that is not zero");
}

const uint8_t* TWireReader::Take(size_t n) {
    // Written as a subtraction so that a huge n cannot wrap the sum. It relies on FPos never
    // passing FSize, which this check maintains.
    if (n > FSize - FPos) throw TWireError("a value runs past the end of the message");
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
}

template <class T>
T TWireReader::Fixed() {
    Align(sizeof(T));
    T v;
    // Copied rather than read through a cast pointer, because alignment is counted from the
    // message's start and the host address may not suit T.
    std::memcpy(&v, Take(sizeof(T)), sizeof(T));
    if constexpr (sizeof(T) > 1) {
        if (FBigEndian) v = Swap(v);
    }
    return v;
}

uint8_t TWireReader::Byte() {
    return *Take(1);
}

bool TWireReader::Bool() {
    const uint32_t v = Fixed<uint32_t>();
    if (v > 1) throw TWireError("a boolean that is neither 0 nor 1");
    return v != 0;
}

int16_t TWireReader::Int16() {
    return int16_t(Fixed<uint16_t>());
}

uint16_t TWireReader::UInt16() {
    return Fixed<uint16_t>();
}

int32_t TWireReader::Int32() {
    return int32_t(Fixed<uint32_t>());
}

uint32_t TWireReader::UInt32() {
    return Fixed<uint32_t>();
}

uint64_t TWireReader::UInt64() {
    return Fixed<uint64_t>();
}

std::string_view TWireReader::String() {
    const uint32_t n = UInt32();
    // Besides refusing absurd lengths early, the bound keeps n + 1 from wrapping where size_t has
    // 32 bits.
    if (n >= MaxMessageBytes) throw TWireError("a string longer than a message");
    const auto* p = reinterpret_cast<const char*>(Take(size_t(n) + 1));
    if (p[n] != 0) throw TWireError("a string without its terminating zero");
    // The length and the terminator must agree on where the text ends, so a zero before p[n] is
    // refused.
    if (std::memchr(p, 0, n) != nullptr) throw TWireError("a string with a zero inside");
    return {p, n};
}

std::string_view TWireReader::SignatureText() {
    // A signature's length is a single byte, so unlike a string it needs no padding before it.
    const uint8_t n = Byte();
    const auto* p = reinterpret_cast<const char*>(Take(size_t(n) + 1));
    if (p[n] != 0) throw TWireError("a signature without its terminating zero");
    return {p, n};
}

std::string_view TWireReader::Signature() {
    const auto s = SignatureText();
    if (!IsValidSignature(s)) throw TWireError("an invalid signature");
    return s;
}

size_t TWireReader::BeginArray(char element_type) {
    const uint32_t n = UInt32();
    if (n > MaxArrayBytes) throw TWireError("an array longer than the wire format allows");
    // The length does not count this padding, which is present even when the array is empty. For
    // an array of 'x' at position 0 with n = 16, the length ends at 4, the elements start at 8 and
    // the end is 24.
    Align(WireAlignment(element_type));
    if (n > FSize - FPos) throw TWireError("an array runs past the end of the message");
    return Position() + n;
}

void TWireReader::EndArray(size_t end) {
    // More stops at or beyond the end, so a last element that ran over it is noticed only here.
    if (Position() != end) throw TWireError("an array's elements do not fill it");
}

std::string_view TWireReader::BeginVariant() {
    const auto s = SignatureText();
    if (!IsSingleType(s)) throw TWireError("a variant that does not hold one valid value");
    return s;
}

std::basic_string_view<uint8_t> TWireReader::Bytes() {
    const size_t end = BeginArray('y');
    const size_t n = end - Position();
    return {Take(n), n};
}

void TWireReader::Skip(std::string_view signature) {
    for (size_t i = 0; i < signature.size();) SkipOne(signature, i, 0);
}

// Moves `i` past one type in the signature while the reader passes over its value, so both stay in
// step for the next call.
void TWireReader::SkipOne(std::string_view s, size_t& i, int depth) {
    // Variants may nest values without bound in the signature: the depth
    // of what is skipped is limited instead.
    if (depth > 2 * MaxNesting + 1) throw TWireError("values nested too deep");
    if (i >= s.size()) throw TWireError("an incomplete signature");
    const char c = s[i];
    switch (c) {
        case 'y':
            Byte(), ++i;
            return;
        case 'b':
            Bool(), ++i;
            return;
        case 'n':
        case 'q':
            UInt16(), ++i;
            return;
        case 'i':
        case 'u':
        case 'h':
            UInt32(), ++i;
            return;
        case 'x':
        case 't':
        case 'd':
            UInt64(), ++i;
            return;
        case 's':
        case 'o':
            String(), ++i;
            return;
        case 'g':
            Signature(), ++i;
            return;
        case 'v': {
            // The variant brings its own signature, walked with its own index; in the outer one
            // only the 'v' is passed.
            const auto inner = BeginVariant();
            size_t j = 0;
            SkipOne(inner, j, depth + 1);
            ++i;
            return;
        }
        case 'a': {
            const size_t element = i + 1;
            // Found before any element is read, since an empty array never walks its element type
            // and `i` must still get beyond it.
            const size_t after = TypeEnd(s, i, 0, 0);
            if (after == std::string_view::npos) throw TWireError("an invalid signature");
            const char first = element < s.size() ? s[element] : 0;
            const size_t end = BeginArray(first);
            // For these types the alignment equals the size, so elements lie without gaps: 12
            // bytes of 'i' are three elements, while 10 bytes are refused.
            const size_t fixed =
                std::strchr("ybnqiuxtdh", first) != nullptr && first != 0 ? WireAlignment(first) : 0;
            if (fixed != 0) {
                // Fixed-size elements: passed over whole.
                if ((end - Position()) % fixed != 0) throw TWireError("an array of partial elements");
                Take(end - Position());
            } else {
                const std::string_view element_type = s.substr(element, after - element);
                while (More(end)) {
                    size_t j = 0;
                    if (first == '{') {
                        BeginStruct();
                        // Drops the braces, "{sv}" becoming "sv", because SkipOne has no case for
                        // '{'.
                        const std::string_view members = element_type.substr(1, element_type.size() - 2);
                        while (j < members.size()) SkipOne(members, j, depth + 1);
                    } else {
                        SkipOne(element_type, j, depth + 1);
                    }
                }
                EndArray(end);
            }
            i = after;
            return;
        }
        case '(': {
            BeginStruct();
            ++i;
            while (i < s.size() && s[i] != ')') SkipOne(s, i, depth + 1);
            // The loop also stops when the signature runs out, which is not a closed structure.
            if (i >= s.size()) throw TWireError("an incomplete signature");
            ++i;
            return;
        }
        default:
            throw TWireError("an invalid signature");
    }
}

// --- writing ---

void TWireWriter::Note(std::string_view type, std::string_view element) {
    // Values inside a container are already covered by its type: an Array of "{sv}" at the top
    // level adds "a{sv}" once, and what its fill writes adds nothing.
    if (FDepth == 0) {
        FSignature += type;
        FSignature += element;
    }
}

void TWireWriter::Align(size_t alignment) {
    while (FOut.size() % alignment != 0) FOut.push_back(0);
}

void TWireWriter::Put16(uint16_t v) {
    Align(2);
    FOut.push_back(uint8_t(v));
    FOut.push_back(uint8_t(v >> 8));
}

void TWireWriter::Put32(uint32_t v) {
    Align(4);
    // Makes room first, so the little-endian layout is written in one place, Patch32.
    FOut.resize(FOut.size() + 4);
    Patch32(FOut.size() - 4, v);
}

void TWireWriter::Patch32(size_t at, uint32_t v) {
    // Overwrites four bytes that must already exist, lowest first: 0x01020304 becomes 04 03 02 01.
    for (int k = 0; k < 4; ++k) FOut[at + size_t(k)] = uint8_t(v >> (8 * k));
}

void TWireWriter::PutSignature(std::string_view s) {
    // The length has one byte, so `s` must be no longer than 255 characters. Nothing is noted
    // here, as Variant uses this for a signature that is not a value of its own.
    FOut.push_back(uint8_t(s.size()));
    FOut.insert(FOut.end(), s.begin(), s.end());
    FOut.push_back(0);
}

void TWireWriter::PutString(std::string_view s) {
    // The length leaves out the terminating zero: "abc" at offset 0 is 03 00 00 00, the three
    // letters and 00, eight bytes in all.
    Put32(uint32_t(s.size()));
    FOut.insert(FOut.end(), s.begin(), s.end());
    FOut.push_back(0);
}

TWireWriter& TWireWriter::Byte(uint8_t v) {
    Note("y", {});
    FOut.push_back(v);
    return *this;
}

TWireWriter& TWireWriter::Bool(bool v) {
    Note("b", {});
    // A boolean takes four aligned bytes on the wire, and the reader accepts only 0 or 1.
    Put32(v ? 1 : 0);
    return *this;
}

TWireWriter& TWireWriter::Int16(int16_t v) {
    Note("n", {});
    Put16(uint16_t(v));
    return *this;
}

TWireWriter& TWireWriter::UInt16(uint16_t v) {
    Note("q", {});
    Put16(v);
    return *this;
}

TWireWriter& TWireWriter::UInt32(uint32_t v) {
    Note("u", {});
    Put32(v);
    return *this;
}

TWireWriter& TWireWriter::String(std::string_view s) {
    Note("s", {});
    PutString(s);
    return *this;
}

TWireWriter& TWireWriter::ObjectPath(std::string_view s) {
    Note("o", {});
    PutString(s);
    return *this;
}

TWireWriter& TWireWriter::SignatureValue(std::string_view s) {
    Note("g", {});
    PutSignature(s);
    return *this;
}

TWireWriter& TWireWriter::Bytes(const uint8_t* data, size_t size) {
    // The bytes go straight into the buffer, as 'y' elements need no padding; Array notes "ay" and
    // patches the length from how far the buffer grew.
    return Array("y", [&] { FOut.insert(FOut.end(), data, data + size); });
}

}  // namespace pelorin::platform::dbus
