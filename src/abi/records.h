// The records, text and status helpers shared with the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "pelorin64.h"
#include "platform/bluetooth_le.h"

namespace pelorin {

// Most code units of text the library writes into a TUEstring.
constexpr size_t UEstringMaxText = 63;
// Units a host TUEstring holds.
constexpr size_t UEstringUnits = 128;

// Writes at most 63 code units of `text` and a zero unit into `dest`; nothing
// else of `dest` is written. A surrogate pair across the limit is left out
// whole (62 units are written then), never cut in half; a surrogate that was
// unpaired in `text` stays as it is.
void ToUEstring(std::u16string_view text, TUEstring& dest);

// Reads a host TUEstring: copies all 256 bytes (no alignment assumed) and
// returns the units before the first zero unit, all 128 when there is none.
platform::TText ReadHostUEstring(const void* host_buffer);

// 257, the generic failure, becomes 255; every other status its low byte.
constexpr uint8_t GattStatusToByte(platform::TBluetoothGattStatus status) {
    return status == platform::GattFailure ? uint8_t(255) : uint8_t(status & 0xFFu);
}

// service × 256 + characteristic, each position cut to its low eight bits.
constexpr uint16_t ServCharOf(size_t service, size_t characteristic) {
    return uint16_t(((service & 0xFFu) << 8) | (characteristic & 0xFFu));
}
constexpr uint16_t ServCharNone = 0xFFFF;
constexpr size_t ServiceOf(uint16_t serv_char) {
    return serv_char >> 8;
}
constexpr size_t CharacteristicOf(uint16_t serv_char) {
    return serv_char & 0xFFu;
}

inline platform::TBluetoothUUID FromTGUID(const TGUID& g) {
    platform::TBluetoothUUID u;
    u.D1 = g.D1;
    u.D2 = g.D2;
    u.D3 = g.D3;
    for (int i = 0; i < 8; ++i) u.D4[i] = g.D4[i];
    return u;
}

inline TGUID ToTGUID(const platform::TBluetoothUUID& u) {
    TGUID g;
    g.D1 = u.D1;
    g.D2 = u.D2;
    g.D3 = u.D3;
    for (int i = 0; i < 8; ++i) g.D4[i] = u.D4[i];
    return g;
}

}  // namespace pelorin
