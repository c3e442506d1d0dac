#include "device/service_table.h"

#include <algorithm>

#include "abi/records.h"

namespace pelorin {

namespace {

const platform::TText NonameService = u"<noname service>";

// True when nothing is left of `name` after trimming every unit at or below
// U+0020 from both ends.
bool IsBlank(const platform::TText& name) {
    // An empty name counts as blank too, since all_of holds on an empty range.
    return std::all_of(name.begin(), name.end(), [](char16_t u) { return u <= u' '; });
}

uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace

size_t TServiceTable::THashKey::operator()(const TKey& key) const noexcept {
    uint64_t w[4];
    // A TGUID is 16 bytes, so each copy fills two of the four words.
    std::memcpy(&w[0], &key.Service, sizeof(TGUID));
    std::memcpy(&w[2], &key.Characteristic, sizeof(TGUID));
    uint64_t h = Mix(w[0]);
    // Chaining each word through the previous hash makes order count: swapping the service and
    // characteristic UUIDs normally gives another hash.
    for (int i = 1; i < 4; ++i) h = Mix(h ^ w[i]);
    return size_t(h);
}

void TServiceTable::Build(const platform::TBluetoothGattServiceList& services) {
    const size_t n = services.size();
    FServices = THostArray<TServiceListItem>(n);
    FCharacteristics.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const std::shared_ptr<platform::TBluetoothGattService> service = services[i];
        TServiceListItem& entry = FServices[i];

        const platform::TText name = service->UUIDName();
        ToUEstring(IsBlank(name) ? NonameService : name, entry.ServiceName);
        entry.servUUID = ToTGUID(service->UUID());

        const auto characteristics = service->Characteristics();  // may fetch, block and raise
        const size_t m = characteristics ? characteristics->size() : 0;
        FCharacteristics[i] = THostArray<TCharacteristicListItem>(m);
        // The entry only points into FCharacteristics[i], so that array must live as long as the
        // host may read the entry.
        entry.Characteristics = FCharacteristics[i].Data();
        for (size_t j = 0; j < m; ++j) {
            const platform::TBluetoothGattCharacteristic& c = *(*characteristics)[j];
            TCharacteristicListItem& item = FCharacteristics[i][j];
            item.Descriptor = uint64_t(c.Properties());
            ToUEstring(c.UUIDName(), item.CharacteristicName);
            // The index value packs both positions: service 2, characteristic 5 is stored as
            // 0x0205, which is 517.
            item.CharGUID = ToTGUID(c.UUID());
            // First match wins: a later duplicate pair keeps the position of
            // the first.
            FIndex.try_emplace(TKey{entry.servUUID, item.CharGUID}, ServCharOf(i, j));
        }
    }
}

uint16_t TServiceTable::Find(const TGUID& sguid, const TGUID& cguid) const {
    if (FIndex.empty()) return ServCharNone;
    const auto it = FIndex.find(TKey{sguid, cguid});
    return it == FIndex.end() ? ServCharNone : it->second;
}

bool TServiceTable::FindDescriptors(uint16_t serv_char, TDescriptorsList& list) const {
    TLock lock(FDescriptors->Mutex);
    const auto it = FDescriptors->Arrays.find(serv_char);
    if (it == FDescriptors->Arrays.end()) return false;
    list = it->second.Data();
    return true;
}

TDescriptorsList TServiceTable::KeepDescriptors(
    uint16_t serv_char, const platform::TBluetoothGattDescriptorList& descriptors) const {
    // Built before the lock: a name lookup is no work for under it.
    THostArray<TDescriptorListItem> made(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        ToUEstring(descriptors[i]->UUIDName(), made[i].DescriptorName);
        made[i].DescGUID = ToTGUID(descriptors[i]->UUID());
    }
    TLock lock(FDescriptors->Mutex);
    // A list made first by another thread stays: the host may hold it.
    return FDescriptors->Arrays.try_emplace(serv_char, std::move(made)).first->second.Data();
}

}  // namespace pelorin
