// Reading a fuzzer's input: bytes, little-endian units and bounded numbers,
// zero once the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelorin::fuzz {

class TInput {
   public:
    TInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    bool Empty() const { return FAt >= FSize; }
    uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    uint16_t Unit() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t Word() { return uint32_t(Unit()) | uint32_t(Unit()) << 16; }
    // 0 .. n-1 (n > 0).
    size_t Below(size_t n) { return Byte() % n; }
    // At most `max` units.
    std::u16string Units(size_t max) {
        std::u16string s;
        const size_t n = Below(max + 1);
        for (size_t i = 0; i < n && !Empty(); ++i) s.push_back(char16_t(Unit()));
        return s;
    }

   private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

// The whole input as UTF-16 units (a trailing odd byte dropped).
inline std::u16string AsUnits(const uint8_t* data, size_t size) {
    std::u16string s(size / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    return s;
}

}  // namespace pelorin::fuzz
