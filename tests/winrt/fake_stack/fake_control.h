/*
 * The control functions of FakeBle.dll (fake_ble.cpp): a test scripts the
 * fake stack's world through them, from its own threads. FakeBle_Reset
 * replaces the scripted world with an empty one (an adapter, no device).
 * Peripherals, services and characteristics are numbered from 0 in the order
 * they were added.
 */
#ifndef PELORIN_FAKE_CONTROL_H
#define PELORIN_FAKE_CONTROL_H

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELORIN_FAKE_IMPORT __declspec(dllimport)

PELORIN_FAKE_IMPORT void FakeBle_Reset(void);
PELORIN_FAKE_IMPORT void FakeBle_SetAdapterPresent(int present);
/* Advertises at once when a watcher runs, and at each watcher's start. */
PELORIN_FAKE_IMPORT int FakeBle_AddPeripheral(uint64_t address, const char16_t* name, int rssi);
PELORIN_FAKE_IMPORT void FakeBle_SetName(int peripheral, const char16_t* name);
/* 1 when a watcher ran to receive it. */
PELORIN_FAKE_IMPORT int FakeBle_Advertise(int peripheral);
/* 0: the peripheral stays known to the system (BluetoothLEDevice finds it)
 * but no watcher hears it; 1: it advertises again from the next start. */
PELORIN_FAKE_IMPORT void FakeBle_SetAdvertising(int peripheral, int advertising);
PELORIN_FAKE_IMPORT int FakeBle_AddService(int peripheral, const GUID* uuid);
/* `properties`: GattCharacteristicProperties bits. */
PELORIN_FAKE_IMPORT int FakeBle_AddCharacteristic(int peripheral, int service, const GUID* uuid,
                                                  uint32_t properties, int has_cccd);
PELORIN_FAKE_IMPORT void FakeBle_SetValue(int peripheral, int service, int characteristic,
                                          const uint8_t* bytes, uint32_t size);
PELORIN_FAKE_IMPORT uint32_t FakeBle_GetValue(int peripheral, int service, int characteristic, uint8_t* out,
                                              uint32_t capacity);
/* 1 when the characteristic is subscribed (the value was sent). */
PELORIN_FAKE_IMPORT int FakeBle_Notify(int peripheral, int service, int characteristic, const uint8_t* bytes,
                                       uint32_t size);
PELORIN_FAKE_IMPORT int FakeBle_Writes(int peripheral, int service, int characteristic, int with_response);
/* The value's length of the characteristic's write `index`, in the order
 * the writes came (its first `capacity` bytes copied to `out`), or -1. */
PELORIN_FAKE_IMPORT int FakeBle_Written(int peripheral, int service, int characteristic, int index,
                                        uint8_t* out, uint32_t capacity);
PELORIN_FAKE_IMPORT int FakeBle_IsSubscribed(int peripheral, int service, int characteristic);
/* The value handlers registered on the characteristic now. */
PELORIN_FAKE_IMPORT int FakeBle_Registrations(int peripheral, int service, int characteristic);
/* GATT services handed out by service discoveries (of every world) and not
 * closed since. */
PELORIN_FAKE_IMPORT int FakeBle_OpenServices(void);
/* While `hold` is set, service discoveries complete only once it is
 * cleared again (or when canceled); FakeBle_Reset clears it. The
 * discoveries held now. */
PELORIN_FAKE_IMPORT void FakeBle_HoldDiscoveries(int hold);
PELORIN_FAKE_IMPORT int FakeBle_HeldDiscoveries(void);
PELORIN_FAKE_IMPORT void FakeBle_DropLink(int peripheral);
PELORIN_FAKE_IMPORT void FakeBle_RestoreLink(int peripheral);
/* 0 unreachable, 1 the next read fails, 2 the next write fails, 3 the next
 * subscription is refused. */
PELORIN_FAKE_IMPORT int FakeBle_FailNext(int peripheral, int failure);
PELORIN_FAKE_IMPORT int FakeBle_WaitIdle(uint32_t deadline_ms);
/* What the stack answers less of, as older systems do (bits, 0 after
 * FakeBle_Reset): received events without their second interface (before
 * Windows 10 2004), no scan responses to scannable advertisements, GATT
 * characteristics without IGattCharacteristic3, descriptors without
 * IGattDescriptor2, devices without IBluetoothLEDevice4 (no GATT session).
 * And what Windows does and the fake otherwise does not: new characteristic
 * objects for the same attributes at each discovery. */
#define FAKEBLE_NO_RECEIVED_ARGS2 1u
#define FAKEBLE_WITHHOLD_SCAN_RESPONSES 2u
#define FAKEBLE_NO_CHARACTERISTIC3 4u
#define FAKEBLE_NO_DESCRIPTOR2 8u
#define FAKEBLE_NO_DEVICE4 16u
#define FAKEBLE_FRESH_OBJECTS 32u
PELORIN_FAKE_IMPORT void FakeBle_SetQuirks(uint32_t quirks);
/* The AD structures of the peripheral's next advertisements and scan
 * responses, at most 1650 bytes each (without them: made from its services
 * and name). A longer one than 31 bytes makes an extended advertisement. */
PELORIN_FAKE_IMPORT int FakeBle_SetAdvertisementData(int peripheral, const uint8_t* advertisement,
                                                     uint32_t advertisement_size,
                                                     const uint8_t* scan_response,
                                                     uint32_t scan_response_size);
/* One packet now carrying exactly `data`: a scan response, or an
 * advertisement that no scan response follows; 1 when a watcher ran. */
PELORIN_FAKE_IMPORT int FakeBle_AdvertiseData(int peripheral, const uint8_t* data, uint32_t size,
                                              int scan_response);
/* The MaxPduSize of the peripheral's GATT sessions (23 to 517; 23 at first). */
PELORIN_FAKE_IMPORT int FakeBle_SetMTU(int peripheral, uint32_t mtu);
/* A descriptor after the characteristic's others (its configuration
 * descriptor first, when it has one): its position, or -1. */
PELORIN_FAKE_IMPORT int FakeBle_AddDescriptor(int peripheral, int service, int characteristic,
                                              const GUID* uuid, const uint8_t* value, uint32_t size);
/* The value's length (its first `capacity` bytes copied to `out`), or -1. */
PELORIN_FAKE_IMPORT int FakeBle_GetDescriptorValue(int peripheral, int service, int characteristic,
                                                   int position, uint8_t* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
