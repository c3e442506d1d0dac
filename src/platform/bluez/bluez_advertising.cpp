/*
 * Keeps the advertising fields last reported for a device and writes them out as one run of
 * length, type and data structures. Update overlays the fields a property set carries and leaves
 * the others alone, so Encode works from the state merged over earlier updates. Encode groups
 * UUIDs by the width UUIDBytes gives them and passes each payload to Put, which adds the two
 * header bytes. Neither method takes a lock, so a caller sharing an instance between threads must
 * hold one.
 */
#include "platform/bluez/bluez_advertising.h"

#include <algorithm>

#include "platform/platform_text.h"

namespace pelorin::platform::bluez {

namespace {

constexpr uint8_t AdFlags = 0x01;
constexpr uint8_t AdUUIDs16 = 0x03;
constexpr uint8_t AdUUIDs32 = 0x05;
constexpr uint8_t AdUUIDs128 = 0x07;
constexpr uint8_t AdName = 0x09;
constexpr uint8_t AdTxPower = 0x0A;
constexpr uint8_t AdServiceData16 = 0x16;
constexpr uint8_t AdServiceData32 = 0x20;
constexpr uint8_t AdServiceData128 = 0x21;
constexpr uint8_t AdManufacturer = 0xFF;
constexpr size_t MaxPayload = 254;  // a structure's length byte counts its type too

// The UUID's bytes as an AD structure carries them: little-endian, in 2, 4
// or 16 bytes.
std::vector<uint8_t> UUIDBytes(const TBluetoothUUID& u) {
    const TBluetoothUUID base = BluetoothUUID16(0);
    const bool based = u.D2 == base.D2 && u.D3 == base.D3 && std::equal(u.D4, u.D4 + 8, base.D4);
    std::vector<uint8_t> out;
    if (based) {
        // The value alone picks the width: 0x180F gives 0F 18, while 0x12345678 gives 78 56 34 12.
        const size_t width = u.D1 <= 0xFFFF ? 2 : 4;
        for (size_t i = 0; i < width; ++i) out.push_back(uint8_t(u.D1 >> (8 * i)));
        return out;
    }
    // The integer fields are laid out high byte first to match D4, which is already in byte order,
    // so one reversal of all 16 bytes gives the little-endian form.
    uint8_t big[16] = {uint8_t(u.D1 >> 24), uint8_t(u.D1 >> 16), uint8_t(u.D1 >> 8), uint8_t(u.D1),
                       uint8_t(u.D2 >> 8),  uint8_t(u.D2),       uint8_t(u.D3 >> 8), uint8_t(u.D3)};
    std::copy(u.D4, u.D4 + 8, big + 8);
    out.assign(std::rbegin(big), std::rend(big));
    return out;
}

void Put(std::vector<uint8_t>& out, uint8_t type, const uint8_t* payload, size_t size) {
    // The cap keeps n + 1 within a byte: a 300-byte payload is cut to 254 and its length byte is
    // 255.
    const size_t n = std::min(size, MaxPayload);
    out.push_back(uint8_t(n + 1));
    out.push_back(type);
    out.insert(out.end(), payload, payload + n);
}

void Put(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& payload) {
    Put(out, type, payload.data(), payload.size());
}

}  // namespace

bool TBluezAdvertisement::Update(const TDeviceProperties& props) {
    bool any = false;
    if (props.AdvertisingFlags) {
        Flags = *props.AdvertisingFlags;
        any = true;
    }
    if (props.UUIDs) {
        UUIDs = *props.UUIDs;
        any = true;
    }
    // A name is stored without setting the result, so a change of name alone returns false.
    if (props.Name) Name = *props.Name;
    if (props.TxPower) {
        TxPower = *props.TxPower;
        any = true;
    }
    if (props.ManufacturerData) {
        ManufacturerData = *props.ManufacturerData;
        any = true;
    }
    if (props.ServiceData) {
        ServiceData = *props.ServiceData;
        any = true;
    }
    return any;
}

std::vector<uint8_t> TBluezAdvertisement::Encode() const {
    std::vector<uint8_t> out;
    // Room for every field at its longest, so that the bytes are written
    // into one allocation.
    size_t room = 2 + Flags.size() + 2 * 3 + UUIDs.size() * 16 + 3 + 2 + Name.size();
    for (const auto& [uuid, value] : ServiceData) room += 2 + 16 + value.size();
    for (const auto& [company, value] : ManufacturerData) room += 2 + 2 + value.size();
    out.reserve(room);
    if (!Flags.empty()) Put(out, AdFlags, Flags);
    std::vector<uint8_t> lists[3];  // 16, 32, 128-bit
    for (const auto& text : UUIDs) {
        const auto uuid = ParseUUID(text);
        if (!uuid) continue;
        const auto bytes = UUIDBytes(*uuid);
        auto& list = lists[bytes.size() == 2 ? 0 : bytes.size() == 4 ? 1 : 2];
        // A UUID that no longer fits is left out whole, since Put would cut through its bytes. A
        // list holds up to 127, 63 or 15 UUIDs by width.
        if (list.size() + bytes.size() <= MaxPayload) list.insert(list.end(), bytes.begin(), bytes.end());
    }
    const uint8_t list_types[3] = {AdUUIDs16, AdUUIDs32, AdUUIDs128};
    for (int i = 0; i < 3; ++i)
        if (!lists[i].empty()) Put(out, list_types[i], lists[i]);
    // Clamping comes before the narrowing, which would otherwise wrap: 200 becomes 127, not -56.
    if (TxPower) Put(out, AdTxPower, {uint8_t(int8_t(std::clamp<int16_t>(*TxPower, -127, 127)))});
    if (!Name.empty()) Put(out, AdName, reinterpret_cast<const uint8_t*>(Name.data()), Name.size());
    const uint8_t data_types[3] = {AdServiceData16, AdServiceData32, AdServiceData128};
    for (int width = 0; width < 3; ++width) {
        for (const auto& [text, value] : ServiceData) {
            const auto uuid = ParseUUID(text);
            if (!uuid) continue;
            auto payload = UUIDBytes(*uuid);
            if ((payload.size() == 2 ? 0 : payload.size() == 4 ? 1 : 2) != width) continue;
            // The UUID goes first, so a cut in Put only shortens the data; after a 16-byte UUID,
            // 238 bytes remain for it.
            payload.insert(payload.end(), value.begin(), value.end());
            Put(out, data_types[width], payload);
        }
    }
    for (const auto& [company, value] : ManufacturerData) {
        // The company identifier goes low byte first: 0x1234 is written as 34 12.
        std::vector<uint8_t> payload = {uint8_t(company), uint8_t(company >> 8)};
        payload.insert(payload.end(), value.begin(), value.end());
        Put(out, AdManufacturer, payload);
    }
    return out;
}

}  // namespace pelorin::platform::bluez
