#include "platform/winrt/winrt_advertising.h"

#include "pelorin64.h"
#include "platform/winrt/winrt_com.h"

namespace pelorin::platform::winrt {

namespace {

constexpr size_t MostSectionBytes = 254;  // a length octet counts the type octet too

bool Flag(HRESULT (STDMETHODCALLTYPE abi::IBluetoothLEAdvertisementReceivedEventArgs2::*get)(boolean*),
          abi::IBluetoothLEAdvertisementReceivedEventArgs2& args) {
    boolean value = 0;
    return SUCCEEDED((args.*get)(&value)) && value != 0;
}

}  // namespace

std::vector<uint8_t> LaidOutSections(abi::IBluetoothLEAdvertisement* advertisement) {
    std::vector<uint8_t> out;
    if (advertisement == nullptr) return out;
    TComPtr<abi::IVector<abi::IBluetoothLEAdvertisementDataSection*>> sections;
    if (FAILED(advertisement->get_DataSections(sections.Put())) || !sections) return out;
    UINT32 count = 0;
    if (FAILED(sections->get_Size(&count))) return out;
    for (UINT32 i = 0; i < count; ++i) {
        TComPtr<abi::IBluetoothLEAdvertisementDataSection> section;
        BYTE type = 0;
        TComPtr<abi::IBuffer> buffer;
        if (FAILED(sections->GetAt(i, section.Put())) || !section || FAILED(section->get_DataType(&type)) ||
            FAILED(section->get_Data(buffer.Put())))
            continue;
        TBytes bytes;
        try {
            bytes = BytesOf(buffer.Get());
        } catch (const EBluetoothError&) {
            continue;
        }
        if (bytes->size() > MostSectionBytes) continue;
        out.push_back(uint8_t(bytes->size() + 1));
        out.push_back(type);
        out.insert(out.end(), bytes->begin(), bytes->end());
    }
    return out;
}

bool ReadPacket(abi::IBluetoothLEAdvertisementReceivedEventArgs* args, TReceivedPacket& packet) {
    if (args == nullptr) return false;
    UINT64 address = 0;
    INT16 rssi = 0;
    if (FAILED(args->get_BluetoothAddress(&address)) || FAILED(args->get_RawSignalStrengthInDBm(&rssi)))
        return false;
    packet.Address = address & 0xFFFFFFFFFFFFull;
    packet.Rssi = rssi;
    TComPtr<abi::IBluetoothLEAdvertisement> advertisement;
    if (SUCCEEDED(args->get_Advertisement(advertisement.Put())) && advertisement) {
        THString local_name;
        if (SUCCEEDED(advertisement->get_LocalName(local_name.Put()))) packet.Name = TextOf(local_name.Get());
        packet.Data = LaidOutSections(advertisement.Get());
        const uint8_t* name = nullptr;
        uint64_t length = 0;
        int complete = 0;
        packet.NameShortened =
            PelorinAdLocalName(packet.Data.data(), packet.Data.size(), &name, &length, &complete) &&
            complete == 0;
    }
    using T = abi::BluetoothLEAdvertisementType;
    auto type = T::ConnectableUndirected;
    const bool typed = SUCCEEDED(args->get_AdvertisementType(&type));
    packet.Extended = typed && type == T::Extended;
    if (auto args2 = TComPtr<abi::IBluetoothLEAdvertisementReceivedEventArgs>::Share(args)
                         .As<abi::IBluetoothLEAdvertisementReceivedEventArgs2>()) {
        using A = abi::IBluetoothLEAdvertisementReceivedEventArgs2;
        packet.Connectable = Flag(&A::get_IsConnectable, *args2.Get());
        packet.Scannable = Flag(&A::get_IsScannable, *args2.Get());
        packet.ScanResponse = Flag(&A::get_IsScanResponse, *args2.Get());
        TComPtr<abi::IReference<INT16>> power;
        INT16 dbm = 0;
        if (SUCCEEDED(args2->get_TransmitPowerLevelInDBm(power.Put())) && power &&
            SUCCEEDED(power->get_Value(&dbm)))
            packet.TxPower = dbm;
        return true;
    }
    packet.Connectable = typed && (type == T::ConnectableUndirected || type == T::ConnectableDirected);
    packet.Scannable = typed && (type == T::ConnectableUndirected || type == T::ScannableUndirected);
    packet.ScanResponse = typed && type == T::ScanResponse;
    int8_t dbm = 0;
    if (PelorinAdTxPower(packet.Data.data(), packet.Data.size(), &dbm)) packet.TxPower = dbm;
    return true;
}

std::shared_ptr<const TScanResponse> Combine(const TReceivedPacket* advertisement,
                                             const TReceivedPacket* scan_response) {
    auto made = std::make_shared<TScanResponse>();
    auto data = std::make_shared<std::vector<uint8_t>>();
    if (advertisement != nullptr) *data = advertisement->Data;
    made->ScanResponseAt = data->size();
    if (scan_response != nullptr) {
        data->insert(data->end(), scan_response->Data.begin(), scan_response->Data.end());
        made->HasScanResponse = advertisement == nullptr || !scan_response->Data.empty();
    }
    const TReceivedPacket& first = advertisement != nullptr ? *advertisement : *scan_response;
    made->Connectable = first.Connectable;
    made->TxPower = first.TxPower;
    if (made->TxPower == TScanResponse::NoTxPower && scan_response != nullptr)
        made->TxPower = scan_response->TxPower;
    made->Extended = (advertisement != nullptr && advertisement->Extended) ||
                     (scan_response != nullptr && scan_response->Extended);
    made->Data = std::move(data);
    return made;
}

}  // namespace pelorin::platform::winrt
