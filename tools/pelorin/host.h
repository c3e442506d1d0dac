// The tool's use of the library as a host: one manager, discovery runs, one
// connected device at a time, and its requests. Every callback of the library
// only copies what it gets into an event and queues it; the main thread takes
// the events from the queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "event_queue.h"
#include "interrupt.h"
#include "library.h"

namespace pelorin::tool {

using TClock = std::chrono::steady_clock;

struct TFoundDevice {
    TSharedBLEdevice* handle = nullptr;
    uint64_t id = 0;
    int64_t rssi = 0;
    std::string name;  // empty for a device without a name
    // From its advertisements, when the library reports them: whether it
    // accepts a connection, the bytes of the last one (its AD structures,
    // those of the scan response from scan_response_at on) and when each came.
    std::optional<bool> connectable;
    std::optional<uint16_t> maker;  // the company its manufacturer data names
    std::vector<uint8_t> adv_data;
    uint64_t scan_response_at = 0;
    std::vector<TClock::time_point> adv_times;
};

// The text that stands for a device without a name.
inline constexpr const char* NoName = "<noname>";

// How a command names its device: by address, or by a part of its name.
struct TDeviceQuery {
    std::string text;                 // as given
    std::optional<uint64_t> address;  // it is an address
    bool first = false;               // take the first device whose name matches
};
// Parses the DEVICE argument; throws Usage for an empty one and for one
// that looks like an address but is none (ZZ:00:..., five parts).
TDeviceQuery ParseDeviceQuery(const std::string& text, bool first);

// A part of a name, as every command matches it: ASCII letters in either
// case, blanks around it ignored; an empty fragment or name matches nothing.
bool NameMatches(std::string_view name, std::string_view fragment);
// A comma-separated list of fragments: true when any matches (or the list is
// empty).
bool FilterMatches(std::string_view name, std::string_view filter);

struct TDescriptorInfo {
    uint64_t index = 0;  // its position in the characteristic's list
    std::string name;
    TGUID uuid{};
    std::optional<std::vector<uint8_t>> value;  // when it was read
};

struct TCharInfo {
    uint16_t serv_char = 0;
    uint64_t properties = 0;
    std::string name;
    TGUID uuid{};
    // Filled by THost::LoadDescriptors; null: not asked for (or the library
    // cannot list them).
    std::optional<std::vector<TDescriptorInfo>> descriptors;
};

struct TServiceInfo {
    std::string name;
    TGUID uuid{};
    std::vector<TCharInfo> characteristics;
};

enum class TEventKind {
    DeviceFound,
    Advertisement,
    DiscoveryEnd,
    Connected,
    Disconnected,
    Services,
    Read,
    Notify,
    Write,
    Subscribe,
    Unsubscribe,
    DescriptorRead,
    DescriptorWrite
};

struct TEvent {
    TEventKind kind{};
    TClock::time_point at{};
    std::vector<TFoundDevice> devices;  // DeviceFound, Advertisement (one), DiscoveryEnd (a background run's)
    std::vector<TServiceInfo> services;  // Services
    uint16_t serv_char = 0;              // Read, Notify, Write, Subscribe, Unsubscribe, Descriptor...
    uint64_t index = 0;                  // DescriptorRead, DescriptorWrite
    uint8_t status = 0;
    std::vector<uint8_t> value;  // Read, Notify; Advertisement: its AD structures
    // Advertisement: the TUE_adv_rec fields besides the bytes.
    uint64_t scan_response_at = 0;
    int64_t tx_power = PELORIN_ADV_TXPOWER_NONE;
    uint64_t adv_flags = 0;
};

class THost {
   public:
    // Loads the demo world, or the world file `world`, when the library is
    // the virtual radio (then stages `sim_faults`), and makes the manager.
    // Throws NoAdapter, and Usage for a world file it cannot load or a
    // library without the virtual radio.
    THost(const TLibrary& library, const std::vector<std::string>& sim_faults,
          const std::filesystem::path& world = {});
    // Disconnects a connected device and frees the manager.
    ~THost();
    THost(const THost&) = delete;
    THost& operator=(const THost&) = delete;

    const TPelorinApi& Api() const { return FApi; }

    // ---- discovery ----
    // `filter` is the library's comma-separated fragment list (UTF-8).
    // With `advertisements` every advertisement is queued too; throws
    // NotSupported when the library cannot report them.
    void StartScan(bool background, uint32_t timeout_ms, const std::string& filter,
                   bool advertisements = false);
    void StopScan();
    // The next runs report only devices that advertise one of `uuids` (none:
    // every device); throws NotSupported when the library cannot.
    void SetServiceFilter(const std::vector<TGUID>& uuids);
    // The next event, or nothing once `until` has passed (or at once after
    // Ctrl-C, when `interruptible`).
    std::optional<TEvent> Next(TClock::time_point until, bool interruptible = true);

