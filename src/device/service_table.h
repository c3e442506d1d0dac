// A device's service table: the services and characteristics that its last
// service discovery found, in the layout handed to the host, with an index
// from (service UUID, characteristic UUID) to ServChar, and the descriptor
// arrays handed out since (they live as long as the table).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "abi/host_array.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"

namespace pelorin {

class TServiceTable {
   public:
    TServiceTable() = default;
    TServiceTable(TServiceTable&&) noexcept = default;
    TServiceTable& operator=(TServiceTable&&) noexcept = default;

    // Fills this (empty) table from `services`, entry by entry in list order.
    // When the platform raises part-way (fetching a service's
    // characteristics), the error passes on and the table keeps what was
    // built: the entries not reached hold an empty name, a zero UUID and no
    // characteristics.
    void Build(const platform::TBluetoothGattServiceList& services);

    // Element 0 of the services, null when empty.
    TServicesList Data() const { return FServices.Data(); }

    // The ServChar of the first service entry with `sguid` that holds
    // `cguid`, at that service's first such characteristic (positions cut to
    // eight bits); ServCharNone when there is none. Constant time.
    uint16_t Find(const TGUID& sguid, const TGUID& cguid) const;

    // The descriptor array made for `serv_char` earlier: true and the array
    // (null for none), or false when none was made. Any thread.
    bool FindDescriptors(uint16_t serv_char, TDescriptorsList& list) const;
    // Makes the array of `descriptors` (their names and UUIDs) for
    // `serv_char`, unless another thread made one first; answers the array
    // kept. Any thread.
    TDescriptorsList KeepDescriptors(uint16_t serv_char,
                                     const platform::TBluetoothGattDescriptorList& descriptors) const;

   private:
    struct TKey {
        TGUID Service;
        TGUID Characteristic;
        friend bool operator==(const TKey& a, const TKey& b) {
            return std::memcmp(&a.Service, &b.Service, sizeof(TGUID)) == 0 &&
                   std::memcmp(&a.Characteristic, &b.Characteristic, sizeof(TGUID)) == 0;
        }
    };
    struct THashKey {
        size_t operator()(const TKey& key) const noexcept;
    };

    THostArray<TServiceListItem> FServices;
    std::vector<THostArray<TCharacteristicListItem>> FCharacteristics;
    std::unordered_map<TKey, uint16_t, THashKey> FIndex;

    // Filled on demand while the table is shared (hence mutable), under its
    // own lock; a pointer, so that the table stays movable.
    struct TDescriptorArrays {
        TMutex Mutex;
        std::unordered_map<uint16_t, THostArray<TDescriptorListItem>> Arrays GUARDED_BY(Mutex);
    };
    std::unique_ptr<TDescriptorArrays> FDescriptors = std::make_unique<TDescriptorArrays>();
};

}  // namespace pelorin
