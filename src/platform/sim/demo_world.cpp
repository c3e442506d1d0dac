// The built-in demo world, for the pelorin tool and for hosts trying the
// library without hardware. Built with the public control functions.
#include <string>

#include "pelorin64_sim.h"

namespace {

// Half a second, given as the advertising interval of all five devices.
constexpr uint32_t AdvertisingMs = 500;

// The length is passed along, so the terminating zero does not become part of the value.
void SetText(int p, int s, int c, const std::string& text) {
    PelorinSim_SetValue(p, s, c, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The list's array lives only until the calling expression ends, so the setter has to take the
// bytes before it returns.
void SetBytes(int p, int s, int c, std::initializer_list<uint8_t> bytes) {
    PelorinSim_SetValue(p, s, c, bytes.begin(), bytes.size());
}

// Generic Access with the device name and an appearance.
void AddGenericAccess(int p, const std::string& name, uint16_t appearance) {
    const int s = PelorinSim_AddService(p, "1800");
    SetText(p, s, PelorinSim_AddCharacteristic(p, s, "2A00", PELORIN_PROP_READ, 0), name);
    // Stored low byte first: 0x0341 becomes 41 03.
    SetBytes(p, s, PelorinSim_AddCharacteristic(p, s, "2A01", PELORIN_PROP_READ, 0),
             {uint8_t(appearance), uint8_t(appearance >> 8)});
}

// The level is a percentage in a single byte. The last argument of the add call gives the
// characteristic a CCCD, alongside its notify property.
void AddBattery(int p, uint8_t level) {
    const int s = PelorinSim_AddService(p, "180F");
    SetBytes(p, s, PelorinSim_AddCharacteristic(p, s, "2A19", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1),
             {level});
}

void AddHeartRateMonitor() {
    const std::string name = "Pelorin Heart Rate";
    const int p = PelorinSim_AddPeripheral("C0FFEE000001", name.c_str(), -52, AdvertisingMs);
    AddGenericAccess(p, name, 0x0341);  // heart rate sensor: belt
    const int hr = PelorinSim_AddService(p, "180D");
    // flags 0 (8-bit value), 72 beats per minute
    SetBytes(p, hr, PelorinSim_AddCharacteristic(p, hr, "2A37", PELORIN_PROP_NOTIFY, 1), {0x00, 72});
    SetBytes(p, hr, PelorinSim_AddCharacteristic(p, hr, "2A38", PELORIN_PROP_READ, 0), {0x01});  // chest
    // No value is set for this write-only characteristic, so it keeps the empty one it was created
    // with.
    PelorinSim_AddCharacteristic(p, hr, "2A39", PELORIN_PROP_WRITE, 0);
    AddBattery(p, 87);
    // Device Information: plain text values that can be read but not subscribed to.
    const int info = PelorinSim_AddService(p, "180A");
    SetText(p, info, PelorinSim_AddCharacteristic(p, info, "2A29", PELORIN_PROP_READ, 0), "Pelorin Labs");
    SetText(p, info, PelorinSim_AddCharacteristic(p, info, "2A24", PELORIN_PROP_READ, 0), "HRM-1");
    SetText(p, info, PelorinSim_AddCharacteristic(p, info, "2A25", PELORIN_PROP_READ, 0), "0001-2024");
    SetText(p, info, PelorinSim_AddCharacteristic(p, info, "2A27", PELORIN_PROP_READ, 0), "rev B");
    SetText(p, info, PelorinSim_AddCharacteristic(p, info, "2A26", PELORIN_PROP_READ, 0), "1.4.2");
    SetText(p, info, PelorinSim_AddCharacteristic(p, info, "2A28", PELORIN_PROP_READ, 0), "1.4.2-demo");
}

// The measurement is a flags byte and a four-byte float, low byte first: 6E 01 00 is 0x16E, or
// 366, and FF is the exponent -1, giving 366 / 10 = 36.6.
void AddThermometer() {
    const std::string name = "Pelorin Thermometer";
    const int p = PelorinSim_AddPeripheral("C0FFEE000002", name.c_str(), -61, AdvertisingMs);
    AddGenericAccess(p, name, 0x0300);  // thermometer
    const int t = PelorinSim_AddService(p, "1809");
    // flags 0 (Celsius), IEEE-11073 32-bit float 36.6: mantissa 366, exponent -1
    SetBytes(p, t, PelorinSim_AddCharacteristic(p, t, "2A1C", PELORIN_PROP_INDICATE, 1),
             {0x00, 0x6E, 0x01, 0x00, 0xFF});
    SetBytes(p, t, PelorinSim_AddCharacteristic(p, t, "2A1D", PELORIN_PROP_READ, 0), {0x02});        // body
    SetBytes(p, t, PelorinSim_AddCharacteristic(p, t, "2A21", PELORIN_PROP_READ, 0), {0x05, 0x00});  // 5 s
    AddBattery(p, 64);
}

void AddEchoDevice() {
    const std::string name = "Pelorin Echo";
    const int p = PelorinSim_AddPeripheral("C0FFEE000003", name.c_str(), -47, AdvertisingMs);
    AddGenericAccess(p, name, 0x0000);
    const int s = PelorinSim_AddService(p, "5A1E0001-7C3D-4B8E-9F21-6D0C4E8A7B30");
    const int in = PelorinSim_AddCharacteristic(p, s, "5A1E0002-7C3D-4B8E-9F21-6D0C4E8A7B30",
                                                PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE, 0);
    const int out =
        PelorinSim_AddCharacteristic(p, s, "5A1E0003-7C3D-4B8E-9F21-6D0C4E8A7B30", PELORIN_PROP_NOTIFY, 1);
    // Comes after both add calls because it needs their indices and answers 0 unless both
    // characteristics exist. It records the notifying one as the echo target of the writable one.
    PelorinSim_SetEcho(p, s, in, s, out);
}

void AddBeacon() {
    // A null name leaves the name empty, and the device gets no services, so a host can meet a
    // nameless device with nothing to read.
    PelorinSim_AddPeripheral("C0FFEE000004", nullptr, -83, AdvertisingMs);
}

void AddLongNamedDevice() {
    // 70 UTF-16 units; a surrogate pair sits at units 62 and 63, across the
    // 63-unit cut of host records.
    std::string name = "Pelorin Environmental Sensor with a Very Long Advertised Name ";  // 62 units
    // Utf8ToText turns these four bytes into D83C DF21. A plain cut after 63 units would keep the
    // first half and lose the second.
    name += "\xF0\x9F\x8C\xA1";                                                           // U+1F321, 2 units
    name += " Kit 2";                                                                     // 6 units
    const int p = PelorinSim_AddPeripheral("C0FFEE000005", name.c_str(), -70, AdvertisingMs);
    AddGenericAccess(p, name, 0x0000);
    const int env = PelorinSim_AddService(p, "181A");
    // Hundredths of a degree, low byte first: 0x083A is 2106.
    SetBytes(p, env, PelorinSim_AddCharacteristic(p, env, "2A6E", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1),
             {0x3A, 0x08});  // 21.06 degrees
    // Hundredths of a percent, low byte first: 0x1388 is 5000.
    SetBytes(p, env, PelorinSim_AddCharacteristic(p, env, "2A6F", PELORIN_PROP_READ, 0),
             {0x88, 0x13});  // 50 %
}

}  // namespace

// The order of the calls sets the peripheral numbers: from an empty world the heart rate monitor
// is 0 and the long-named device 4. Insert new devices at the end to keep those numbers. Each
// control call locks the world separately, so the load is a series of steps, not one atomic
// change.
extern "C" void PELORIN_CALL PelorinSim_LoadDemoWorld(void) {
    PelorinSim_Reset();
    AddHeartRateMonitor();
    AddThermometer();
    AddEchoDevice();
    AddBeacon();
    AddLongNamedDevice();
}
