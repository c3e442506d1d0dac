// FakeBle.dll: a Windows Bluetooth LE stack of our own for the tests under
// Wine. It exports DllGetActivationFactory for the runtime classes that the
// back end activates (BluetoothAdapter, BluetoothLEAdvertisementWatcher,
// BluetoothLEDevice, GattSession); a test registers it under their real names in its own
// Wine prefix (the key ActivatableClassId\<class> under HKLM's
// Software\Microsoft\WindowsRuntime, value DllPath), where Wine's
// RoGetActivationFactory loads it.
//
// The worlds: one adapter (LE, central role) and the devices of one of two
// worlds, each advertised once, in the world's order, per watcher start.
// The sensor world (the default): a heart-rate sensor "Heart" at
// 00:11:22:AA:BB:CC (RSSI -57) and a nameless beacon at 00:00:DE:AD:BE:EF
// (RSSI -70); the sensor has the Heart Rate service (0x180D) with its
// measurement (0x2A37, read and notify: after each subscription it notifies
// 100..104 as 4 bytes, little-endian) and the Battery service (0x180F) with
// the level (0x2A19, read and write, first 0x5A). The host world: the one
// the C host suite's external road expects (tests/host/host_world.h, as
// tests/bluez/host_suite_on_mock.cpp builds it on the mocked BlueZ).
//
// Scripted through the environment variable PELORIN_FAKE_BLE, a list of
// words: "host-world" (the host world), "no-adapter" (GetDefaultAsync
// completes with no adapter), "watcher-aborts" (after its advertisements the
// watcher stops by itself with RadioNotAvailable), "read-fails" (every read
// is answered with the protocol error Read Not Permitted, 0x02). A write of
// the single byte 0xDD to the sensor's battery level takes its link down.
//
// What it plays of Windows, as the back end has to take it (unconfirmed on
// a real machine): each packet on the air is its own Received event; a
// legacy advertisement is connectable and scannable and, under active
// scanning, its scan response (possibly empty) follows as a second event of
// type ScanResponse; an advertisement longer than 31 bytes is an extended
// one (type Extended, connectable, not scannable), received only by a
// watcher that allows extended advertisements. An event's DataSections are
// the packet's AD structures in order, flags included, parsed up to the
// first malformed one (a length of 0 or past the end); LocalName is the
// packet's complete or else shortened name; TransmitPowerLevelInDBm is its
// Tx Power Level structure, or null. A device's GATT session has MaxPduSize
// equal to the ATT MTU the link reached (23 until FakeBle_SetMTU) and raises
// MaxPduSizeChanged when it changes. A characteristic's descriptors are its
// configuration descriptor (when it has one: its value is the subscription,
// 01 00, 02 00 or 00 00) and then those added, in handle order. Quirks
// (FakeBle_SetQuirks) take away the interfaces older systems lack.
//
// Threads: completions run inside put_Completed, on the caller's thread
// (the case a real stack has when the operation is already done); the
// watcher raises Received and Stopped on a thread of its own, connection
// changes, MaxPduSize changes and notified values come from threads of their
// own.
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fake_stubs.h"
#include "pelorin64.h"
#include "platform/winrt/winrt_com.h"

namespace pelorin::tests::fake_ble {
// The fake's BluetoothDeviceId (an opaque object to the back end): the
// address it names.
struct IFakeDeviceId : platform::winrt::abi::IInspectable {
    virtual UINT64 STDMETHODCALLTYPE Address() = 0;
};
}  // namespace pelorin::tests::fake_ble

namespace pelorin::platform::winrt::abi {
template <>
struct TInterfaceId<pelorin::tests::fake_ble::IFakeDeviceId> {
    static constexpr const char* Name = "FakeBle.IDeviceId";
    static constexpr GUID Value = GuidFromText("5e1f0d2c-7a43-4b8e-9c61-2f0a4d3b8e17");
};
}  // namespace pelorin::platform::winrt::abi

