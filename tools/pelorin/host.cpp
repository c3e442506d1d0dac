#include "host.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "format.h"
#include "sim_faults.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {

THost* HostOf(void* ref) {
    return static_cast<THost*>(ref);
}

TEvent MakeEvent(TEventKind kind) {
    TEvent e;
    e.kind = kind;
    e.at = TClock::now();
    return e;
}

TFoundDevice CopyDevice(const TUE_dev_rec& d) {
    return {d.DevRef, d.ID, d.RSSI, UEstringToUtf8(d.name)};
}

std::vector<TServiceInfo> CopyServices(TServicesList sl) {
    std::vector<TServiceInfo> services;
    const int64_t n = PelorinArrayCount(sl);
    for (int64_t s = 0; s < n; ++s) {
        TServiceInfo info{UEstringToUtf8(sl[s].ServiceName), sl[s].servUUID, {}};
        const TCharacteristicsList cl = sl[s].Characteristics;
        const int64_t m = PelorinArrayCount(cl);
        for (int64_t c = 0; c < m; ++c)
            info.characteristics.push_back({PELORIN_SERVCHAR(s, c), cl[c].Descriptor,
                                            UEstringToUtf8(cl[c].CharacteristicName), cl[c].CharGUID,
                                            std::nullopt});
        services.push_back(std::move(info));
    }
    return services;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool Matches(const TFoundDevice& d, const std::string& query) {
    if (auto id = ParseAddress(query); id && *id == d.id) return true;
    return !query.empty() && Lower(d.name).find(Lower(query)) != std::string::npos;
}

}  // namespace

THost::THost(const TLibrary& library, const std::vector<std::string>& sim_faults,
             const std::filesystem::path& world)
    : FApi(library.Api()) {
    if (!world.empty()) {
        if (!FApi.IsVirtualRadio())
            throw TToolError(TExit::Usage, "--world needs the virtual radio library (Pelorin64Sim)");
        if (FApi.PelorinSim_LoadWorldFile(world.string().c_str()) != 0)
            throw TToolError(TExit::Usage, FApi.PelorinSim_LastError());
    } else if (FApi.IsVirtualRadio()) {
        FApi.PelorinSim_LoadDemoWorld();
    }
    StageSimFaults(FApi, sim_faults);
    FManager = FApi.BLEmanager_create();
    if (!FManager) throw TToolError(TExit::NoAdapter, "no Bluetooth adapter (is the radio switched on?)");
    FApi.BLEmanager_AssignOnNewDeviceFound(FManager, &THost::OnNewDevice);
    FApi.BLEmanager_AssignOnDiscoveryEnd(FManager, &THost::OnDiscoveryEnd);
}

THost::~THost() {
    Disconnect();
    // After this no callback reaches the host, so the queue may go.
    FApi.BLEmanager_free(FManager);
}

void THost::StartScan(bool background, uint32_t timeout_ms, const std::string& filter, bool advertisements) {
    auto units = Utf8ToUEstring(filter);
    if (!units) throw TToolError(TExit::Usage, "the filter must be UTF-8 text of at most 128 units");
    if (advertisements && FApi.BLEmanager_AssignOnAdvertisement == nullptr)
        throw TToolError(TExit::NotSupported, "this library does not report advertisements");
    if (FApi.BLEmanager_AssignOnAdvertisement != nullptr)
        FApi.BLEmanager_AssignOnAdvertisement(FManager, advertisements ? &THost::OnAdvertisement : nullptr);
    FDevice = nullptr;  // a start ends the handles of the previous run
    FServices.clear();
    const auto start =
        background ? FApi.BLEmanager_StartDiscoveryInBackground : FApi.BLEmanager_StartDiscoveryLive;
    if (!start(FManager, this, timeout_ms, units->data()))
        throw TToolError(TExit::NoAdapter, "the radio could not start a scan (no adapter?)");
}

void THost::StopScan() {
    FApi.BLEmanager_StopDiscovery(FManager);
}

std::optional<TEvent> THost::Next(TClock::time_point until) {
    if (!FBacklog.empty()) {
        TEvent e = std::move(FBacklog.front());
        FBacklog.pop_front();
        return e;
    }
    auto e = FQueue.PopUntil(until);
    if (e && e->kind == TEventKind::Disconnected) FLinkUp = false;
    if (e && e->kind == TEventKind::Connected) FLinkUp = true;
    return e;
}

