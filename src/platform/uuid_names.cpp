/*
 * Maps a UUID to its assigned name, but only when rebuilding it from its low 16 bits gives the
 * same UUID back.
 */
#include "platform/uuid_names.h"

#include "platform/uuid_name_table.h"

namespace pelorin::platform {

TText StandardUUIDName(const TBluetoothUUID& uuid) {
    if (uuid.D1 > 0xFFFF) return {};
    const auto number = uint16_t(uuid.D1);
    if (!(uuid == BluetoothUUID16(number))) return {};
    const std::string_view name = assigned::AssignedUUIDName(number);
    return TText(name.begin(), name.end());  // ASCII: one unit per character
}

}  // namespace pelorin::platform
