/*
 * Builds the advertisement bytes a virtual peripheral sends and wraps them, with what can be read
 * from them, in a TScanResponse. MakeAdvertisementLocked takes the bytes that were set or
 * generates them, joins the two parts in Assemble and keeps the result in the peripheral's cache.
 * The cache and the generators both read the peripheral, so the world lock must be held
 * throughout. MakeAdvertisement goes to Assemble directly with the caller's bytes and touches no
 * peripheral.
 */
#include "platform/sim/sim_advertising.h"

#include <algorithm>
#include <string>

#include "pelorin64.h"

namespace pelorin::platform::sim {

namespace {

using TByteVector = std::vector<uint8_t>;

constexpr uint8_t GeneralDiscoverableNoBrEdr = 0x06;

// The size of the UUID in an advertisement: 2 or 4 bytes on the Bluetooth
// Base UUID, else 16.
size_t AdvertisedSize(const TBluetoothUUID& u) {
    // Only D1 may differ from the base UUID in a short form: a D1 of 0x180D takes 2 bytes, 0x12345
    // takes 4.
    const TBluetoothUUID base = BluetoothUUID16(0);
    if (u.D2 != base.D2 || u.D3 != base.D3 || !std::equal(u.D4, u.D4 + 8, base.D4)) return 16;
    return u.D1 <= 0xFFFFu ? 2 : 4;
}

// The UUID as advertised: little-endian.
void AppendUUID(const TBluetoothUUID& u, size_t size, TByteVector& out) {
    if (size != 16) {
        for (size_t i = 0; i < size; ++i) out.push_back(uint8_t(u.D1 >> (8 * i)));
        return;
    }
    // The 16 bytes go out in reverse of the order the UUID is written in, so D4 comes first, from
    // its last byte, and D1 ends the sequence.
    for (int i = 7; i >= 0; --i) out.push_back(u.D4[i]);
    out.push_back(uint8_t(u.D3));
    out.push_back(uint8_t(u.D3 >> 8));
    out.push_back(uint8_t(u.D2));
    out.push_back(uint8_t(u.D2 >> 8));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u.D1 >> (8 * i)));
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string TextToUtf8(const TText& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins the pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The services' UUIDs in lists of 16, 32 and 128-bit UUIDs after the flags,
// within 31 bytes.
TByteVector GeneratedAdvertisement(const TWorldPeripheral& peripheral) REQUIRES(World().Mutex) {
    TByteVector out = {2, PELORIN_AD_FLAGS, GeneralDiscoverableNoBrEdr};
    const struct {
        size_t Size;
        uint8_t Complete;
    } lists[] = {
        {2, PELORIN_AD_UUID16_COMPLETE}, {4, PELORIN_AD_UUID32_COMPLETE}, {16, PELORIN_AD_UUID128_COMPLETE}};
    for (const auto& list : lists) {
        std::vector<TBluetoothUUID> uuids;
        for (const auto& s : peripheral.Services)
            if (AdvertisedSize(s->UUID) == list.Size &&
                std::find(uuids.begin(), uuids.end(), s->UUID) == uuids.end())
                uuids.push_back(s->UUID);
        // The two header bytes and at least one UUID must fit, otherwise the list is left out
        // altogether.
        if (uuids.empty() || out.size() + 2 + list.Size > LegacyAdvertisingBytes) continue;
        // Right after the 3 bytes of flags there is room for (31 - 3 - 2) / 2 = 13 UUIDs of 16
        // bits, or for one of 128 bits.
        const size_t room = (LegacyAdvertisingBytes - out.size() - 2) / list.Size;
        const size_t n = std::min(room, uuids.size());
        // The length byte counts the type byte and the UUIDs but not itself: three 16-bit UUIDs
        // give 7.
        out.push_back(uint8_t(1 + n * list.Size));
        // A list that does not hold every UUID of its size is incomplete.
        out.push_back(uint8_t(n == uuids.size() ? list.Complete : list.Complete - 1));
        for (size_t i = 0; i < n; ++i) AppendUUID(uuids[i], list.Size, out);
    }
    return out;
}

// The name, shortened to what fits, or nothing for a nameless peripheral.
TByteVector GeneratedScanResponse(const TWorldPeripheral& peripheral) REQUIRES(World().Mutex) {
    std::string name = TextToUtf8(peripheral.Name);
    if (name.empty()) return {};
    uint8_t type = PELORIN_AD_NAME_COMPLETE;
    if (name.size() > LegacyAdvertisingBytes - 2) {
        // Starts at 29 bytes, as the length and type take two of the 31, and steps back while the
        // first byte dropped continues a character.
        size_t cut = LegacyAdvertisingBytes - 2;
        while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        name.resize(cut);
        type = PELORIN_AD_NAME_SHORT;
    }
    TByteVector out = {uint8_t(1 + name.size()), type};
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::shared_ptr<TScanResponse> Assemble(const TByteVector& advertisement, const TByteVector& scan_response,
                                        bool connectable) {
    auto made = std::make_shared<TScanResponse>();
    auto data = std::make_shared<TByteVector>(advertisement);
    data->insert(data->end(), scan_response.begin(), scan_response.end());
    // Both parts share one buffer, and this offset is where the second begins, even when it is
    // empty.
    made->ScanResponseAt = advertisement.size();
    made->HasScanResponse = !scan_response.empty();
    made->Connectable = connectable;
    made->Extended =
        advertisement.size() > LegacyAdvertisingBytes || scan_response.size() > LegacyAdvertisingBytes;
    int8_t dbm = 0;
    // Searches the joined buffer, so a power level in either part is found; without one TxPower
    // keeps its default.
    if (PelorinAdTxPower(data->data(), data->size(), &dbm)) made->TxPower = dbm;
    made->Data = std::move(data);
    return made;
}

}  // namespace

std::shared_ptr<const TScanResponse> MakeAdvertisementLocked(TWorldPeripheral& peripheral) {
    // Services are only ever added, so their count tells whether they changed.
    auto& cache = peripheral.Advertised;
    if (cache.Made && cache.Name == peripheral.Name && cache.Services == peripheral.Services.size() &&
        cache.AdvertisementData == peripheral.AdvertisementData &&
        cache.ScanResponseData == peripheral.ScanResponseData && cache.Connectable == peripheral.Connectable)
        return cache.Made;
    // Bytes that were set are used as they are, even when empty; each part is generated only if
    // its own were not set.
    const TByteVector advertisement =
        peripheral.AdvertisementData ? *peripheral.AdvertisementData : GeneratedAdvertisement(peripheral);
    const TByteVector scan_response =
        peripheral.ScanResponseData ? *peripheral.ScanResponseData : GeneratedScanResponse(peripheral);
    // A new object replaces the cached one, so an advertisement already handed out stays
    // unchanged.
    cache = {Assemble(advertisement, scan_response, peripheral.Connectable),
             peripheral.Name,
             peripheral.Services.size(),
             peripheral.AdvertisementData,
             peripheral.ScanResponseData,
             peripheral.Connectable};
    return cache.Made;
}

std::shared_ptr<const TScanResponse> MakeAdvertisement(TBytes data, bool scan_response, bool connectable) {
    // Null data counts as no bytes.
    const TByteVector bytes = data ? *data : TByteVector();
    auto made = scan_response ? Assemble({}, bytes, connectable) : Assemble(bytes, {}, connectable);
    // A scan response alone is one even when empty.
    made->HasScanResponse = scan_response;
    return made;
}

}  // namespace pelorin::platform::sim