TEvent THost::Await(TEventKind kind, TClock::time_point until, const std::string& what) {
    for (auto it = FBacklog.begin(); it != FBacklog.end(); ++it) {
        if (it->kind != kind) continue;
        TEvent e = std::move(*it);
        FBacklog.erase(it);
        return e;
    }
    while (auto e = FQueue.PopUntil(until)) {
        if (e->kind == kind) return std::move(*e);
        if (e->kind == TEventKind::Connected) {
            FLinkUp = true;
        } else if (e->kind == TEventKind::Disconnected) {
            FLinkUp = false;
            throw TToolError(TExit::Failed, "the link went down while waiting for " + what);
        } else {
            FBacklog.push_back(std::move(*e));
        }
    }
    throw TToolError(TExit::Failed, "no answer to " + what + " in time");
}

TFoundDevice THost::FindDevice(const std::string& query, uint32_t scan_timeout_ms) {
    StartScan(false, scan_timeout_ms, "");
    std::vector<TFoundDevice> seen;
    const auto until = TClock::now() + std::chrono::milliseconds(scan_timeout_ms) + AnswerDeadline;
    std::optional<TFoundDevice> found;
    while (auto e = Next(until)) {
        if (e->kind == TEventKind::DiscoveryEnd) break;
        if (e->kind != TEventKind::DeviceFound || found) continue;
        const TFoundDevice& d = e->devices.front();
        seen.push_back(d);
        if (Matches(d, query)) {
            found = d;
            StopScan();  // its end event follows in the queue
        }
    }
    if (found) return *found;
    std::string message =
        "no device matches \"" + query + "\" in a scan of " + SecondsText(scan_timeout_ms / 1000.0) + "; ";
    if (seen.empty()) message += "none was found";
    if (!seen.empty()) message += "found:";
    for (const auto& d : seen) message += "\n  " + AddressText(d.id) + "  " + Cut(d.name, 58);
    throw TToolError(TExit::DeviceNotFound, message);
}

const std::vector<TServiceInfo>& THost::Connect(const TFoundDevice& device) {
    TSharedBLEdevice* h = device.handle;
    FApi.BLEdevice_AssignOnConnect(h, &THost::OnConnect);
    FApi.BLEdevice_AssignOnDisconnect(h, &THost::OnDisconnect);
    FApi.BLEdevice_AssignOnServicesDiscovered(h, &THost::OnServices);
    FApi.BLEdevice_AssignOnRead(h, &THost::OnRead);
    FApi.BLEdevice_AssignOnNotify(h, &THost::OnNotify);
    FApi.BLEdevice_AssignOnWrite(h, &THost::OnWrite);
    FApi.BLEdevice_AssignOnSubscribe(h, &THost::OnSubscribe);
    FApi.BLEdevice_AssignOnUnsubscribe(h, &THost::OnUnsubscribe);
    if (FApi.HasDescriptors()) {
        FApi.BLEdevice_AssignOnDescriptorRead(h, &THost::OnDescriptorRead);
        FApi.BLEdevice_AssignOnDescriptorWrite(h, &THost::OnDescriptorWrite);
    }
    const std::string who = "\"" + device.name + "\" (" + AddressText(device.id) + ")";
    if (!FApi.BLEdevice_Connect(h, this)) throw TToolError(TExit::ConnectFailed, "cannot reach " + who);
    FDevice = h;
    FLinkUp = true;
    // The service table is reported inside BLEdevice_Connect, so it is queued
    // by now; the short grace only serves a library that reports it late.
    try {
        FServices =
            Await(TEventKind::Services, TClock::now() + std::chrono::milliseconds(500), "the service table")
                .services;
    } catch (const TToolError&) {
        Disconnect();
        throw TToolError(TExit::ConnectFailed, who + " showed no services");
    }
    return FServices;
}

bool THost::Disconnect() {
    TSharedBLEdevice* h = std::exchange(FDevice, nullptr);
    FBacklog.clear();
    if (!h || !FLinkUp) return true;
    FApi.BLEdevice_Disconnect(h);
    // The radio reports the link down on its own thread; what else the device
    // still sends meanwhile no longer matters.
    const auto until = TClock::now() + std::chrono::seconds(2);
    while (auto e = FQueue.PopUntil(until)) {
        if (e->kind == TEventKind::Disconnected) {
            FLinkUp = false;
            return true;
        }
    }
    return false;
}

