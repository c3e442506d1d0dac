// What the Windows back end passes with an advertisement. The Windows
// Runtime hands each received packet over as its own Received event (an
// advertisement and, under active scanning, its scan response after it),
// with the AD structures already parsed into data sections; the back end
// lays the sections out again as AD structures (length, type, bytes) and
// joins a scannable advertisement with the scan response that follows it
// into one TScanResponse, as the other radios report them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/winrt/winrt_abi.h"

namespace pelorin::platform::winrt {

// One Received event, as read from its arguments.
struct TReceivedPacket {
    uint64_t Address = 0;  // the 48-bit address
    int32_t Rssi = 0;
    TText Name;                  // empty when the packet carried none
    bool NameShortened = false;  // its data holds a shortened name and no complete one
    std::vector<uint8_t> Data;   // its AD structures, laid out from the data sections
    int32_t TxPower = TScanResponse::NoTxPower;
    bool Connectable = false;
    bool Scannable = false;     // a scan response may follow it
    bool ScanResponse = false;  // it is a scan response
    bool Extended = false;
};

// Reads a Received event's arguments; false when even the address or the
// RSSI cannot be read. Without IBluetoothLEAdvertisementReceivedEventArgs2
// (before Windows 10 2004) the flags come from the advertisement type and
// the transmit power from the Tx Power Level structure.
bool ReadPacket(abi::IBluetoothLEAdvertisementReceivedEventArgs* args, TReceivedPacket& packet);

// The AD structures of an advertisement's data sections, in their order; a
// section too long for one structure (over 254 bytes) is left out.
std::vector<uint8_t> LaidOutSections(abi::IBluetoothLEAdvertisement* advertisement);

// What one advertising event passes on: an advertisement with the scan
// response that answered it, either of them alone (not both null). The scan
// response's bytes follow the advertisement's; HasScanResponse is set when
// they hold any, and always for a scan response alone.
std::shared_ptr<const TScanResponse> Combine(const TReceivedPacket* advertisement,
                                             const TReceivedPacket* scan_response);

}  // namespace pelorin::platform::winrt
