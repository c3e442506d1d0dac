#include "vendor_uuids.h"

#include <string>

#include "format.h"

namespace pelorin::tool {

std::string_view VendorUuidName(const TGUID& uuid) {
    static constexpr struct {
        const char* uuid;
        const char* name;
    } Names[] = {
        // Nordic Semiconductor's UART over BLE: RX is written by the host,
        // TX notifies it.
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "Nordic UART Service"},
        {"6E400002-B5A3-F393-E0A9-E50E24DCCA9E", "Nordic UART RX"},
        {"6E400003-B5A3-F393-E0A9-E50E24DCCA9E", "Nordic UART TX"},
        // Nordic's LED Button Service of its examples.
        {"00001523-1212-EFDE-1523-785FEABCD123", "Nordic LED Button Service"},
        {"00001524-1212-EFDE-1523-785FEABCD123", "Nordic LBS Button"},
        {"00001525-1212-EFDE-1523-785FEABCD123", "Nordic LBS LED"},
        // Nordic's buttonless secure DFU characteristic, in service FE59.
        {"8EC90003-F315-4F60-9FB8-838830DAEA50", "Nordic Buttonless DFU"},
    };
    const std::string text = UuidText(uuid);
    for (const auto& n : Names)
        if (text == n.uuid) return n.name;
    return {};
}

}  // namespace pelorin::tool