bool THost::IsConnected() const {
    return FDevice && FApi.BLEdevice_IsConnected(FDevice) == 1;
}

const TCharInfo& THost::Characteristic(uint16_t serv_char, uint64_t needed, const char* what) const {
    const size_t s = serv_char >> 8, c = serv_char & 0xFF;
    if (serv_char == PELORIN_SERVCHAR_NONE || s >= FServices.size() ||
        c >= FServices[s].characteristics.size())
        throw TToolError(
            TExit::NoSuchChar,
            ServCharText(serv_char) + " names no characteristic of this device (see 'pelorin explore')");
    const TCharInfo& info = FServices[s].characteristics[c];
    if (needed && !(info.properties & needed))
        throw TToolError(TExit::NotSupported, ServCharText(serv_char) + " (" +
                                                  (info.name.empty() ? UuidText(info.uuid) : info.name) +
                                                  ") cannot " + what +
                                                  "; it can: " + PropertiesText(info.properties));
    return info;
}

bool THost::LoadDescriptors(bool read_values) {
    if (!FApi.HasDescriptors() || !FDevice) return false;
    for (auto& service : FServices)
        for (auto& c : service.characteristics) {
            const TDescriptorsList list = FApi.BLEdevice_GetDescriptors(FDevice, c.serv_char);
            std::vector<TDescriptorInfo> descriptors;
            const int64_t n = PelorinArrayCount(list);
            for (int64_t i = 0; i < n; ++i)
                descriptors.push_back(
                    {uint64_t(i), UEstringToUtf8(list[i].DescriptorName), list[i].DescGUID, {}});
            if (read_values)
                for (auto& d : descriptors) {
                    try {
                        d.value = ReadDescriptor(c.serv_char, d.index);
                    } catch (const TToolError&) {
                        // listed without a value
                    }
                }
            c.descriptors = std::move(descriptors);
        }
    return true;
}

std::vector<uint8_t> THost::ReadDescriptor(uint16_t serv_char, uint64_t index) {
    const std::string what =
        "the read of descriptor " + std::to_string(index) + " of " + ServCharText(serv_char);
    if (!FApi.HasDescriptors() || !FApi.BLEdevice_ReadDescriptor(FDevice, serv_char, index))
        throw TToolError(TExit::Failed, "the library refused " + what);
    // Answers come one by one: the tool waits for each before it asks again,
    // so the next descriptor answer is this one's.
    TEvent e = Await(TEventKind::DescriptorRead, TClock::now() + AnswerDeadline, what);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
    return std::move(e.value);
}

std::vector<uint8_t> THost::Read(uint16_t serv_char) {
    Characteristic(serv_char, PELORIN_PROP_READ, "be read");
    const std::string what = "the read of " + ServCharText(serv_char);
    if (!FApi.BLEdevice_Read(FDevice, serv_char))
        throw TToolError(TExit::Failed, "the library refused " + what);
    TEvent e = Await(TEventKind::Read, TClock::now() + AnswerDeadline, what);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
    // The library takes the device's next value as the read's answer, even
    // one of another characteristic that happened to notify meanwhile.
    if (e.serv_char != serv_char)
        throw TToolError(TExit::Failed, what + " was answered by a value of " + ServCharText(e.serv_char));
    return std::move(e.value);
}

void THost::Write(uint16_t serv_char, const std::vector<uint8_t>& bytes) {
    Characteristic(serv_char, PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE, "be written");
    const std::string what = "the write to " + ServCharText(serv_char);
    if (!FApi.BLEdevice_Write(FDevice, serv_char, bytes.data(), bytes.size()))
        throw TToolError(TExit::Failed, "the library refused " + what);
    TEvent e = Await(TEventKind::Write, TClock::now() + AnswerDeadline, what);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
}

void THost::Subscribe(uint16_t serv_char) {
    Characteristic(serv_char, PELORIN_PROP_NOTIFY | PELORIN_PROP_INDICATE, "notify or indicate");
    const std::string what = "the subscription to " + ServCharText(serv_char);
    const bool accepted = FApi.BLEdevice_Subscribe(FDevice, serv_char) == 1;
    // The answer is reported inside BLEdevice_Subscribe, so it is queued by now.
    std::optional<TEvent> answer;
    try {
        answer = Await(TEventKind::Subscribe, TClock::now() + std::chrono::milliseconds(500), what);
    } catch (const TToolError&) {
        if (accepted) throw;
    }
    if (answer && answer->status != 0)
        throw TToolError(TExit::SubscribeRefused,
                         "the device refused " + what + " (status " + std::to_string(answer->status) + ")");
    if (!accepted) throw TToolError(TExit::Failed, "the library refused " + what);
}

