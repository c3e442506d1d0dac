// D-Bus's wire format: values read in place from a received message and
// written into a buffer.
//
// A reader never trusts what it reads: every length, offset and signature is
// checked against the bytes it was given, and anything that does not fit
// throws TWireError. Alignment is counted from the first of the bytes given,
// a message or its body (which starts on a multiple of 8 in the message),
// never from the host's addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::platform::dbus {

struct TWireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The longest array and message the wire format allows.
constexpr uint32_t MaxArrayBytes = 64u << 20;
constexpr uint32_t MaxMessageBytes = 128u << 20;

// True when `signature` is one or more complete types within D-Bus's limits
// (at most 255 characters, 32 nested arrays, 32 nested structures).
bool IsValidSignature(std::string_view signature);
// True when it is exactly one complete type.
bool IsSingleType(std::string_view signature);
// The alignment of a value of `type` (a signature's first character).
size_t WireAlignment(char type);

class TWireReader {
   public:
    // `size` bytes at `data`: a message, or its body.
    TWireReader(const uint8_t* data, size_t size, bool big_endian);

    bool BigEndian() const { return FBigEndian; }
    // Where the reader is, from the first byte given.
    size_t Position() const { return FPos; }
    bool AtEnd() const { return FPos == FSize; }

    uint8_t Byte();
    bool Bool();
    int16_t Int16();
    uint16_t UInt16();
    int32_t Int32();
    uint32_t UInt32();
    uint64_t UInt64();
    // 's' and 'o': in place, valid as long as the message is.
    std::string_view String();
    std::string_view Signature();  // 'g'

    // An array: reads its length and the padding to its first element;
    // elements follow while More(end).
    size_t BeginArray(char element_type);
    bool More(size_t end) const { return Position() < end; }
    // The end of an array: the position must be exactly its end.
    void EndArray(size_t end);
    // A structure or a dictionary entry.
    void BeginStruct() { Align(8); }
    // A variant: its signature, one complete type; its value follows.
    std::string_view BeginVariant();
    // An 'ay' in place.
    std::basic_string_view<uint8_t> Bytes();

    // Passes over values of `signature` (one or more complete types).
    void Skip(std::string_view signature);

   private:
    void Align(size_t alignment);
    const uint8_t* Take(size_t n);
    // A signature's characters, unchecked.
    std::string_view SignatureText();
    template <class T>
    T Fixed();
    // One complete type at `signature[*i]`, `depth` containers deep.
    void SkipOne(std::string_view signature, size_t& i, int depth);

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    bool FBigEndian;
};

// Writes little-endian values at the end of a buffer that holds a message
// from its start, or a body, and keeps the signature of the values it
// writes at the top level.
class TWireWriter {
   public:
    explicit TWireWriter(std::vector<uint8_t>& out) : FOut(out) {}

    const std::string& Signature() const { return FSignature; }

    TWireWriter& Byte(uint8_t v);
    TWireWriter& Bool(bool v);
    TWireWriter& Int16(int16_t v);
    TWireWriter& UInt16(uint16_t v);
    TWireWriter& UInt32(uint32_t v);
    TWireWriter& String(std::string_view s);
    TWireWriter& ObjectPath(std::string_view s);
    TWireWriter& SignatureValue(std::string_view s);
    TWireWriter& Bytes(const uint8_t* data, size_t size);

    // An array of `element` (a complete type); `fill` writes its elements.
    template <class F>
    TWireWriter& Array(std::string_view element, F&& fill) {
        Note("a", element);
        Put32(0);
        const size_t at = FOut.size() - 4;
        Align(WireAlignment(element.empty() ? 'y' : element[0]));
        const size_t begin = FOut.size();
        ++FDepth;
        fill();
        --FDepth;
        Patch32(at, uint32_t(FOut.size() - begin));
        return *this;
    }
    // A dictionary entry of an a{..}; `fill` writes its key and value.
    template <class F>
    TWireWriter& Entry(F&& fill) {
        Align(8);
        ++FDepth;
        fill();
        --FDepth;
        return *this;
    }
    // A variant holding one value of `signature`, which `fill` writes.
    template <class F>
    TWireWriter& Variant(std::string_view signature, F&& fill) {
        Note("v", {});
        ++FDepth;
        PutSignature(signature);
        fill();
        --FDepth;
        return *this;
    }

   private:
    void Note(std::string_view type, std::string_view element);
    void Align(size_t alignment);
    void Put16(uint16_t v);
    void Put32(uint32_t v);
    void Patch32(size_t at, uint32_t v);
    void PutSignature(std::string_view s);
    void PutString(std::string_view s);

    std::vector<uint8_t>& FOut;
    int FDepth = 0;
    std::string FSignature;
};

}  // namespace pelorin::platform::dbus