    // Finds a device with a live scan. An address stops the scan at its
    // device. A part of a name must match one device: after the first match
    // the scan goes on for NameSettle to see whether another does (then it
    // throws Ambiguous with the list), unless the query takes the first. A
    // whole name (in either case) beats parts of longer names. Throws
    // DeviceNotFound, and Interrupted on Ctrl-C.
    TFoundDevice FindDevice(const TDeviceQuery& query, uint32_t scan_timeout_ms);
    // Listens to the device's advertisements in a run of its own until
    // `count` of them came or `time` passed, and notes them in it. The scan
    // ends the handles of earlier runs: call it when done with the device.
    void ListenToAdvertisements(TFoundDevice& device, size_t count, std::chrono::milliseconds time);
    static constexpr std::chrono::milliseconds NameSettle{1000};

    // ---- the connected device ----
    // Connects and returns the service table. Throws ConnectFailed.
    const std::vector<TServiceInfo>& Connect(const TFoundDevice& device);
    // Asks for the link to close and waits a moment for its report; true when
    // the report came.
    bool Disconnect();
    bool IsConnected() const;
    const std::vector<TServiceInfo>& Services() const { return FServices; }

    // The characteristic `serv_char` names; throws NoSuchChar, and NotSupported
    // when it has none of `needed` (PELORIN_PROP_... bits; 0 for no check).
    const TCharInfo& Characteristic(uint16_t serv_char, uint64_t needed, const char* what) const;

    std::vector<uint8_t> Read(uint16_t serv_char);
    // Throws NotSupported when the library lacks the chosen write type.
    void Write(uint16_t serv_char, const std::vector<uint8_t>& bytes, TWriteType type = TWriteType::Default);
    // The link's ATT MTU; nothing when the library cannot tell.
    std::optional<uint64_t> Mtu() const;
    void Subscribe(uint16_t serv_char);  // throws SubscribeRefused
    void Unsubscribe(uint16_t serv_char);

    // Lists every characteristic's descriptors into the service table, and
    // reads each one's value when `read_values` (a descriptor that cannot be
    // read is left without a value). False, and nothing is listed, when the
    // library cannot list descriptors.
    bool LoadDescriptors(bool read_values);
    // The value of a descriptor; throws Failed when it is refused or fails.
    std::vector<uint8_t> ReadDescriptor(uint16_t serv_char, uint64_t index);
    // Writes a descriptor and waits for the answer; throws Failed.
    void WriteDescriptor(uint16_t serv_char, uint64_t index, const std::vector<uint8_t>& bytes);
    // The descriptors of one characteristic (none when the library cannot
    // list them), without values.
    std::vector<TDescriptorInfo> Descriptors(uint16_t serv_char) const;

    // How long the tool waits for a device's answer.
    static constexpr std::chrono::seconds AnswerDeadline{5};

   private:
    // Waits for an event of `kind`, keeping the others for Next. Throws Failed
    // on the deadline, and when the link goes down meanwhile; when
    // `interruptible`, Interrupted on Ctrl-C.
    TEvent Await(TEventKind kind, TClock::time_point until, const std::string& what,
                 bool interruptible = true);
    void Push(TEvent event) { FQueue.Push(std::move(event)); }

    // The library's callbacks; `ref` / `devref` is the THost.
    static void PELORIN_CALL OnNewDevice(void* ref, PUE_dev_rec d);
    static void PELORIN_CALL OnDiscoveryEnd(void* ref, PUE_dev_rec d, uint64_t count);
    static void PELORIN_CALL OnAdvertisement(void* ref, PUE_dev_rec d, PUE_adv_rec adv);
    static void PELORIN_CALL OnConnect(void* devref);
    static void PELORIN_CALL OnDisconnect(void* devref);
    static void PELORIN_CALL OnServices(void* devref, TServicesList sl);
    static void PELORIN_CALL OnRead(void* devref, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt);
    static void PELORIN_CALL OnNotify(void* devref, uint16_t sc, uint8_t st, const uint8_t* val,
                                      uint64_t cnt);
    static void PELORIN_CALL OnWrite(void* devref, uint16_t sc, uint8_t st);
    static void PELORIN_CALL OnSubscribe(void* devref, uint16_t sc, uint8_t st);
    static void PELORIN_CALL OnUnsubscribe(void* devref, uint16_t sc, uint8_t st);
    static void PELORIN_CALL OnDescriptorRead(void* devref, uint16_t sc, uint64_t index, uint8_t st,
                                              const uint8_t* val, uint64_t cnt);
    static void PELORIN_CALL OnDescriptorWrite(void* devref, uint16_t sc, uint64_t index, uint8_t st);

    const TPelorinApi& FApi;
    TPelorin* FManager = nullptr;
    TEventQueue<TEvent> FQueue;
    TInterruptWaker FWaker{[this] { FQueue.Interrupt(); }};
    std::deque<TEvent> FBacklog;  // events taken from the queue while awaiting another kind
    TSharedBLEdevice* FDevice = nullptr;
    bool FLinkUp = false;
    std::vector<TServiceInfo> FServices;
};

}  // namespace pelorin::tool