namespace pelorin::tests::fake_ble {

namespace {

using platform::winrt::MakeBuffer;
using platform::winrt::TComObject;
using platform::winrt::TComPtr;
using platform::winrt::THString;

// Older systems and stacks that answer less, as FakeBle_SetQuirks sets them
// (fake_control.h); none after FakeBle_Reset.
std::atomic<uint32_t>& Quirks() {
    static auto* quirks = new std::atomic<uint32_t>(0);
    return *quirks;
}
bool HasQuirk(uint32_t quirk) {
    return (Quirks().load() & quirk) != 0;
}
constexpr uint32_t NoReceivedArgs2 = 1, WithholdScanResponses = 2, NoCharacteristic3 = 4, NoDescriptor2 = 8,
                   NoDevice4 = 16, FreshObjects = 32;

// QueryInterface of a class whose base `TBase` answers I unless `quirk` is on.
#define PELORIN_FAKE_WITHOUT(quirk, I)                                              \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {  \
        if (object != nullptr && HasQuirk(quirk) && IsEqualGUID(iid, IidOf<I>())) { \
            *object = nullptr;                                                      \
            return E_NOINTERFACE;                                                   \
        }                                                                           \
        return TBase::QueryInterface(iid, object);                                  \
    }

bool Scripted(const char* what) {
    const char* script = std::getenv("PELORIN_FAKE_BLE");
    return script != nullptr && std::strstr(script, what) != nullptr;
}

GUID Uuid16(uint16_t id) {
    return GUID{id, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

constexpr UINT64 HeartAddress = 0x001122AABBCCull;
constexpr UINT64 BeaconAddress = 0x0000DEADBEEFull;

template <class I>
TComPtr<I> Own(I* object) {
    return TComPtr<I>::Adopt(object);
}

// An operation that is already complete: put_Completed calls the handler at
// once, before it returns.
template <class T>
class TDoneOp final : public TComObject<IAsyncOperation<T>, IAsyncInfo> {
   public:
    explicit TDoneOp(T result) : FResult(result) {}
    ~TDoneOp() override {
        if constexpr (std::is_pointer_v<T>)
            if (FResult) FResult->Release();
    }
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<T>* handler) override {
        if (handler == nullptr) return E_POINTER;
        handler->Invoke(this, AsyncStatus::Completed);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<T>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetResults(T* results) override {
        *results = FResult;
        if constexpr (std::is_pointer_v<T>)
            if (FResult) FResult->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        *id = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
        *status = AsyncStatus::Completed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        *code = S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

   private:
    T FResult;  // for an interface: one reference held
};

// Hands `result` (a new object with one reference, or a value) to a done
// operation.
template <class T>
HRESULT Done(T result, IAsyncOperation<T>** op) {
    *op = new TDoneOp<T>(result);
    return S_OK;
}

template <class T>
class TVector final : public TComObject<IVectorView<T*>> {
   public:
    explicit TVector(std::vector<TComPtr<T>> items) : FItems(std::move(items)) {}
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) override {
        if (index >= FItems.size()) return E_INVALIDARG;
        *item = FItems[index].Get();
        (*item)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        *size = UINT32(FItems.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IndexOf(T*, UINT32*, boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, T**, UINT32*) override { return E_NOTIMPL; }

   private:
    std::vector<TComPtr<T>> FItems;
};

// A list that the back end only reads.
template <class T>
class TList final : public TComObject<IVector<T*>> {
   public:
    explicit TList(std::vector<TComPtr<T>> items) : FItems(std::move(items)) {}
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) override {
        if (index >= FItems.size()) return E_INVALIDARG;
        *item = FItems[index].Get();
        (*item)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        *size = UINT32(FItems.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetView(IVectorView<T*>**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IndexOf(T*, UINT32*, boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAt(UINT32, T*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InsertAt(UINT32, T*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAt(UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Append(T*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAtEnd() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, T**, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReplaceAll(UINT32, T**) override { return E_NOTIMPL; }

   private:
    std::vector<TComPtr<T>> FItems;
};

// A handler slot of an event source: one handler, called outside the lock.
// Removing the handler waits for calls of it running on other threads, so
// that no call into the library is under way once remove_ has returned.
template <class THandler>
class THandlerSlot {
   public:
    HRESULT Add(THandler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        std::lock_guard lock(FMutex);
        FHandler = TComPtr<THandler>::Share(handler);
        token->value = ++FCount;
        return S_OK;
    }
    HRESULT Remove(EventRegistrationToken token) {
        std::unique_lock lock(FMutex);
        if (token.value == FCount) FHandler.Reset();
        FIdle.wait(lock, [this] { return FCalls == 0 || FCalling == std::this_thread::get_id(); });
        return S_OK;
    }
    bool Registered() {
        std::lock_guard lock(FMutex);
        return bool(FHandler);
    }
    // Calls `call(handler)` when a handler is registered; false when none is.
    template <class TCall>
    bool Call(TCall&& call) {
        TComPtr<THandler> handler;
        {
            std::lock_guard lock(FMutex);
            if (!FHandler) return false;
            handler = FHandler;
            ++FCalls;
            FCalling = std::this_thread::get_id();
        }
        call(handler.Get());
        handler.Reset();
        {
            std::lock_guard lock(FMutex);
            if (--FCalls == 0) FCalling = {};
        }
        FIdle.notify_all();
        return true;
    }

   private:
    std::mutex FMutex;
    std::condition_variable FIdle;
    TComPtr<THandler> FHandler;
    INT64 FCount = 0;
    int FCalls = 0;
    std::thread::id FCalling;
};

// The handlers of a characteristic's value event: any number, each called
// in turn outside the lock. As the Windows Runtime's own, removing one does
// not wait for a call of it already running on another thread.
template <class THandler>
class TMulticastSlot {
   public:
    HRESULT Add(THandler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        std::lock_guard lock(FMutex);
        token->value = ++FCount;
        FHandlers.emplace_back(token->value, TComPtr<THandler>::Share(handler));
        return S_OK;
    }
    HRESULT Remove(EventRegistrationToken token) {
        std::lock_guard lock(FMutex);
        std::erase_if(FHandlers, [&](const auto& h) { return h.first == token.value; });
        return S_OK;
    }
    int Registered() {
        std::lock_guard lock(FMutex);
        return int(FHandlers.size());
    }
    template <class TCall>
    bool Call(TCall&& call) {
        std::vector<std::pair<INT64, TComPtr<THandler>>> handlers;
        {
            std::lock_guard lock(FMutex);
            handlers = FHandlers;
        }
        for (auto& h : handlers) call(h.second.Get());
        return !handlers.empty();
    }

   private:
    std::mutex FMutex;
    std::vector<std::pair<INT64, TComPtr<THandler>>> FHandlers;
    INT64 FCount = 0;
};

// --- the adapter

class TAdapter final : public TComObject<TStubIBluetoothAdapter> {
   public:
    HRESULT STDMETHODCALLTYPE get_IsLowEnergySupported(boolean* value) override {
        *value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsCentralRoleSupported(boolean* value) override {
        *value = 1;
        return S_OK;
    }
};

bool AdapterPresent();

class TAdapterStatics final : public TComObject<TStubIActivationFactory, TStubIBluetoothAdapterStatics> {
   public:
    HRESULT STDMETHODCALLTYPE GetDefaultAsync(IAsyncOperation<IBluetoothAdapter*>** op) override {
        return Done<IBluetoothAdapter*>(Scripted("no-adapter") || !AdapterPresent() ? nullptr : new TAdapter,
                                        op);
    }
};

// --- the world (defined below)

struct TAdvertised {
    TAdvertised() = default;
    TAdvertised(UINT64 address, INT16 rssi, std::u16string name)
        : Address(address), RSSI(rssi), Name(std::move(name)) {}
    UINT64 Address = 0;
    INT16 RSSI = 0;
    std::u16string Name;
    // The AD structures it sends; without them, made from its services and
    // name as a device would (the flags and its service UUIDs, and a scan
    // response with the name).
    std::optional<std::vector<uint8_t>> Advertisement, ScanResponse;
    std::vector<GUID> Services;  // filled in for a scan
};
// The advertisements of one scan, in order.
std::vector<TAdvertised> ScanOrder();
// The services of the device at `address`; false when the world has no such
// device.
bool ServicesAt(UINT64 address, std::vector<TComPtr<IGattDeviceService>>& services);
bool AdapterPresent();
// Failures a test arms for a device's next operation of a kind.
enum class TFailure { Unreachable = 0, ReadFails = 1, WriteFails = 2, SubscribeRefused = 3 };
// True once for an armed failure.
bool TakeFailure(UINT64 address, TFailure failure);
// Threads of the fake that are raising an event now, for the idle wait.
struct TBusy {
    std::mutex Mutex;
    std::condition_variable Idle;
    int Count = 0;
};
TBusy& Busy() {
    static auto* busy = new TBusy;
    return *busy;
}
void BusyEnter() {
    std::lock_guard lock(Busy().Mutex);
    ++Busy().Count;
}
void BusyLeave() {
    {
        std::lock_guard lock(Busy().Mutex);
        --Busy().Count;
    }
    Busy().Idle.notify_all();
}
// The links of every device object of `address` go down.
void DropLinks(UINT64 address);

// Service discoveries held back: while held, each completes only once the
// hold ends (or it is canceled), from a thread of its own.
struct THold {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool On = false;
    int Waiting = 0;  // operations held now
};
THold& Hold() {
    static auto* hold = new THold;
    return *hold;
}
void SetHold(bool on) {
    {
        std::lock_guard lock(Hold().Mutex);
        Hold().On = on;
    }
    Hold().Changed.notify_all();
}

// An operation that completes with its result once the hold ends, or as
// canceled when Cancel comes first.
template <class T>
class THeldOp final : public TComObject<IAsyncOperation<T>, IAsyncInfo> {
   public:
    explicit THeldOp(T result) : FResult(result) {}
    ~THeldOp() override {
        if (FResult) FResult->Release();
    }
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<T>* handler) override {
        if (handler == nullptr) return E_POINTER;
        auto self = TComPtr<IAsyncOperation<T>>::Share(this);
        auto called = TComPtr<IAsyncOperationCompletedHandler<T>>::Share(handler);
        BusyEnter();
        {
            std::lock_guard lock(Hold().Mutex);
            ++Hold().Waiting;
        }
        std::thread([this, self, called] {
            {
                std::unique_lock lock(Hold().Mutex);
                Hold().Changed.wait(lock, [this] { return !Hold().On || FCanceled; });
                --Hold().Waiting;
                FStatus = FCanceled ? AsyncStatus::Canceled : AsyncStatus::Completed;
            }
            called->Invoke(self.Get(), FStatus);
            BusyLeave();
        }).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<T>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetResults(T* results) override {
        *results = FResult;
        if (FResult) FResult->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        *id = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
        std::lock_guard lock(Hold().Mutex);
        *status = FStatus;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        *code = S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        {
            std::lock_guard lock(Hold().Mutex);
            FCanceled = true;
        }
        Hold().Changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

   private:
    T FResult;                                   // one reference held
    bool FCanceled = false;                      // under the hold's lock
    AsyncStatus FStatus = AsyncStatus::Started;  // under the hold's lock
};
// The ATT MTU the device at `address` reaches.
UINT16 MtuAt(UINT64 address);
// The name the world gives the peripheral at the address (empty for none).
std::u16string NameAt(UINT64 address);
// The open GATT sessions of `address` report a new MaxPduSize.
void SessionsChanged(UINT64 address, UINT16 mtu);

// --- the watcher

// One packet on the air, as the stack reports it: an advertisement or a
// scan response, with its AD structures.
struct TPacket {
    BluetoothLEAdvertisementType Type = BluetoothLEAdvertisementType::ConnectableUndirected;
    bool Connectable = true;
    bool Scannable = false;
    bool Directed = false;
    bool ScanResponse = false;
    std::vector<uint8_t> Data;
};

constexpr size_t LegacyBytes = 31;

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(const uint8_t* bytes, uint64_t size) {
    std::u16string out;
    for (uint64_t i = 0; i < size;) {
        const uint8_t b = bytes[i];
        if (b < 0x80) {
            out += char16_t(b);
            i += 1;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < size) {
            out += char16_t(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < size) {
            out += char16_t(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
            i += 3;
        } else {
            out += u'\uFFFD';
            i += 1;
        }
    }
    return out;
}

// What a device advertises without data of its own: the flags and its
// service UUIDs (16-bit ones, then 128-bit ones, as many as fit), and a scan
// response with its name (shortened when longer than fits).
std::vector<uint8_t> MadeAdvertisement(const std::vector<GUID>& services) {
    std::vector<uint8_t> out = {0x02, PELORIN_AD_FLAGS, 0x06};
    const GUID base = Uuid16(0);
    const auto short_form = [&](const GUID& g) {
        return g.Data1 <= 0xFFFF && g.Data2 == base.Data2 && g.Data3 == base.Data3 &&
               std::equal(g.Data4, g.Data4 + 8, base.Data4);
    };
    for (const bool sixteen : {true, false}) {
        const size_t size = sixteen ? 2 : 16;
        std::vector<GUID> uuids;
        for (const auto& g : services)
            if (short_form(g) == sixteen &&
                std::none_of(uuids.begin(), uuids.end(), [&](const GUID& u) { return IsEqualGUID(u, g); }))
                uuids.push_back(g);
        if (uuids.empty() || out.size() + 2 + size > LegacyBytes) continue;
        const size_t n = std::min(uuids.size(), (LegacyBytes - out.size() - 2) / size);
        out.push_back(uint8_t(1 + n * size));
        const uint8_t complete = sixteen ? PELORIN_AD_UUID16_COMPLETE : PELORIN_AD_UUID128_COMPLETE;
        out.push_back(uint8_t(n == uuids.size() ? complete : complete - 1));
        for (size_t i = 0; i < n; ++i) {
            const GUID& g = uuids[i];
            if (sixteen) {
                out.push_back(uint8_t(g.Data1));
                out.push_back(uint8_t(g.Data1 >> 8));
                continue;
            }
            for (int k = 7; k >= 0; --k) out.push_back(g.Data4[k]);
            out.push_back(uint8_t(g.Data3));
            out.push_back(uint8_t(g.Data3 >> 8));
            out.push_back(uint8_t(g.Data2));
            out.push_back(uint8_t(g.Data2 >> 8));
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(g.Data1 >> (8 * k)));
        }
    }
    return out;
}

std::vector<uint8_t> MadeScanResponse(const std::u16string& name) {
    std::string bytes = Utf8(name);
    if (bytes.empty()) return {};
    uint8_t type = PELORIN_AD_NAME_COMPLETE;
    if (bytes.size() > LegacyBytes - 2) {
        size_t cut = LegacyBytes - 2;
        while (cut > 0 && (uint8_t(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.resize(cut);
        type = PELORIN_AD_NAME_SHORT;
    }
    std::vector<uint8_t> out = {uint8_t(1 + bytes.size()), type};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The packets of one advertising event of `a`: a legacy advertisement is
// connectable and scannable, and an active scan gets its scan response (empty
// when the device has none); one longer than 31 bytes goes out as an extended
// advertisement, connectable and not scannable, which only a watcher that
// allows extended advertisements receives.
std::vector<TPacket> PacketsOf(const TAdvertised& a, bool active, bool extended_allowed) {
    const auto advertisement = a.Advertisement ? *a.Advertisement : MadeAdvertisement(a.Services);
    const auto scan_response = a.ScanResponse ? *a.ScanResponse : MadeScanResponse(a.Name);
    std::vector<TPacket> packets;
    if (advertisement.size() > LegacyBytes || scan_response.size() > LegacyBytes) {
        if (extended_allowed)
            packets.push_back(
                {BluetoothLEAdvertisementType::Extended, true, false, false, false, advertisement});
        return packets;
    }
    packets.push_back(
        {BluetoothLEAdvertisementType::ConnectableUndirected, true, true, false, false, advertisement});
    if (active)
        packets.push_back(
            {BluetoothLEAdvertisementType::ScanResponse, true, false, false, true, scan_response});
    return packets;
}

// One packet carrying exactly `data`: a scan response, or a directed
// advertisement (connectable, not scannable: no scan response follows it).
TPacket PacketOf(std::vector<uint8_t> data, bool scan_response) {
    if (scan_response)
        return {BluetoothLEAdvertisementType::ScanResponse, true, false, false, true, std::move(data)};
    if (data.size() > LegacyBytes)
        return {BluetoothLEAdvertisementType::Extended, true, false, false, false, std::move(data)};
    return {BluetoothLEAdvertisementType::ConnectableDirected, true, false, true, false, std::move(data)};
}

class TDataSection final : public TComObject<TStubIBluetoothLEAdvertisementDataSection> {
   public:
    TDataSection(BYTE type, std::vector<uint8_t> data) : FType(type), FData(std::move(data)) {}
    HRESULT STDMETHODCALLTYPE get_DataType(BYTE* value) override {
        *value = FType;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Data(IBuffer** value) override {
        auto buffer = MakeBuffer(FData);
        *value = buffer.Get();
        (*value)->AddRef();
        return S_OK;
    }

   private:
    const BYTE FType;
    const std::vector<uint8_t> FData;
};

// The advertisement of a packet: its AD structures parsed into data
// sections. A structure whose length runs past the end, or a length of 0,
// ends the parse: what follows is not reported.
class TAdvertisement final : public TComObject<TStubIBluetoothLEAdvertisement> {
   public:
    explicit TAdvertisement(const std::vector<uint8_t>& data) {
        uint64_t pos = 0, length = 0;
        uint8_t type = 0;
        const uint8_t* value = nullptr;
        while (PelorinAdNext(data.data(), data.size(), &pos, &type, &value, &length)) {
            FSections.push_back(Own<IBluetoothLEAdvertisementDataSection>(
                new TDataSection(type, std::vector<uint8_t>(value, value + length))));
            if ((type == PELORIN_AD_NAME_COMPLETE || (type == PELORIN_AD_NAME_SHORT && FName.empty())))
                FName = FromUtf8(value, length);
        }
    }
    HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING* value) override {
        return WindowsCreateString(reinterpret_cast<const wchar_t*>(FName.c_str()), UINT32(FName.size()),
                                   value);
    }
    HRESULT STDMETHODCALLTYPE
    get_DataSections(IVector<IBluetoothLEAdvertisementDataSection*>** value) override {
        *value = new TList<IBluetoothLEAdvertisementDataSection>(FSections);
        return S_OK;
    }

   private:
    std::u16string FName;
    std::vector<TComPtr<IBluetoothLEAdvertisementDataSection>> FSections;
};

class TInt16Reference final : public TComObject<IReference<INT16>> {
   public:
    explicit TInt16Reference(INT16 value) : FValue(value) {}
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Value(INT16* value) override {
        *value = FValue;
        return S_OK;
    }

   private:
    const INT16 FValue;
};

// A packet's Received arguments. The transmit power is the Tx Power Level
// structure's, when the packet has one.
class TReceivedArgs final : public TComObject<TStubIBluetoothLEAdvertisementReceivedEventArgs,
                                              TStubIBluetoothLEAdvertisementReceivedEventArgs2> {
    using TBase = TComObject<TStubIBluetoothLEAdvertisementReceivedEventArgs,
                             TStubIBluetoothLEAdvertisementReceivedEventArgs2>;

   public:
    PELORIN_FAKE_WITHOUT(NoReceivedArgs2, IBluetoothLEAdvertisementReceivedEventArgs2)
    TReceivedArgs(UINT64 address, INT16 rssi, TPacket packet)
        : FAddress(address), FRSSI(rssi), FPacket(std::move(packet)) {}
    HRESULT STDMETHODCALLTYPE get_RawSignalStrengthInDBm(INT16* value) override {
        *value = FRSSI;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) override {
        *value = FAddress;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AdvertisementType(BluetoothLEAdvertisementType* value) override {
        *value = FPacket.Type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Advertisement(IBluetoothLEAdvertisement** value) override {
        *value = new TAdvertisement(FPacket.Data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddressType(INT32* value) override {
        *value = 0;  // Public
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TransmitPowerLevelInDBm(IReference<INT16>** value) override {
        int8_t dbm = 0;
        *value = PelorinAdTxPower(FPacket.Data.data(), FPacket.Data.size(), &dbm) ? new TInt16Reference(dbm)
                                                                                  : nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsAnonymous(boolean* value) override { return Answer(false, value); }
    HRESULT STDMETHODCALLTYPE get_IsConnectable(boolean* value) override {
        return Answer(FPacket.Connectable, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsScannable(boolean* value) override {
        return Answer(FPacket.Scannable, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsDirected(boolean* value) override {
        return Answer(FPacket.Directed, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsScanResponse(boolean* value) override {
        return Answer(FPacket.ScanResponse, value);
    }

   private:
    static HRESULT Answer(bool flag, boolean* value) {
        *value = flag ? 1 : 0;
        return S_OK;
    }

    const UINT64 FAddress;
    const INT16 FRSSI;
    const TPacket FPacket;
};

class TStoppedArgs final : public TComObject<TStubIBluetoothLEAdvertisementWatcherStoppedEventArgs> {
   public:
    explicit TStoppedArgs(BluetoothError error) : FError(error) {}
    HRESULT STDMETHODCALLTYPE get_Error(BluetoothError* value) override {
        *value = FError;
        return S_OK;
    }

   private:
    const BluetoothError FError;
};

using TReceivedHandler =
    ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementReceivedEventArgs*>;
using TStoppedHandler =
    ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementWatcherStoppedEventArgs*>;

class TWatcher final
    : public TComObject<TStubIBluetoothLEAdvertisementWatcher, TStubIBluetoothLEAdvertisementWatcher2> {
   public:
    ~TWatcher() override { Halt(); }
    HRESULT STDMETHODCALLTYPE get_ScanningMode(BluetoothLEScanningMode* value) override {
        *value = FMode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ScanningMode(BluetoothLEScanningMode value) override {
        FMode = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowExtendedAdvertisements(boolean* value) override {
        *value = FAllowExtended.load() ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowExtendedAdvertisements(boolean value) override {
        FAllowExtended = value != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        {
            std::lock_guard lock(FMutex);
            if (FThread.joinable()) return S_OK;
            FStop = false;
            BusyEnter();
            FThread = std::thread([this] { Advertise(); });
        }
        std::lock_guard lock(RunningMutex());
        Running().push_back(this);
        return S_OK;
    }
    // The watchers started and not stopped.
    static std::mutex& RunningMutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<TWatcher*>& Running() {
        static auto* all = new std::vector<TWatcher*>;
        return *all;
    }
    // One advertising event now, on the calling thread.
    void RaiseNow(const TAdvertised& a) { Raise(a); }
    // One packet now, on the calling thread.
    void RaisePacket(UINT64 address, INT16 rssi, const TPacket& packet) {
        if (packet.Type != BluetoothLEAdvertisementType::Extended || FAllowExtended.load())
            Raise(address, rssi, packet);
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (Halt()) RaiseStopped(BluetoothError::Success);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_Received(TReceivedHandler* handler,
                                           EventRegistrationToken* token) override {
        return FReceived.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken token) override {
        return FReceived.Remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_Stopped(TStoppedHandler* handler, EventRegistrationToken* token) override {
        return FStopped.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) override {
        return FStopped.Remove(token);
    }

   private:
    // On the watcher's thread: the world's scan, once per start.
    void Advertise() {
        for (const auto& a : ScanOrder()) {
            if (!Raise(a)) {
                BusyLeave();
                return;
            }
        }
        if (Scripted("watcher-aborts")) RaiseStopped(BluetoothError::RadioNotAvailable);
        BusyLeave();
        if (Scripted("watcher-aborts")) return;
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [this] { return FStop; });
    }
    bool Raise(const TAdvertised& a) {
        const bool responses = FMode == BluetoothLEScanningMode::Active && !HasQuirk(WithholdScanResponses);
        for (const auto& packet : PacketsOf(a, responses, FAllowExtended.load()))
            if (!Raise(a.Address, a.RSSI, packet)) return false;
        return true;
    }
    bool Raise(UINT64 address, INT16 rssi, const TPacket& packet) {
        {
            std::lock_guard lock(FMutex);
            if (FStop) return false;
        }
        auto args = Own<IBluetoothLEAdvertisementReceivedEventArgs>(new TReceivedArgs(address, rssi, packet));
        FReceived.Call([&](TReceivedHandler* handler) { handler->Invoke(this, args.Get()); });
        return true;
    }
    void RaiseStopped(BluetoothError error) {
        auto args = Own<IBluetoothLEAdvertisementWatcherStoppedEventArgs>(new TStoppedArgs(error));
        FStopped.Call([&](TStoppedHandler* handler) { handler->Invoke(this, args.Get()); });
    }
    // True when the thread was running.
    bool Halt() {
        {
            std::lock_guard lock(RunningMutex());
            auto& all = Running();
            all.erase(std::remove(all.begin(), all.end(), this), all.end());
        }
        std::thread thread;
        {
            std::lock_guard lock(FMutex);
            FStop = true;
            thread = std::move(FThread);
        }
        FWake.notify_all();
        if (!thread.joinable()) return false;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
        return true;
    }

    BluetoothLEScanningMode FMode = BluetoothLEScanningMode::Passive;
    std::atomic<bool> FAllowExtended{false};  // the default
    THandlerSlot<TReceivedHandler> FReceived;
    THandlerSlot<TStoppedHandler> FStopped;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

class TWatcherFactory final : public TComObject<TStubIActivationFactory> {
   public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = static_cast<TStubIBluetoothLEAdvertisementWatcher*>(new TWatcher);
        return S_OK;
    }
};

// --- GATT

// An Attribute Protocol error code, as a Windows Runtime IReference<UInt8>.
class TByteReference final : public TComObject<IReference<BYTE>> {
   public:
    explicit TByteReference(BYTE value) : FValue(value) {}
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Value(BYTE* value) override {
        *value = FValue;
        return S_OK;
    }

   private:
    const BYTE FValue;
};

// A read's answer: the value, or (with a protocol error other than 0) the
// error the device answered.
class TReadResult final : public TComObject<TStubIGattReadResult, TStubIGattReadResult2> {
   public:
    explicit TReadResult(std::vector<uint8_t> value, BYTE protocol_error = 0, bool reached = true)
        : FValue(std::move(value)), FProtocolError(protocol_error), FReached(reached) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) override {
        if (!FReached) {
            *value = GattCommunicationStatus::Unreachable;
        } else {
            *value = FProtocolError == 0 ? GattCommunicationStatus::Success
                                         : GattCommunicationStatus::ProtocolError;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(IBuffer** value) override {
        auto buffer = MakeBuffer(FValue);
        *value = buffer.Get();
        (*value)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) override {
        *value = FProtocolError == 0 ? nullptr : new TByteReference(FProtocolError);
        return S_OK;
    }

   private:
    const std::vector<uint8_t> FValue;
    const BYTE FProtocolError;
    const bool FReached;
};

class TWriteResult final : public TComObject<TStubIGattWriteResult> {
   public:
    explicit TWriteResult(bool ok = true) : FOk(ok) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) override {
        *value = FOk ? GattCommunicationStatus::Success : GattCommunicationStatus::Unreachable;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) override {
        *value = nullptr;
        return S_OK;
    }

   private:
    const bool FOk;
};

class TValueChangedArgs final : public TComObject<TStubIGattValueChangedEventArgs> {
   public:
    explicit TValueChangedArgs(std::vector<uint8_t> value) : FValue(std::move(value)) {}
    HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer** value) override {
        auto buffer = MakeBuffer(FValue);
        *value = buffer.Get();
        (*value)->AddRef();
        return S_OK;
    }

   private:
    const std::vector<uint8_t> FValue;
};

using TValueChangedHandler = ITypedEventHandler<IGattCharacteristic*, IGattValueChangedEventArgs*>;

// A descriptor of the world; it lives as long as the process. Handles grow
// in the order descriptors are made. The configuration descriptor's value
// is its characteristic's subscription (`config`: 0 none, 1 notify, 2
// indicate), as written through WriteClientCharacteristicConfigurationDescriptorAsync.
class TDescriptor final : public TComObject<TStubIGattDescriptor, TStubIGattDescriptor2> {
    using TBase = TComObject<TStubIGattDescriptor, TStubIGattDescriptor2>;

   public:
    PELORIN_FAKE_WITHOUT(NoDescriptor2, IGattDescriptor2)
    TDescriptor(GUID uuid, std::vector<uint8_t> value, std::atomic<int>* config = nullptr)
        : FUuid(uuid), FHandle(NextHandle()), FValue(std::move(value)), FConfig(config) {}
    std::vector<uint8_t> Value() {
        if (FConfig != nullptr) return {uint8_t(FConfig->load()), 0x00};
        std::lock_guard lock(FMutex);
        return FValue;
    }
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) override {
        *value = FUuid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) override {
        *value = FHandle;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(BluetoothCacheMode mode,
                                                          IAsyncOperation<IGattReadResult*>** op) override {
        if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;
        return Done<IGattReadResult*>(new TReadResult(Value()), op);
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAsync(IBuffer* value,
                                                        IAsyncOperation<IGattWriteResult*>** op) override {
        Store(*platform::winrt::BytesOf(value));
        return Done<IGattWriteResult*>(new TWriteResult, op);
    }
    HRESULT STDMETHODCALLTYPE WriteValueAsync(IBuffer* value,
                                              IAsyncOperation<GattCommunicationStatus>** op) override {
        Store(*platform::winrt::BytesOf(value));
        return Done(GattCommunicationStatus::Success, op);
    }

   private:
    static UINT16 NextHandle() {
        static std::atomic<UINT16> next{0x100};
        return next++;
    }
    void Store(std::vector<uint8_t> bytes) {
        if (FConfig != nullptr) {
            FConfig->store(bytes.empty() ? 0 : bytes[0] & 0x03);
            return;
        }
        std::lock_guard lock(FMutex);
        FValue = std::move(bytes);
    }

    const GUID FUuid;
    const UINT16 FHandle;
    std::mutex FMutex;
    std::vector<uint8_t> FValue;
    std::atomic<int>* const FConfig;
};

class TDescriptorsResult final : public TComObject<TStubIGattDescriptorsResult> {
   public:
    explicit TDescriptorsResult(std::vector<TComPtr<IGattDescriptor>> items) : FItems(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) override {
        *value = GattCommunicationStatus::Success;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) override {
        *value = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Descriptors(IVectorView<IGattDescriptor*>** value) override {
        *value = new TVector<IGattDescriptor>(FItems);
        return S_OK;
    }

   private:
    const std::vector<TComPtr<IGattDescriptor>> FItems;
};

// A characteristic of the world; it lives as long as the process. After
// each subscription it may notify a run of `RunCount` values from
// `RunFirst` (4 bytes, little-endian), or, with RunCount 0 and an interval,
// a counter every `IntervalMs` until unsubscribed; what is written to it may
// come back as a notification of its echo characteristic.
class TCharacteristic final : public TComObject<TStubIGattCharacteristic, TStubIGattCharacteristic3> {
    using TBase = TComObject<TStubIGattCharacteristic, TStubIGattCharacteristic3>;

   public:
    PELORIN_FAKE_WITHOUT(NoCharacteristic3, IGattCharacteristic3)
    TCharacteristic(GUID uuid, GattCharacteristicProperties properties, std::vector<uint8_t> value)
        : FUuid(uuid),
          FProperties(properties),
          FConfigDescriptor(Own<IGattDescriptor>(new TDescriptor(Uuid16(0x2902), {}, &FConfig))),
          FValue(std::move(value)) {}
    void NotifyOnSubscribe(uint32_t first, uint32_t count, uint32_t interval_ms) {
        FRunFirst = first;
        FRunCount = count;
        FIntervalMs = interval_ms;
    }
    void EchoTo(TCharacteristic* echo) { FEcho = echo; }
    void OwnedBy(UINT64 address) { FOwner = address; }
    void WithoutConfigDescriptor() { FHasConfig = false; }
    // Adds a descriptor after the ones it has; answers its position in the
    // list (the configuration descriptor first, when there is one).
    int AddDescriptor(GUID uuid, std::vector<uint8_t> value) {
        std::lock_guard lock(FMutex);
        FDescriptors.push_back(Own<IGattDescriptor>(new TDescriptor(uuid, std::move(value))));
        return int(FDescriptors.size()) - (FHasConfig ? 0 : 1);
    }
    // The value of the descriptor at `position`; false when there is none.
    bool DescriptorValue(int position, std::vector<uint8_t>& value) {
        const auto list = DescriptorList();
        if (position < 0 || size_t(position) >= list.size()) return false;
        value = static_cast<TDescriptor*>(list[size_t(position)].Get())->Value();
        return true;
    }
    HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDescriptorsResult*>** op) override {
        if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;
        return Done<IGattDescriptorsResult*>(new TDescriptorsResult(DescriptorList()), op);
    }
    void Set(std::vector<uint8_t> value) {
        std::lock_guard lock(FMutex);
        FValue = std::move(value);
    }
    std::vector<uint8_t> Value() {
        std::lock_guard lock(FMutex);
        return FValue;
    }
    bool Notifying() {
        std::lock_guard lock(FMutex);
        return FNotifying;
    }
    int Writes(bool with_response) {
        std::lock_guard lock(FMutex);
        return with_response ? FWritesWith : FWritesWithout;
    }
    // The value of write `index` (in the order the writes came); false when
    // fewer came.
    bool Written(int index, std::vector<uint8_t>& value) {
        std::lock_guard lock(FMutex);
        if (index < 0 || size_t(index) >= FWritten.size()) return false;
        value = FWritten[size_t(index)];
        return true;
    }

    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) override {
        *value = FUuid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(GattCharacteristicProperties* value) override {
        *value = FProperties;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(BluetoothCacheMode mode,
                                                          IAsyncOperation<IGattReadResult*>** op) override {
        if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;  // the back end reads the device
        if (TakeFailure(FOwner, TFailure::ReadFails))
            return Done<IGattReadResult*>(new TReadResult({}, 0, false), op);
        std::lock_guard lock(FMutex);
        // "read-fails": the device answers Read Not Permitted (0x02).
        return Done<IGattReadResult*>(new TReadResult(FValue, Scripted("read-fails") ? 0x02 : 0), op);
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<IGattWriteResult*>** op) override {
        return Done<IGattWriteResult*>(new TWriteResult(Write(value, option)), op);
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<GattCommunicationStatus>** op) override {
        return Done(
            Write(value, option) ? GattCommunicationStatus::Success : GattCommunicationStatus::Unreachable,
            op);
    }
    // A write of either kind; false when it failed.
    bool Write(IBuffer* value, GattWriteOption option) {
        if (TakeFailure(FOwner, TFailure::WriteFails)) return false;
        auto bytes = platform::winrt::BytesOf(value);
        {
            std::lock_guard lock(FMutex);
            FValue = *bytes;
            FWritten.push_back(*bytes);
            ++(option == GattWriteOption::WriteWithResponse ? FWritesWith : FWritesWithout);
        }
        if (FEcho != nullptr) FEcho->Notify(*bytes);
        if (*bytes == std::vector<uint8_t>{0xDD}) DropLinks(FOwner);  // a write of 0xDD: the device goes away
        return true;
    }
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<GattCommunicationStatus>** op) override {
        const bool on = value != GattClientCharacteristicConfigurationDescriptorValue::None;
        if (!FHasConfig || (on && TakeFailure(FOwner, TFailure::SubscribeRefused)))
            return Done(GattCommunicationStatus::ProtocolError, op);
        FConfig = int(value);
        std::thread stopped;
        {
            std::lock_guard lock(FMutex);
            FNotifying = on;
            ++FGeneration;
            stopped = std::move(FStream);
        }
        FWake.notify_all();
        if (stopped.joinable()) stopped.join();
        if (on && (FRunCount > 0 || FIntervalMs > 0)) {
            std::lock_guard lock(FMutex);
            FStream = std::thread([this, generation = FGeneration] { Stream(generation); });
        }
        return Done(GattCommunicationStatus::Success, op);
    }
    HRESULT STDMETHODCALLTYPE add_ValueChanged(TValueChangedHandler* handler,
                                               EventRegistrationToken* token) override {
        return FValueChanged.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken token) override {
        return FValueChanged.Remove(token);
    }

    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) override {
        *value = FHandle;
        return S_OK;
    }
    // The value handlers registered now.
    int Registrations() { return FValueChanged.Registered(); }

    // A value sent to the subscriber, when there is one; false when none is.
    bool Notify(const std::vector<uint8_t>& bytes) {
        {
            std::lock_guard lock(FMutex);
            if (!FNotifying) return false;
        }
        auto args = Own<IGattValueChangedEventArgs>(new TValueChangedArgs(bytes));
        FValueChanged.Call([&](TValueChangedHandler* handler) { handler->Invoke(this, args.Get()); });
        return true;
    }

   private:
    // Each characteristic's own handle (distinct within the process).
    static UINT16 NextHandle() {
        static std::atomic<UINT16> last{0};
        return ++last;
    }
    // The configuration descriptor (when it has one), then the added ones.
    std::vector<TComPtr<IGattDescriptor>> DescriptorList() {
        std::lock_guard lock(FMutex);
        std::vector<TComPtr<IGattDescriptor>> list;
        if (FHasConfig) list.push_back(FConfigDescriptor);
        list.insert(list.end(), FDescriptors.begin(), FDescriptors.end());
        return list;
    }
    // On the characteristic's stream thread, while `generation` lasts.
    void Stream(uint64_t generation) {
        for (uint32_t i = 0; FRunCount == 0 || i < FRunCount; ++i) {
            {
                std::unique_lock lock(FMutex);
                if (FGeneration != generation) return;
                if (i > 0 && FIntervalMs > 0 &&
                    FWake.wait_for(lock, std::chrono::milliseconds(FIntervalMs),
                                   [&] { return FGeneration != generation; }))
                    return;
            }
            const uint32_t v = FRunFirst + i;
            Notify({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        }
    }

    const GUID FUuid;
    const GattCharacteristicProperties FProperties;
    uint32_t FRunFirst = 0, FRunCount = 0, FIntervalMs = 0;
    TCharacteristic* FEcho = nullptr;
    UINT64 FOwner = 0;
    bool FHasConfig = true;
    std::atomic<int> FConfig{0};
    const TComPtr<IGattDescriptor> FConfigDescriptor;  // made first: the lowest handle
    std::vector<TComPtr<IGattDescriptor>> FDescriptors;
    int FWritesWith = 0, FWritesWithout = 0;
    std::vector<std::vector<uint8_t>> FWritten;  // every value written, in order
    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<uint8_t> FValue;
    bool FNotifying = false;
    uint64_t FGeneration = 0;
    std::thread FStream;
    TMulticastSlot<TValueChangedHandler> FValueChanged;
    const UINT16 FHandle = NextHandle();
};

// An object of its own for a characteristic of the world, as Windows hands
// out new objects for the same attributes at each discovery: every call
// goes to the characteristic it stands for (whose value handlers are then
// called with that one as the sender).
class TCharacteristicView final : public TComObject<TStubIGattCharacteristic, TStubIGattCharacteristic3> {
    using TBase = TComObject<TStubIGattCharacteristic, TStubIGattCharacteristic3>;

   public:
    PELORIN_FAKE_WITHOUT(NoCharacteristic3, IGattCharacteristic3)
    explicit TCharacteristicView(TComPtr<IGattCharacteristic> of) : FOf(std::move(of)) {}
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) override { return FOf->get_Uuid(value); }
    HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(GattCharacteristicProperties* value) override {
        return FOf->get_CharacteristicProperties(value);
    }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) override {
        return FOf->get_AttributeHandle(value);
    }
    HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(BluetoothCacheMode mode,
                                                          IAsyncOperation<IGattReadResult*>** op) override {
        return FOf->ReadValueWithCacheModeAsync(mode, op);
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<GattCommunicationStatus>** op) override {
        return FOf->WriteValueWithOptionAsync(value, option, op);
    }
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<GattCommunicationStatus>** op) override {
        return FOf->WriteClientCharacteristicConfigurationDescriptorAsync(value, op);
    }
    HRESULT STDMETHODCALLTYPE add_ValueChanged(TValueChangedHandler* handler,
                                               EventRegistrationToken* token) override {
        return FOf->add_ValueChanged(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken token) override {
        return FOf->remove_ValueChanged(token);
    }
    HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDescriptorsResult*>** op) override {
        auto of3 = FOf.As<IGattCharacteristic3>();
        return of3 ? of3->GetDescriptorsWithCacheModeAsync(mode, op) : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
        IBuffer* value, GattWriteOption option, IAsyncOperation<IGattWriteResult*>** op) override {
        auto of3 = FOf.As<IGattCharacteristic3>();
        return of3 ? of3->WriteValueWithResultAndOptionAsync(value, option, op) : E_NOINTERFACE;
    }

   private:
    const TComPtr<IGattCharacteristic> FOf;
};

class TCharacteristicsResult final : public TComObject<TStubIGattCharacteristicsResult> {
   public:
    explicit TCharacteristicsResult(std::vector<TComPtr<IGattCharacteristic>> items)
        : FItems(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) override {
        *value = GattCommunicationStatus::Success;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Characteristics(IVectorView<IGattCharacteristic*>** value) override {
        *value = new TVector<IGattCharacteristic>(FItems);
        return S_OK;
    }

   private:
    const std::vector<TComPtr<IGattCharacteristic>> FItems;
};

class TService final : public TComObject<TStubIGattDeviceService, TStubIGattDeviceService3, TStubIClosable> {
   public:
    TService(GUID uuid, std::vector<TComPtr<IGattCharacteristic>> characteristics)
        : FUuid(uuid), FCharacteristics(std::move(characteristics)) {}
    void Add(TComPtr<IGattCharacteristic> c) {
        std::lock_guard lock(FMutex);
        FCharacteristics.push_back(std::move(c));
    }
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) override {
        *value = FUuid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** op) override {
        if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;
        std::lock_guard lock(FMutex);
        auto handed = FCharacteristics;
        if (HasQuirk(FreshObjects))
            for (auto& c : handed) c = Own<IGattCharacteristic>(new TCharacteristicView(std::move(c)));
        return Done<IGattCharacteristicsResult*>(new TCharacteristicsResult(std::move(handed)), op);
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        --OpenServices();
        return S_OK;
    }
    // Services handed out by discoveries and not closed since.
    static std::atomic<int>& OpenServices() {
        static auto* open = new std::atomic<int>(0);
        return *open;
    }

   private:
    const GUID FUuid;
    std::mutex FMutex;
    std::vector<TComPtr<IGattCharacteristic>> FCharacteristics;
};

class TServicesResult final : public TComObject<TStubIGattDeviceServicesResult> {
   public:
    explicit TServicesResult(std::vector<TComPtr<IGattDeviceService>> items, bool reached = true)
        : FItems(std::move(items)), FReached(reached) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) override {
        *value = FReached ? GattCommunicationStatus::Success : GattCommunicationStatus::Unreachable;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) override {
        *value = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Services(IVectorView<IGattDeviceService*>** value) override {
        *value = new TVector<IGattDeviceService>(FItems);
        return S_OK;
    }

   private:
    const std::vector<TComPtr<IGattDeviceService>> FItems;
    const bool FReached;
};

// --- the GATT session

class TDeviceId final : public TComObject<IFakeDeviceId> {
   public:
    explicit TDeviceId(UINT64 address) : FAddress(address) {}
    PELORIN_FAKE_INSPECTABLE
    UINT64 STDMETHODCALLTYPE Address() override { return FAddress; }

   private:
    const UINT64 FAddress;
};

using TPduHandler = ITypedEventHandler<IGattSession*, IInspectable*>;

// A device's GATT session: MaxPduSize is the ATT MTU its link reached (the
// peripheral's, FakeBle_SetMTU), changes are raised from a thread of their
// own. Lives until its last reference goes.
class TSession final : public TComObject<TStubIGattSession, TStubIClosable> {
   public:
    TSession(UINT64 address, UINT16 mtu) : FAddress(address), FMtu(mtu) {
        std::lock_guard lock(SessionsMutex());
        Sessions().push_back(this);
    }
    ~TSession() override {
        std::lock_guard lock(SessionsMutex());
        auto& all = Sessions();
        all.erase(std::find(all.begin(), all.end(), this));
    }
    static std::mutex& SessionsMutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<TSession*>& Sessions() {
        static auto* all = new std::vector<TSession*>;
        return *all;
    }
    UINT64 Address() const { return FAddress; }
    void Changed(UINT16 mtu) {
        if (FClosed.load()) return;
        FMtu = mtu;
        if (!FPdu.Registered()) return;
        auto self = TComPtr<IGattSession>::Share(this);
        BusyEnter();
        std::thread([this, self] {
            FPdu.Call([&](TPduHandler* handler) { handler->Invoke(self.Get(), nullptr); });
            BusyLeave();
        }).detach();
    }
    HRESULT STDMETHODCALLTYPE get_MaxPduSize(UINT16* value) override {
        *value = FMtu.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SessionStatus(GattSessionStatus* value) override {
        *value = FClosed.load() ? GattSessionStatus::Closed : GattSessionStatus::Active;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_MaxPduSizeChanged(TPduHandler* handler,
                                                    EventRegistrationToken* token) override {
        return FPdu.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_MaxPduSizeChanged(EventRegistrationToken token) override {
        return FPdu.Remove(token);
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        FClosed = true;
        return S_OK;
    }

   private:
    const UINT64 FAddress;
    std::atomic<UINT16> FMtu;
    std::atomic<bool> FClosed{false};
    THandlerSlot<TPduHandler> FPdu;
};

class TSessionStatics final : public TComObject<TStubIActivationFactory, TStubIGattSessionStatics> {
   public:
    HRESULT STDMETHODCALLTYPE FromDeviceIdAsync(IInspectable* id,
                                                IAsyncOperation<IGattSession*>** op) override {
        auto fake = TComPtr<IInspectable>::Share(id).As<IFakeDeviceId>();
        if (!fake) return E_INVALIDARG;
        const UINT64 address = fake->Address();
        return Done<IGattSession*>(new TSession(address, MtuAt(address)), op);
    }
};

void SessionsChanged(UINT64 address, UINT16 mtu) {
    std::vector<TComPtr<IGattSession>> sessions;
    {
        std::lock_guard lock(TSession::SessionsMutex());
        for (auto* s : TSession::Sessions())
            if (s->Address() == address) sessions.push_back(TComPtr<IGattSession>::Share(s));
    }
    for (auto& s : sessions) static_cast<TSession*>(s.Get())->Changed(mtu);
}

// --- the device

using TStatusHandler = ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>;

class TDevice final : public TComObject<TStubIBluetoothLEDevice, TStubIBluetoothLEDevice3,
                                        TStubIBluetoothLEDevice4, TStubIClosable> {
    using TBase = TComObject<TStubIBluetoothLEDevice, TStubIBluetoothLEDevice3, TStubIBluetoothLEDevice4,
                             TStubIClosable>;

   public:
    PELORIN_FAKE_WITHOUT(NoDevice4, IBluetoothLEDevice4)
    explicit TDevice(UINT64 address) : FAddress(address) {
        std::lock_guard lock(DevicesMutex());
        Devices().push_back(this);
    }
    ~TDevice() override {
        std::lock_guard lock(DevicesMutex());
        auto& all = Devices();
        all.erase(std::find(all.begin(), all.end(), this));
    }
    static std::mutex& DevicesMutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    // The device objects alive now.
    static std::vector<TDevice*>& Devices() {
        static auto* all = new std::vector<TDevice*>;
        return *all;
    }
    UINT64 Address() const { return FAddress; }
    // The link goes down, or comes up, by itself.
    void Drop() { SetConnected(false); }
    void Restore() { SetConnected(true); }
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* value) override {
        *value = FConnected.load() ? BluetoothConnectionStatus::Connected
                                   : BluetoothConnectionStatus::Disconnected;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) override {
        *value = FAddress;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
        const auto name = NameAt(FAddress);
        return WindowsCreateString(reinterpret_cast<const wchar_t*>(name.c_str()), UINT32(name.size()),
                                   value);
    }
    HRESULT STDMETHODCALLTYPE get_BluetoothDeviceId(IInspectable** value) override {
        *value = new TDeviceId(FAddress);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(TStatusHandler* handler,
                                                          EventRegistrationToken* token) override {
        return FStatus.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(EventRegistrationToken token) override {
        return FStatus.Remove(token);
    }
    HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) override {
        if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;
        if (TakeFailure(FAddress, TFailure::Unreachable))
            return Done<IGattDeviceServicesResult*>(new TServicesResult({}, false), op);
        std::vector<TComPtr<IGattDeviceService>> services;
        ServicesAt(FAddress, services);
        TService::OpenServices() += int(services.size());
        SetConnected(true);
        bool held;
        {
            std::lock_guard lock(Hold().Mutex);
            held = Hold().On;
        }
        if (held) {
            *op = new THeldOp<IGattDeviceServicesResult*>(new TServicesResult(std::move(services)));
            return S_OK;
        }
        return Done<IGattDeviceServicesResult*>(new TServicesResult(std::move(services)), op);
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        SetConnected(false);
        return S_OK;
    }

   private:
    // The change is raised from a thread of its own, as a stack may; the
    // thread holds this device until it is done.
    void SetConnected(bool connected) {
        if (FConnected.exchange(connected) == connected || !FStatus.Registered()) return;
        auto self = TComPtr<IBluetoothLEDevice>::Share(this);
        BusyEnter();
        std::thread([this, self] {
            FStatus.Call([&](TStatusHandler* handler) { handler->Invoke(self.Get(), nullptr); });
            BusyLeave();
        }).detach();
    }

    const UINT64 FAddress;
    std::atomic<bool> FConnected{false};
    THandlerSlot<TStatusHandler> FStatus;
};

class TDeviceStatics final : public TComObject<TStubIActivationFactory, TStubIBluetoothLEDeviceStatics> {
   public:
    HRESULT STDMETHODCALLTYPE FromBluetoothAddressAsync(UINT64 address,
                                                        IAsyncOperation<IBluetoothLEDevice*>** op) override {
        std::vector<TComPtr<IGattDeviceService>> services;
        return Done<IBluetoothLEDevice*>(ServicesAt(address, services) ? new TDevice(address) : nullptr, op);
    }
};

// --- the worlds

GUID UuidText(const char (&text)[37]) {
    return GuidFromText(text);
}

struct TPeripheral {
    TPeripheral(TAdvertised advertised, std::vector<TComPtr<IGattDeviceService>> services = {})
        : Advertised(std::move(advertised)), Services(std::move(services)) {}
    TAdvertised Advertised;
    std::vector<TComPtr<IGattDeviceService>> Services;
    std::vector<std::vector<TCharacteristic*>> Characteristics;  // by service; set by the control functions
    bool Armed[4] = {};                                          // by TFailure
    UINT16 Mtu = 23;                                             // the ATT MTU its links reach
    bool Silent = false;  // known to the system, but heard by no watcher (FakeBle_SetAdvertising)
};

// A world; the scripted ones give their scan order, the world of the control
// functions advertises its peripherals in the order they were added.
struct TWorld {
    std::vector<TPeripheral> Peripherals;
    std::vector<TAdvertised> Scan;
    bool Scripted = true;
    bool AdapterPresent = true;
};

TComPtr<IGattCharacteristic> Share(TCharacteristic* c) {
    return TComPtr<IGattCharacteristic>::Share(c);
}

TComPtr<IGattDeviceService> Service(GUID uuid, std::vector<TComPtr<IGattCharacteristic>> characteristics) {
    return Own<IGattDeviceService>(new TService(uuid, std::move(characteristics)));
}

GattCharacteristicProperties Props(std::initializer_list<GattCharacteristicProperties> list) {
    UINT32 bits = 0;
    for (auto p : list) bits |= UINT32(p);
    return GattCharacteristicProperties(bits);
}

// The world of the heart-rate sensor (the header comment).
TWorld SensorWorld() {
    using P = GattCharacteristicProperties;
    TWorld w;
    auto* measurement = new TCharacteristic(Uuid16(0x2A37), Props({P::Read, P::Notify}), {0, 0, 0, 0});
    measurement->NotifyOnSubscribe(100, 5, 0);
    auto* level = new TCharacteristic(Uuid16(0x2A19), Props({P::Read, P::Write}), {0x5A});
    level->OwnedBy(HeartAddress);
    w.Peripherals.push_back(
        {{HeartAddress, -57, u"Heart"},
         {Service(Uuid16(0x180D), {Share(measurement)}), Service(Uuid16(0x180F), {Share(level)})}});
    w.Peripherals.push_back({{BeaconAddress, -70, u""}, {}});
    w.Scan = {w.Peripherals[0].Advertised, w.Peripherals[1].Advertised};
    return w;
}

// The world of the C host suite's external road (tests/host/host_world.h):
// the heart with its heart-rate and echo services, a thermometer, a beacon
// without a name, and the device the unload cases keep busy.
TWorld HostWorld() {
    using P = GattCharacteristicProperties;
    TWorld w;
    auto* measurement = new TCharacteristic(Uuid16(0x2A37), Props({P::Read, P::Notify}), {0});
    measurement->NotifyOnSubscribe(100, 5, 0);
    auto* location = new TCharacteristic(Uuid16(0x2A38), Props({P::Read}), {0x02});
    auto* in = new TCharacteristic(UuidText("6e400002-b5a3-f393-e0a9-e50e24dcca9e"),
                                   Props({P::WriteWithoutResponse, P::Write}), {});
    auto* out = new TCharacteristic(UuidText("6e400003-b5a3-f393-e0a9-e50e24dcca9e"), Props({P::Notify}), {});
    in->EchoTo(out);
    auto* stream = new TCharacteristic(Uuid16(0x2A37), Props({P::Notify}), {});
    stream->NotifyOnSubscribe(0, 0, 5);
    w.Peripherals.push_back(
        {{0xA1B2C3D4E5F6ull, -40, u"Pelorin Heart"},
         {Service(Uuid16(0x180D), {Share(measurement), Share(location)}),
          Service(UuidText("6e400001-b5a3-f393-e0a9-e50e24dcca9e"), {Share(in), Share(out)})}});
    w.Peripherals.push_back({{0x0A0B0C0D0E0Full, -71, u"Thermo 7"}, {}});
    w.Peripherals.push_back({{0x112233445566ull, -90, u""}, {}});
    w.Peripherals.push_back(
        {{0x665544332211ull, -55, u"Other device"}, {Service(Uuid16(0x180D), {Share(stream)})}});
    const auto& p = w.Peripherals;
    // The heart advertises twice before the last device the road waits for.
    w.Scan = {p[0].Advertised, p[3].Advertised, p[2].Advertised, p[0].Advertised, p[1].Advertised};
    return w;
}

// Made on first use and never destroyed: threads of the world may run until
// the process ends. Under WorldMutex.
std::mutex& WorldMutex() {
    static auto* m = new std::mutex;
    return *m;
}
TWorld& World() {
    static auto* world = new TWorld(Scripted("host-world") ? HostWorld() : SensorWorld());
    return *world;
}

void DropLinks(UINT64 address) {
    std::vector<TComPtr<IBluetoothLEDevice>> dropping;
    {
        std::lock_guard lock(TDevice::DevicesMutex());
        for (auto* d : TDevice::Devices())
            if (d->Address() == address) dropping.push_back(TComPtr<IBluetoothLEDevice>::Share(d));
    }
    for (auto& d : dropping) static_cast<TDevice*>(d.Get())->Drop();
}

// `a` as its peripheral advertises it now: with its services.
TAdvertised AsAdvertisedLocked(const TAdvertised& a) {
    TAdvertised out = a;
    for (const auto& p : World().Peripherals) {
        if (p.Advertised.Address != a.Address) continue;
        for (const auto& service : p.Services) {
            GUID g{};
            service->get_Uuid(&g);
            out.Services.push_back(g);
        }
        break;
    }
    return out;
}

std::vector<TAdvertised> ScanOrder() {
    std::lock_guard lock(WorldMutex());
    const auto& w = World();
    std::vector<TAdvertised> scan;
    if (w.Scripted) {
        for (const auto& a : w.Scan) scan.push_back(AsAdvertisedLocked(a));
        return scan;
    }
    for (const auto& p : w.Peripherals)
        if (!p.Silent) scan.push_back(AsAdvertisedLocked(p.Advertised));
    return scan;
}

UINT16 MtuAt(UINT64 address) {
    std::lock_guard lock(WorldMutex());
    for (const auto& p : World().Peripherals)
        if (p.Advertised.Address == address) return p.Mtu;
    return 23;
}

std::u16string NameAt(UINT64 address) {
    std::lock_guard lock(WorldMutex());
    for (const auto& p : World().Peripherals)
        if (p.Advertised.Address == address) return p.Advertised.Name;
    return {};
}

bool ServicesAt(UINT64 address, std::vector<TComPtr<IGattDeviceService>>& services) {
    std::lock_guard lock(WorldMutex());
    for (const auto& p : World().Peripherals) {
        if (p.Advertised.Address != address) continue;
        services = p.Services;
        return true;
    }
    return false;
}

bool AdapterPresent() {
    std::lock_guard lock(WorldMutex());
    return World().AdapterPresent;
}

bool TakeFailure(UINT64 address, TFailure failure) {
    std::lock_guard lock(WorldMutex());
    for (auto& p : World().Peripherals)
        if (p.Advertised.Address == address) return std::exchange(p.Armed[int(failure)], false);
    return false;
}

// --- the control functions' world

TPeripheral& At(int peripheral) {
    return World().Peripherals.at(size_t(peripheral));
}

TCharacteristic* CharacteristicAt(int peripheral, int service, int characteristic) {
    std::lock_guard lock(WorldMutex());
    return At(peripheral).Characteristics.at(size_t(service)).at(size_t(characteristic));
}

std::vector<TComPtr<IBluetoothLEAdvertisementWatcher>> RunningWatchers() {
    std::vector<TComPtr<IBluetoothLEAdvertisementWatcher>> running;
    std::lock_guard lock(TWatcher::RunningMutex());
    for (auto* w : TWatcher::Running())
        running.push_back(TComPtr<IBluetoothLEAdvertisementWatcher>::Share(w));
    return running;
}

// One advertising event of `a` on every running watcher; false when none runs.
bool AdvertiseNow(const TAdvertised& a) {
    const auto running = RunningWatchers();
    for (auto& w : running) static_cast<TWatcher*>(w.Get())->RaiseNow(a);
    return !running.empty();
}

// One packet on every running watcher; false when none runs.
bool SendNow(UINT64 address, INT16 rssi, const TPacket& packet) {
    const auto running = RunningWatchers();
    for (auto& w : running) static_cast<TWatcher*>(w.Get())->RaisePacket(address, rssi, packet);
    return !running.empty();
}

void ForEachDevice(UINT64 address, void (TDevice::*change)()) {
    std::vector<TComPtr<IBluetoothLEDevice>> devices;
    {
        std::lock_guard lock(TDevice::DevicesMutex());
        for (auto* d : TDevice::Devices())
            if (d->Address() == address) devices.push_back(TComPtr<IBluetoothLEDevice>::Share(d));
    }
    for (auto& d : devices) (static_cast<TDevice*>(d.Get())->*change)();
}

}  // namespace

}  // namespace pelorin::tests::fake_ble

using namespace pelorin::tests::fake_ble;

// The control functions (fake_control.h), called by a test on its own
// threads; the world they script replaces the scripted one.
extern "C" {

__declspec(dllexport) void FakeBle_Reset() {
    Quirks() = 0;
    SetHold(false);
    std::lock_guard lock(WorldMutex());
    World() = TWorld{};
    World().Scripted = false;
}

__declspec(dllexport) void FakeBle_SetAdapterPresent(int present) {
    std::lock_guard lock(WorldMutex());
    World().AdapterPresent = present != 0;
}

__declspec(dllexport) int FakeBle_AddPeripheral(uint64_t address, const char16_t* name, int rssi) {
    TAdvertised a{address, INT16(rssi), name};
    int number;
    {
        std::lock_guard lock(WorldMutex());
        World().Peripherals.push_back(TPeripheral(a));
        number = int(World().Peripherals.size()) - 1;
    }
    AdvertiseNow(a);
    return number;
}

__declspec(dllexport) void FakeBle_SetName(int peripheral, const char16_t* name) {
    std::lock_guard lock(WorldMutex());
    At(peripheral).Advertised.Name = name;
}

__declspec(dllexport) int FakeBle_Advertise(int peripheral) {
    TAdvertised a;
    {
        std::lock_guard lock(WorldMutex());
        if (At(peripheral).Silent) return 0;
        a = AsAdvertisedLocked(At(peripheral).Advertised);
    }
    return AdvertiseNow(a) ? 1 : 0;
}

__declspec(dllexport) void FakeBle_SetAdvertising(int peripheral, int advertising) {
    std::lock_guard lock(WorldMutex());
    At(peripheral).Silent = advertising == 0;
}

// The AD structures of the peripheral's next advertisements and scan
// responses (at most 1650 bytes each); 0 for no such peripheral.
__declspec(dllexport) int FakeBle_SetAdvertisementData(int peripheral, const uint8_t* advertisement,
                                                       uint32_t advertisement_size,
                                                       const uint8_t* scan_response,
                                                       uint32_t scan_response_size) {
    if ((advertisement == nullptr && advertisement_size > 0) ||
        (scan_response == nullptr && scan_response_size > 0) || advertisement_size > 1650 ||
        scan_response_size > 1650)
        return 0;
    std::lock_guard lock(WorldMutex());
    if (peripheral < 0 || size_t(peripheral) >= World().Peripherals.size()) return 0;
    auto& a = At(peripheral).Advertised;
    a.Advertisement = std::vector<uint8_t>(advertisement, advertisement + advertisement_size);
    a.ScanResponse = std::vector<uint8_t>(scan_response, scan_response + scan_response_size);
    return 1;
}

// One packet now that carries exactly `data`: a scan response, or else an
// advertisement that no scan response follows. 1 when a watcher ran to
// receive it.
__declspec(dllexport) int FakeBle_AdvertiseData(int peripheral, const uint8_t* data, uint32_t size,
                                                int scan_response) {
    if ((data == nullptr && size > 0) || size > 1650) return 0;
    TAdvertised a;
    {
        std::lock_guard lock(WorldMutex());
        if (peripheral < 0 || size_t(peripheral) >= World().Peripherals.size()) return 0;
        a = At(peripheral).Advertised;
    }
    return SendNow(a.Address, a.RSSI, PacketOf(std::vector<uint8_t>(data, data + size), scan_response != 0))
               ? 1
               : 0;
}

// The MaxPduSize of the peripheral's GATT sessions, from 23 to 517; open
// sessions raise MaxPduSizeChanged. 0 when out of range.
__declspec(dllexport) int FakeBle_SetMTU(int peripheral, uint32_t mtu) {
    if (mtu < 23 || mtu > 517) return 0;
    UINT64 address;
    {
        std::lock_guard lock(WorldMutex());
        if (peripheral < 0 || size_t(peripheral) >= World().Peripherals.size()) return 0;
        At(peripheral).Mtu = UINT16(mtu);
        address = At(peripheral).Advertised.Address;
    }
    SessionsChanged(address, UINT16(mtu));
    return 1;
}

__declspec(dllexport) int FakeBle_AddService(int peripheral, const GUID* uuid) {
    std::lock_guard lock(WorldMutex());
    auto& p = At(peripheral);
    p.Services.push_back(Service(*uuid, {}));
    p.Characteristics.emplace_back();
    return int(p.Services.size()) - 1;
}

__declspec(dllexport) int FakeBle_AddCharacteristic(int peripheral, int service, const GUID* uuid,
                                                    uint32_t properties, int has_cccd) {
    std::lock_guard lock(WorldMutex());
    auto& p = At(peripheral);
    auto* c = new TCharacteristic(*uuid, GattCharacteristicProperties(properties), {});
    c->OwnedBy(p.Advertised.Address);
    if (!has_cccd) c->WithoutConfigDescriptor();
    static_cast<TService*>(p.Services.at(size_t(service)).Get())->Add(Share(c));
    auto& list = p.Characteristics.at(size_t(service));
    list.push_back(c);
    return int(list.size()) - 1;
}

__declspec(dllexport) void FakeBle_SetValue(int peripheral, int service, int characteristic,
                                            const uint8_t* bytes, uint32_t size) {
    CharacteristicAt(peripheral, service, characteristic)->Set(std::vector<uint8_t>(bytes, bytes + size));
}

// The value's length; its first `capacity` bytes are copied to `out`.
__declspec(dllexport) uint32_t
    FakeBle_GetValue(int peripheral, int service, int characteristic, uint8_t* out, uint32_t capacity) {
    const auto value = CharacteristicAt(peripheral, service, characteristic)->Value();
    std::memcpy(out, value.data(), std::min<size_t>(capacity, value.size()));
    return uint32_t(value.size());
}

__declspec(dllexport) int FakeBle_Notify(int peripheral, int service, int characteristic,
                                         const uint8_t* bytes, uint32_t size) {
    return CharacteristicAt(peripheral, service, characteristic)
        ->Notify(std::vector<uint8_t>(bytes, bytes + size));
}

__declspec(dllexport) int FakeBle_Writes(int peripheral, int service, int characteristic, int with_response) {
    return CharacteristicAt(peripheral, service, characteristic)->Writes(with_response != 0);
}

// The length of the value of the characteristic's write `index` (its first
// `capacity` bytes copied to `out`), or -1 when fewer writes came.
__declspec(dllexport) int FakeBle_Written(int peripheral, int service, int characteristic, int index,
                                          uint8_t* out, uint32_t capacity) {
    std::vector<uint8_t> value;
    if (!CharacteristicAt(peripheral, service, characteristic)->Written(index, value)) return -1;
    std::memcpy(out, value.data(), std::min<size_t>(capacity, value.size()));
    return int(value.size());
}

__declspec(dllexport) int FakeBle_IsSubscribed(int peripheral, int service, int characteristic) {
    return CharacteristicAt(peripheral, service, characteristic)->Notifying() ? 1 : 0;
}

__declspec(dllexport) int FakeBle_Registrations(int peripheral, int service, int characteristic) {
    return CharacteristicAt(peripheral, service, characteristic)->Registrations();
}

__declspec(dllexport) void FakeBle_HoldDiscoveries(int hold) {
    SetHold(hold != 0);
}

__declspec(dllexport) int FakeBle_HeldDiscoveries() {
    std::lock_guard lock(Hold().Mutex);
    return Hold().Waiting;
}

__declspec(dllexport) int FakeBle_OpenServices() {
    return TService::OpenServices().load();
}

__declspec(dllexport) void FakeBle_DropLink(int peripheral) {
    UINT64 address;
    {
        std::lock_guard lock(WorldMutex());
        address = At(peripheral).Advertised.Address;
    }
    ForEachDevice(address, &TDevice::Drop);
}

__declspec(dllexport) void FakeBle_RestoreLink(int peripheral) {
    UINT64 address;
    {
        std::lock_guard lock(WorldMutex());
        address = At(peripheral).Advertised.Address;
    }
    ForEachDevice(address, &TDevice::Restore);
}

// `failure`: 0 unreachable, 1 the next read fails, 2 the next write fails,
// 3 the next subscription is refused.
__declspec(dllexport) int FakeBle_FailNext(int peripheral, int failure) {
    if (failure < 0 || failure > 3) return 0;
    std::lock_guard lock(WorldMutex());
    At(peripheral).Armed[failure] = true;
    return 1;
}

// Adds a descriptor holding `value` to a characteristic; answers its
// position in the characteristic's list, or -1.
__declspec(dllexport) int FakeBle_AddDescriptor(int peripheral, int service, int characteristic,
                                                const GUID* uuid, const uint8_t* value, uint32_t size) {
    if (uuid == nullptr || (value == nullptr && size > 0)) return -1;
    return CharacteristicAt(peripheral, service, characteristic)
        ->AddDescriptor(*uuid, std::vector<uint8_t>(value, value + size));
}

// The length of the value of the descriptor at `position` (its first
// `capacity` bytes copied to `out`), or -1 for no such descriptor.
__declspec(dllexport) int FakeBle_GetDescriptorValue(int peripheral, int service, int characteristic,
                                                     int position, uint8_t* out, uint32_t capacity) {
    std::vector<uint8_t> value;
    if (!CharacteristicAt(peripheral, service, characteristic)->DescriptorValue(position, value)) return -1;
    std::memcpy(out, value.data(), std::min<size_t>(capacity, value.size()));
    return int(value.size());
}

__declspec(dllexport) void FakeBle_SetQuirks(uint32_t quirks) {
    Quirks() = quirks;
}

// Waits until no thread of the fake is raising an event; 1 when that came
// within `deadline_ms`.
__declspec(dllexport) int FakeBle_WaitIdle(uint32_t deadline_ms) {
    std::unique_lock lock(Busy().Mutex);
    return Busy().Idle.wait_for(lock, std::chrono::milliseconds(deadline_ms),
                                [] { return Busy().Count == 0; })
               ? 1
               : 0;
}

}  // extern "C"

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING class_id, pelorin::platform::winrt::abi::IActivationFactory** factory) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    const auto name = pelorin::platform::winrt::TextOf(class_id);
    if (name == u"Windows.Devices.Bluetooth.BluetoothAdapter") {
        *factory = static_cast<TStubIActivationFactory*>(new TAdapterStatics);
    } else if (name == u"Windows.Devices.Bluetooth.Advertisement.BluetoothLEAdvertisementWatcher") {
        *factory = static_cast<TStubIActivationFactory*>(new TWatcherFactory);
    } else if (name == u"Windows.Devices.Bluetooth.BluetoothLEDevice") {
        *factory = static_cast<TStubIActivationFactory*>(new TDeviceStatics);
    } else if (name == u"Windows.Devices.Bluetooth.GenericAttributeProfile.GattSession") {
        *factory = static_cast<TStubIActivationFactory*>(new TSessionStatics);
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return S_FALSE;
}