void THost::Unsubscribe(uint16_t serv_char) {
    const std::string what = "the unsubscription from " + ServCharText(serv_char);
    if (!FApi.BLEdevice_Unsubscribe(FDevice, serv_char))
        throw TToolError(TExit::Failed, "the library refused " + what);
    TEvent e = Await(TEventKind::Unsubscribe, TClock::now() + std::chrono::milliseconds(500), what);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
}

// ---- callbacks: copy and queue, nothing else ----

void PELORIN_CALL THost::OnNewDevice(void* ref, PUE_dev_rec d) {
    TEvent e = MakeEvent(TEventKind::DeviceFound);
    e.devices.push_back(CopyDevice(*d));
    HostOf(ref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnDiscoveryEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    TEvent e = MakeEvent(TEventKind::DiscoveryEnd);
    for (uint64_t i = 0; d && i < count; ++i) e.devices.push_back(CopyDevice(d[i]));
    HostOf(ref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnAdvertisement(void* ref, PUE_dev_rec d, PUE_adv_rec adv) {
    TEvent e = MakeEvent(TEventKind::Advertisement);
    e.devices.push_back(CopyDevice(*d));
    if (adv->Data != nullptr) e.value.assign(adv->Data, adv->Data + adv->Count);
    e.scan_response_at = adv->ScanResponseAt;
    e.tx_power = adv->TxPower;
    e.adv_flags = adv->Flags;
    HostOf(ref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnConnect(void* devref) {
    HostOf(devref)->Push(MakeEvent(TEventKind::Connected));
}

void PELORIN_CALL THost::OnDisconnect(void* devref) {
    HostOf(devref)->Push(MakeEvent(TEventKind::Disconnected));
}

void PELORIN_CALL THost::OnServices(void* devref, TServicesList sl) {
    TEvent e = MakeEvent(TEventKind::Services);
    e.services = CopyServices(sl);
    HostOf(devref)->Push(std::move(e));
}

namespace {
TEvent ValueEvent(TEventKind kind, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt) {
    TEvent e = MakeEvent(kind);
    e.serv_char = sc;
    e.status = st;
    if (val) e.value.assign(val, val + cnt);
    return e;
}
}  // namespace

void PELORIN_CALL THost::OnRead(void* devref, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt) {
    HostOf(devref)->Push(ValueEvent(TEventKind::Read, sc, st, val, cnt));
}

void PELORIN_CALL THost::OnNotify(void* devref, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt) {
    HostOf(devref)->Push(ValueEvent(TEventKind::Notify, sc, st, val, cnt));
}

void PELORIN_CALL THost::OnWrite(void* devref, uint16_t sc, uint8_t st) {
    HostOf(devref)->Push(ValueEvent(TEventKind::Write, sc, st, nullptr, 0));
}

void PELORIN_CALL THost::OnSubscribe(void* devref, uint16_t sc, uint8_t st) {
    HostOf(devref)->Push(ValueEvent(TEventKind::Subscribe, sc, st, nullptr, 0));
}

void PELORIN_CALL THost::OnUnsubscribe(void* devref, uint16_t sc, uint8_t st) {
    HostOf(devref)->Push(ValueEvent(TEventKind::Unsubscribe, sc, st, nullptr, 0));
}

void PELORIN_CALL THost::OnDescriptorRead(void* devref, uint16_t sc, uint64_t index, uint8_t st,
                                          const uint8_t* val, uint64_t cnt) {
    TEvent e = ValueEvent(TEventKind::DescriptorRead, sc, st, val, cnt);
    e.index = index;
    HostOf(devref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnDescriptorWrite(void* devref, uint16_t sc, uint64_t index, uint8_t st) {
    TEvent e = ValueEvent(TEventKind::DescriptorWrite, sc, st, nullptr, 0);
    e.index = index;
    HostOf(devref)->Push(std::move(e));
}

}  // namespace pelorin::tool
