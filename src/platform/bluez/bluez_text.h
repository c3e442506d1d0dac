// Text and identifiers as BlueZ gives them, turned into the platform's forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bluetooth_le.h"
#include "platform/platform_text.h"  // Utf8ToText, ParseUUID

namespace pelorin::platform::bluez {

// "AA:BB:CC:DD:EE:FF" (either case) to "AABBCCDDEEFF"; nothing for any other
// text.
std::optional<std::string> AddressToIdentifier(std::string_view address);

// The identifier from an object path ending in "dev_AA_BB_CC_DD_EE_FF".
std::optional<std::string> PathToIdentifier(std::string_view path);

// Whether `path` is an object path under `parent` (never under an empty one).
bool IsChildPath(std::string_view path, std::string_view parent);

// The handle in the last path element ("…/service000a", "…/char001c",
// "…/desc001e"): the hexadecimal digits after the element's name, or nothing.
std::optional<uint32_t> PathHandle(std::string_view path);

// The UUID as BlueZ writes it: "0000180d-0000-1000-8000-00805f9b34fb".
std::string UUIDText(const TBluetoothUUID& uuid);

// An error BlueZ answered as a failure reason: "name: message", with the
// Attribute Protocol error that BlueZ's name stands for (NotPermitted: 2 for
// a read, 3 for a write, 5 when the message asks for pairing;
// NotAuthorized 8; NotSupported 6; InvalidOffset 7; InvalidValueLength 13;
// Failed's "ATT error: 0x.." as it stands); 0 for the others.
TFailureReason BluezFailure(const std::string& name, const std::string& message, bool write);

}  // namespace pelorin::platform::bluez
