/*
 * Turns a library that reports through callbacks into calls that wait for their answer. The static
 * callbacks copy what the library hands over into a TEvent and push it on the host's queue; Next
 * and Await take events off on the caller's side, and Await parks those it was not asked for in a
 * backlog that both look through first. The expected order is FindDevice, Connect, then reads,
 * writes, subscriptions or descriptor calls, and Disconnect. A new scan drops the device and its
 * service table, so requests need another Connect after it. Requests that fail throw TToolError
 * with the tool's exit code.
 */
#include "host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "format.h"
#include "sim_faults.h"
#include "tool_error.h"
#include "vendor_uuids.h"

namespace pelorin::tool {

namespace {

// The inverse of passing `this` to a discovery start or to BLEdevice_Connect. The pointer given
// there must be a THost* exactly, since the cast back from void* cannot adjust it.
THost* HostOf(void* ref) {
    return static_cast<THost*>(ref);
}

// The time is taken in the callback, not when the event is popped, so the gaps between
// advertisement times do not include the wait in the queue.
TEvent MakeEvent(TEventKind kind) {
    TEvent e;
    e.kind = kind;
    e.at = TClock::now();
    return e;
}

// Copies the text and numbers out of the library's record, so that an event can outlive the
// callback. Only the handle still points into the library.
TFoundDevice CopyDevice(const TUE_dev_rec& d) {
    std::string name = UEstringToUtf8(d.name);
    // From here on an empty name means "no name": NameMatches rejects it, and messages put NoName
    // back for display.
    if (name == NoName) name.clear();  // the library's word for a device without a name
    TFoundDevice found;
    found.handle = d.DevRef;
    found.id = d.ID;
    found.rssi = d.RSSI;
    found.name = std::move(name);
    return found;
}

// The library's name, or where it has none the vendor's, or none.
std::string NameOrVendor(std::string name, const TGUID& uuid) {
    // The placeholder counts as no name for characteristics too, since CopyServices sends both
    // kinds of name through here.
    if (!name.empty() && name != "<noname service>") return name;
    if (auto vendor = VendorUuidName(uuid); !vendor.empty()) return std::string(vendor);
    // With no vendor name either, the text comes back as it was, which may be empty or the
    // placeholder.
    return name;
}

// Copies the whole table, keeping the library's order and skipping nothing: a ServChar is made of
// the two positions s and c, and Characteristic later uses it to index the copy. Leaving out or
// sorting entries here would make every later ServChar point at the wrong one.
std::vector<TServiceInfo> CopyServices(TServicesList sl) {
    std::vector<TServiceInfo> services;
    const int64_t n = PelorinArrayCount(sl);
    for (int64_t s = 0; s < n; ++s) {
        TServiceInfo info{
            NameOrVendor(UEstringToUtf8(sl[s].ServiceName), sl[s].servUUID), sl[s].servUUID, {}};
        const TCharacteristicsList cl = sl[s].Characteristics;
        const int64_t m = PelorinArrayCount(cl);
        // The last member, the descriptors, starts as nullopt, meaning "not asked for";
        // LoadDescriptors replaces it with a list, which may be empty.
        for (int64_t c = 0; c < m; ++c)
            info.characteristics.push_back(
                {PELORIN_SERVCHAR(s, c), cl[c].Descriptor,
                 NameOrVendor(UEstringToUtf8(cl[c].CharacteristicName), cl[c].CharGUID), cl[c].CharGUID,
                 std::nullopt});
        services.push_back(std::move(info));
    }
    return services;
}

// Changes only A to Z, whatever the locale. The bytes of multi-byte UTF-8 characters pass
// unchanged, so a name stays intact, but accented letters match only in the same case.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Strips blanks only, not tabs or line breaks. The result is a view into the argument and must not
// outlive it.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool SameText(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// "C0:FF:EE:00:00:01" and "ZZ:FF:EE:00:00:01" look like addresses: groups of
// one or two letters or digits joined by colons.
bool LooksLikeAddress(std::string_view text) {
    // Without a colon the text stays a name, so "ab" or "Tag 7" is never refused as a bad address.
    if (text.find(':') == std::string_view::npos) return false;
    size_t group = 0;
    for (char c : text) {
        if (c == ':') {
            if (group == 0) return false;
            // For "C0:FF" the count runs 1, 2, back to 0 at the colon, then 1, 2. A third letter
            // in a group, as in "Tag:1", makes the text a name, and so does a colon with no group
            // before it.
            group = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) && group < 2) {
            ++group;
        } else {
            return false;
        }
    }
    // A text that ends in a colon has an empty last group and is no address.
    return group != 0;
}

}  // namespace

namespace {
// Flags, data and scan response time are those of the latest advertisement, while the times add
// up, one for each event. The caller has to check that the event belongs to this device.
void NoteAdvertisement(TFoundDevice& d, const TEvent& e) {
    d.connectable = (e.adv_flags & PELORIN_ADV_CONNECTABLE) != 0;
    d.adv_data = e.value;
    d.scan_response_at = e.scan_response_at;
    d.adv_times.push_back(e.at);
}
}  // namespace

// Catches unusable input before a scan is spent on it. A text that parses as an address is
// searched by ID only, never as a part of a name.
TDeviceQuery ParseDeviceQuery(const std::string& text, bool first) {
    if (Trimmed(text).empty())
        throw TToolError(TExit::Usage,
                         "DEVICE is empty: give an address (C0:FF:EE:00:00:01) or a part of a name");
    TDeviceQuery q{text, ParseAddress(text), first};
    // "ZZ:FF:EE:00:00:01" does not parse but has the shape of an address, so it is reported as a
    // typing error; searched as a name it would end only after the whole scan, with "no device
    // matches".
    if (!q.address && LooksLikeAddress(text))
        throw TToolError(
            TExit::Usage,
            "\"" + Printable(text) + "\" is not an address: six pairs of hex digits, C0:FF:EE:00:00:01");
    return q;
}

// Looks for the fragment anywhere in the name, ignoring ASCII case and blanks around the fragment.
// An empty fragment matches nothing here, although a blank filter in FilterMatches lets everything
// through.
bool NameMatches(std::string_view name, std::string_view fragment) {
    fragment = Trimmed(fragment);
    if (name.empty() || fragment.empty() || fragment.size() > name.size()) return false;
    // In "Heart Rate" (10 bytes) the fragment "rate" is tried at positions 0 to 6 and found at 6.
    for (size_t at = 0; at + fragment.size() <= name.size(); ++at)
        if (SameText(name.substr(at, fragment.size()), fragment)) return true;
    return false;
}

// The filter is a list of name fragments separated by commas, and one that fits is enough. A blank
// filter accepts every device, even one without a name; any other filter rejects nameless devices.
bool FilterMatches(std::string_view name, std::string_view filter) {
    if (Trimmed(filter).empty()) return true;
    for (size_t start = 0; start <= filter.size();) {
        // For "heart,tag" the first piece is 0 to 5; then start is 6, no comma is left, and min
        // turns npos into the size 9, giving "tag". The next start, 10, ends the loop. After a
        // trailing comma start equals the size, which substr still allows, and the empty piece
        // matches nothing.
        const size_t comma = std::min(filter.find(',', start), filter.size());
        if (NameMatches(name, filter.substr(start, comma - start))) return true;
        start = comma + 1;
    }
    return false;
}

// Prepares the virtual radio, if there is one, before the manager is created: first its world,
// then the staged faults. A throw on the way leaves no manager behind, which matters because the
// destructor does not run for a constructor that throws.
THost::THost(const TLibrary& library, const std::vector<std::string>& sim_faults,
             const std::filesystem::path& world)
    : FApi(library.Api()) {
    if (!world.empty()) {
        if (!FApi.IsVirtualRadio())
            throw TToolError(TExit::Usage, "--world needs the virtual radio library (Pelorin64Sim)");
        // Opened only to report a missing or unreadable file with the system's reason; what is
        // wrong inside the file is told by the library below.
        if (std::ifstream probe(world, std::ios::binary); !probe)
            throw TToolError(TExit::FileError, "cannot read " + world.string() + ": " + std::strerror(errno));
        if (FApi.PelorinSim_LoadWorldFile(world.string().c_str()) != 0)
            throw TToolError(TExit::FileError, FApi.PelorinSim_LastError());
    } else if (FApi.IsVirtualRadio()) {
        FApi.PelorinSim_LoadDemoWorld();
    }
    StageSimFaults(FApi, sim_faults);
    FManager = FApi.BLEmanager_create();
    if (!FManager) throw TToolError(TExit::NoAdapter, "no Bluetooth adapter (is the radio switched on?)");
    // These two callbacks stay for the manager's life. The host pointer they receive is not given
    // here but with each start of a scan.
    FApi.BLEmanager_AssignOnNewDeviceFound(FManager, &THost::OnNewDevice);
    FApi.BLEmanager_AssignOnDiscoveryEnd(FManager, &THost::OnDiscoveryEnd);
}

// The link is taken down first, because Disconnect still needs the library, the device handle and
// the queue.
THost::~THost() {
    Disconnect();
    // After this no callback reaches the host, so the queue may go.
    FApi.BLEmanager_free(FManager);
}

// Starts a scan and returns at once; its results come as events through Next. Any connected device
// and its service table are forgotten, so references from Connect or Characteristic end here.
void THost::StartScan(bool background, uint32_t timeout_ms, const std::string& filter, bool advertisements) {
    auto units = Utf8ToUEstring(filter);
    if (!units) throw TToolError(TExit::Usage, "the filter must be UTF-8 text of at most 128 units");
    if (advertisements && FApi.BLEmanager_AssignOnAdvertisement == nullptr)
        throw TToolError(TExit::NotSupported, "this library does not report advertisements");
    // Set on every start, also to nullptr, so that a scan without advertisements does not inherit
    // the callback of an earlier one.
    if (FApi.BLEmanager_AssignOnAdvertisement != nullptr)
        FApi.BLEmanager_AssignOnAdvertisement(FManager, advertisements ? &THost::OnAdvertisement : nullptr);
    FDevice = nullptr;  // a start ends the handles of the previous run
    FServices.clear();
    const auto start =
        background ? FApi.BLEmanager_StartDiscoveryInBackground : FApi.BLEmanager_StartDiscoveryLive;
    // A radio may refuse a start now and then (busy, or still stopping the
    // last run): the tool tries again a few times before it gives up.
    constexpr int Tries = 3;
    // `this` comes back as the callbacks' `ref`. The third refusal throws at once; the first two
    // are followed by pauses of 200 and 400 ms.
    for (int attempt = 1; !start(FManager, this, timeout_ms, units->data()); ++attempt) {
        if (attempt == Tries)
            throw TToolError(TExit::NoAdapter, "the radio refused to start a scan " + std::to_string(Tries) +
                                                   " times (no Bluetooth adapter, or is it switched off?)");
        // A pause that Ctrl-C ends; what is left in the queue is of runs gone.
        const auto pause = TClock::now() + std::chrono::milliseconds(200 * attempt);
        while (FQueue.PopUntil(pause)) {
        }
        if (Interrupted()) throw TToolError(TExit::Interrupted, "interrupted while starting a scan");
    }
}

// An empty list is accepted even when the library has no such function, since no filtering is then
// asked for. Only a real filter fails there.
void THost::SetServiceFilter(const std::vector<TGUID>& uuids) {
    if (FApi.BLEmanager_SetServiceFilter == nullptr) {
        if (uuids.empty()) return;
        throw TToolError(TExit::NotSupported,
                         "this library cannot filter by service (it lacks BLEmanager_SetServiceFilter)");
    }
    if (!FApi.BLEmanager_SetServiceFilter(FManager, uuids.data(), uuids.size()))
        throw TToolError(TExit::Usage, "the library refused the service filter (at most " +
                                           std::to_string(PELORIN_SERVICE_FILTER_MAX) + " UUIDs)");
}

// Only asks for the stop. The DiscoveryEnd event still follows, and a caller that scans again
// should take it off the queue first, or the next loop would read it as its own end.
void THost::StopScan() {
    FApi.BLEmanager_StopDiscovery(FManager);
}

// Hands out parked events first, whatever `until` says, so that values which arrived during an
// Await are not lost. An empty result means the time is up or, when interruptible, that Ctrl-C was
// pressed; callers ask Interrupted() to tell the two apart.
std::optional<TEvent> THost::Next(TClock::time_point until, bool interruptible) {
    // Parked events need no update of FLinkUp: Await handles Connected and Disconnected itself and
    // does not park them.
    if (!FBacklog.empty()) {
        TEvent e = std::move(FBacklog.front());
        FBacklog.pop_front();
        return e;
    }
    auto e = FQueue.PopUntil(until, interruptible);
    if (e && e->kind == TEventKind::Disconnected) FLinkUp = false;
    if (e && e->kind == TEventKind::Connected) FLinkUp = true;
    return e;
}

// Waits for the first event of one kind. A notification that comes in during a read, for instance,
// is parked and later returned by Next, in the order of arrival. Only the kind is compared, so
// there should be one request under way at a time, and the caller checks status and ServChar.
TEvent THost::Await(TEventKind kind, TClock::time_point until, const std::string& what, bool interruptible) {
    for (auto it = FBacklog.begin(); it != FBacklog.end(); ++it) {
        if (it->kind != kind) continue;
        TEvent e = std::move(*it);
        FBacklog.erase(it);
        return e;
    }
    for (;;) {
        if (interruptible && Interrupted())
            throw TToolError(TExit::Interrupted, "interrupted while waiting for " + what);
        auto e = FQueue.PopUntil(until, interruptible);
        if (!e) {
            // Ctrl-C also ends the pop without an event; going round again reaches the check at
            // the top, which throws Interrupted instead of reporting a timeout.
            if (interruptible && Interrupted()) continue;
            break;
        }
        if (e->kind == kind) return std::move(*e);
        if (e->kind == TEventKind::Connected) {
            FLinkUp = true;
        } else if (e->kind == TEventKind::Disconnected) {
            // The device cannot answer any more, so waiting for the deadline would be pointless.
            FLinkUp = false;
            throw TToolError(TExit::Failed, "the link went down while waiting for " + what);
        } else {
            FBacklog.push_back(std::move(*e));
        }
    }
    throw TToolError(TExit::Failed, "no answer to " + what + " in time");
}

// Scans until the query is decided, the scan ends or time runs out, then picks one device or
// throws. An address decides at its first sighting. A name waits NameSettle after its first match
// for others that fit too, unless `first` is set. StartScan drops any earlier connection state.
TFoundDevice THost::FindDevice(const TDeviceQuery& query, uint32_t scan_timeout_ms) {
    // With advertisements the tool learns whether a device takes connections.
    StartScan(false, scan_timeout_ms, "", FApi.BLEmanager_AssignOnAdvertisement != nullptr);
    std::vector<TFoundDevice> seen;
    // Positions rather than pointers, because `seen` grows during the scan and may move its
    // elements. `whole` holds those matches whose full name equals the text.
    std::vector<size_t> matches, whole;  // positions in `seen`
    // The extra AnswerDeadline gives the library time to report the end of the scan itself;
    // `until` only matters if that report does not come.
    const auto until = TClock::now() + std::chrono::milliseconds(scan_timeout_ms) + AnswerDeadline;
    std::optional<TClock::time_point> settled;  // when the name's matches are taken as all
    bool ended = false, decided = false;
    const std::string_view fragment = Trimmed(query.text);
    auto note_advertisement = [&](const TEvent& e) {
        for (auto& d : seen)
            if (d.id == e.devices.front().id) NoteAdvertisement(d, e);
    };
    while (!decided) {
        if (Interrupted()) {
            StopScan();
            throw TToolError(TExit::Interrupted, "interrupted while looking for \"" + query.text + "\"");
        }
        // Before the first match only `until` limits the wait; afterwards the earlier of the two
        // does.
        auto e = Next(settled ? std::min(*settled, until) : until);
        if (!e) {
            if (Interrupted()) continue;
            decided = true;  // settled, or the scan never ended
            continue;
        }
        if (e->kind == TEventKind::DiscoveryEnd) {
            ended = true;
            break;
        }
        if (e->kind == TEventKind::Advertisement) note_advertisement(*e);
        if (e->kind != TEventKind::DeviceFound) continue;
        const TFoundDevice& d = e->devices.front();
        seen.push_back(d);
        if (query.address) {
            if (d.id == *query.address) {
                matches.push_back(seen.size() - 1);
                decided = true;
            }
            continue;
        }
        if (!NameMatches(d.name, fragment)) continue;
        matches.push_back(seen.size() - 1);
        if (SameText(Trimmed(d.name), fragment)) whole.push_back(seen.size() - 1);
        if (query.first) decided = true;
        // Set by the first match only, so a stream of further matches cannot keep pushing the
        // decision back.
        if (!settled) settled = TClock::now() + NameSettle;
    }
    if (!ended) {
        StopScan();
        // Its end follows; the advertisements queued meanwhile still tell
        // whether the device takes connections.
        const auto drain = TClock::now() + std::chrono::seconds(1);
        // Not interruptible, so that the end is still collected after Ctrl-C. Devices first found
        // in this time are dropped and no longer change the choice.
        while (auto e = Next(drain, false)) {
            if (e->kind == TEventKind::DiscoveryEnd) break;
            if (e->kind == TEventKind::Advertisement) note_advertisement(*e);
        }
    }
    // One exact name beats partial ones: for "Tag" with "Tag" and "Tag 2" in range, matches has
    // two entries but whole has one, so "Tag" is taken. Two devices both called "Tag" stay
    // ambiguous.
    if (whole.size() == 1) return seen[whole.front()];
    if (matches.size() == 1 || (query.first && !matches.empty())) return seen[matches.front()];
    auto listed = [&](const TFoundDevice& d) {
        // Names come from the air, so they pass Printable before they reach the terminal, and Cut
        // keeps each device on one line.
        return "\n  " + AddressText(d.id) + "  " + Cut(Printable(d.name.empty() ? NoName : d.name), 58);
    };
    if (!matches.empty()) {
        std::string message =
            "\"" + query.text + "\" matches " + std::to_string(matches.size()) + " devices:";
        for (size_t i : matches) message += listed(seen[i]);
        message += "\ngive the address, more of the name, or --first to take the first";
        throw TToolError(TExit::Ambiguous, message);
    }
    std::string message = "no device matches \"" + query.text + "\" in a scan of " +
                          SecondsText(scan_timeout_ms / 1000.0) + "; " +
                          (seen.empty() ? "none was found" : "found:");
    for (const auto& d : seen) message += listed(d);
    throw TToolError(TExit::DeviceNotFound, message);
}

// Runs a scan of its own and collects advertisements of this one device until `count` have come,
// the time is up or the scan ends. Fewer than `count` is no error, and where the library cannot
// report advertisements the device is left as it was.
void THost::ListenToAdvertisements(TFoundDevice& device, size_t count, std::chrono::milliseconds time) {
    if (FApi.BLEmanager_AssignOnAdvertisement == nullptr) return;
    device.adv_times.clear();  // gaps count within one run only
    const auto until = TClock::now() + time;
    StartScan(false, uint32_t(time.count()), "", true);
    bool ended = false;
    while (device.adv_times.size() < count) {
        if (Interrupted()) {
            StopScan();
            throw TToolError(TExit::Interrupted, "interrupted while listening to " + AddressText(device.id));
        }
        auto e = Next(until);
        if (!e) break;
        if (e->kind == TEventKind::DiscoveryEnd) {
            ended = true;
            break;
        }
        // Compared by ID, since other devices in range advertise in the same scan.
        if (e->kind == TEventKind::Advertisement && e->devices.front().id == device.id)
            NoteAdvertisement(device, *e);
    }
    if (!ended) {
        StopScan();
        const auto drain = TClock::now() + std::chrono::seconds(1);
        // Everything up to the end of this run is thrown away, so that the next scan does not
        // start with its leftovers.
        while (auto e = Next(drain, false))
            if (e->kind == TEventKind::DiscoveryEnd) break;
    }
}

// Connects and returns the service table. The reference points at FServices, which the next
// StartScan clears and the next Connect overwrites.
const std::vector<TServiceInfo>& THost::Connect(const TFoundDevice& device) {
    TSharedBLEdevice* h = device.handle;
    // All callbacks go in before BLEdevice_Connect, because the service table is reported during
    // that call and would be missed by a callback assigned after it.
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
    const std::string who = "\"" + (device.name.empty() ? std::string(NoName) : Printable(device.name)) +
                            "\" (" + AddressText(device.id) + ")";
    if (!FApi.BLEdevice_Connect(h, this))
        throw TToolError(TExit::ConnectFailed,
                         "cannot connect to " + who + ": it could not be reached, or its services not read");
    // Set before the wait, since Disconnect in the handler below does nothing without a handle and
    // a link marked as up.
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

// True means that the link is down or there was none; false that the device did not report it
// within 2 seconds. The handle is given up first, so a second call, such as the destructor's,
// returns at once.
bool THost::Disconnect() {
    TSharedBLEdevice* h = std::exchange(FDevice, nullptr);
    // Parked events belong to the link that ends here and must not answer a request on the next
    // one.
    FBacklog.clear();
    if (!h || !FLinkUp) return true;
    FApi.BLEdevice_Disconnect(h);
    // The radio reports the link down on its own thread; what else the device
    // still sends meanwhile no longer matters.
    const auto until = TClock::now() + std::chrono::seconds(2);
    // Not interruptible: the link is still closed in an orderly way when Ctrl-C is what ended the
    // work.
    while (auto e = FQueue.PopUntil(until, false)) {
        if (e->kind == TEventKind::Disconnected) {
            FLinkUp = false;
            return true;
        }
    }
    return false;
}

// Nothing when the library lacks the function or no device is held.
std::optional<uint64_t> THost::Mtu() const {
    if (!FApi.BLEdevice_GetMTU || !FDevice) return std::nullopt;
    return FApi.BLEdevice_GetMTU(FDevice);
}

bool THost::IsConnected() const {
    // Asks the library instead of FLinkUp, which lags behind until the Disconnected event is taken
    // off the queue.
    return FDevice && FApi.BLEdevice_IsConnected(FDevice) == 1;
}

// Looks up a ServChar in the table read by Connect and checks that it can do what is wanted.
// `needed` may hold several property bits, of which one is enough; 0 skips the check. `what`
// completes the sentence "cannot ..." in the message.
const TCharInfo& THost::Characteristic(uint16_t serv_char, uint64_t needed, const char* what) const {
    // The high byte is the service's position, the low byte the characteristic's: 0x0102 is
    // characteristic 2 of service 1, both counted from 0.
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

// Lists the descriptors without reading their values. The index is the position in the library's
// list, and ReadDescriptor and WriteDescriptor take that same number. The list is empty without
// descriptor support or without a device.
std::vector<TDescriptorInfo> THost::Descriptors(uint16_t serv_char) const {
    std::vector<TDescriptorInfo> descriptors;
    if (!FApi.HasDescriptors() || !FDevice) return descriptors;
    const TDescriptorsList list = FApi.BLEdevice_GetDescriptors(FDevice, serv_char);
    const int64_t n = PelorinArrayCount(list);
    for (int64_t i = 0; i < n; ++i)
        descriptors.push_back({uint64_t(i), UEstringToUtf8(list[i].DescriptorName), list[i].DescGUID, {}});
    return descriptors;
}

// Returns only after the answer has come with status 0. A refused call throws at once, because no
// answer is to be expected for it.
void THost::WriteDescriptor(uint16_t serv_char, uint64_t index, const std::vector<uint8_t>& bytes) {
    const std::string what =
        "the write of descriptor " + std::to_string(index) + " of " + ServCharText(serv_char);
    if (!FApi.HasDescriptors() ||
        !FApi.BLEdevice_WriteDescriptor(FDevice, serv_char, index, bytes.data(), bytes.size()))
        throw TToolError(TExit::Failed, "the library refused " + what);
    TEvent e = Await(TEventKind::DescriptorWrite, TClock::now() + AnswerDeadline, what);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
}

// Fills in the descriptors of the whole table. On false they stay nullopt, so "not available"
// remains distinct from an empty list, "has none". With `read_values` it makes one round trip for
// each descriptor, which can take a while on a large table.
bool THost::LoadDescriptors(bool read_values) {
    if (!FApi.HasDescriptors() || !FDevice) return false;
    for (auto& service : FServices)
        for (auto& c : service.characteristics) {
            std::vector<TDescriptorInfo> descriptors = Descriptors(c.serv_char);
            if (read_values)
                for (auto& d : descriptors) {
                    try {
                        // A descriptor that cannot be read does not end the listing of the others.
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
    // The move is needed: a member of a local object is copied on return unless moved explicitly.
    return std::move(e.value);
}

// Checks the property first, so a characteristic that cannot be read is reported with what it can
// do, without asking the device.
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

// The type decides two things: the property the characteristic must have and the library function
// to call. With the type left open either write property will do, and the library's plain
// BLEdevice_Write is used.
void THost::Write(uint16_t serv_char, const std::vector<uint8_t>& bytes, TWriteType type) {
    const uint64_t needed = type == TWriteType::WithResponse ? PELORIN_PROP_WRITE
                            : type == TWriteType::WithoutResponse
                                ? PELORIN_PROP_WRITE_NO_RESPONSE
                                : PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE;
    Characteristic(serv_char, needed,
                   type == TWriteType::WithResponse      ? "be written with a response"
                   : type == TWriteType::WithoutResponse ? "be written without a response"
                                                         : "be written");
    const std::string what = "the write to " + ServCharText(serv_char);
    auto write = FApi.BLEdevice_Write;
    if (type == TWriteType::WithResponse) write = FApi.BLEdevice_WriteWithResponse;
    if (type == TWriteType::WithoutResponse) write = FApi.BLEdevice_WriteWithoutResponse;
    if (write == nullptr)
        throw TToolError(TExit::NotSupported,
                         std::string("this library cannot choose the write type (it lacks ") +
                             (type == TWriteType::WithResponse ? "BLEdevice_WriteWithResponse)"
                                                               : "BLEdevice_WriteWithoutResponse)"));
    if (bytes.size() > MaxValueBytes)
        throw TToolError(TExit::Usage, "a value holds at most " + std::to_string(MaxValueBytes) + " bytes");
    if (!write(FDevice, serv_char, bytes.data(), bytes.size()))
        throw TToolError(TExit::Failed, "the library refused " + what);
    // Waited for with every type: a write without response also counts as done only when the
    // library reports its Write event.
    TEvent e = Await(TEventKind::Write, TClock::now() + AnswerDeadline, what);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
}

// Combines two results, the return value of the call and the status in the Subscribe event. A
// status other than 0 means that the device refused and wins over the return value; a refused call
// without such an answer is the library's refusal.
void THost::Subscribe(uint16_t serv_char) {
    Characteristic(serv_char, PELORIN_PROP_NOTIFY | PELORIN_PROP_INDICATE, "notify or indicate");
    const std::string what = "the subscription to " + ServCharText(serv_char);
    const bool accepted = FApi.BLEdevice_Subscribe(FDevice, serv_char) == 1;
    // The answer is reported inside BLEdevice_Subscribe, so it is queued by now.
    std::optional<TEvent> answer;
    try {
        answer = Await(TEventKind::Subscribe, TClock::now() + std::chrono::milliseconds(500), what);
    } catch (const TToolError&) {
        // Without an event, an accepted call is a timeout and is thrown on. A refused call goes on
        // to the message below, which names the real cause better than "no answer".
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
    // Not interruptible, because unsubscribing may be the clean-up after Ctrl-C; otherwise Await
    // would throw before it looked at the queue.
    TEvent e = Await(TEventKind::Unsubscribe, TClock::now() + std::chrono::milliseconds(500), what, false);
    if (e.status != 0) throw TToolError(TExit::Failed, what + " failed: status " + std::to_string(e.status));
}

// ---- callbacks: copy and queue, nothing else ----

void PELORIN_CALL THost::OnNewDevice(void* ref, PUE_dev_rec d) {
    TEvent e = MakeEvent(TEventKind::DeviceFound);
    // Exactly one device goes into the event; FindDevice relies on that when it takes
    // devices.front().
    e.devices.push_back(CopyDevice(*d));
    HostOf(ref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnDiscoveryEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    TEvent e = MakeEvent(TEventKind::DiscoveryEnd);
    // A null list gives an event without devices, whatever the count says. The event itself is
    // still pushed, as the scan loops wait for it.
    for (uint64_t i = 0; d && i < count; ++i) e.devices.push_back(CopyDevice(d[i]));
    HostOf(ref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnAdvertisement(void* ref, PUE_dev_rec d, PUE_adv_rec adv) {
    TEvent e = MakeEvent(TEventKind::Advertisement);
    e.devices.push_back(CopyDevice(*d));
    // Without data the value stays empty; the event still counts as one advertisement and brings
    // its time and flags.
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
    // The complete table is copied inside the callback, so Connect works on its own copy and not
    // on the library's arrays.
    e.services = CopyServices(sl);
    HostOf(devref)->Push(std::move(e));
}

namespace {
// Common to all answers about a characteristic or descriptor. A null `val` leaves the value empty,
// which is how the write and subscription callbacks use it. The status is passed on unjudged; the
// waiting method decides what it means.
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
    // No method here awaits this kind: notifications reach the caller through Next, straight from
    // the queue or from the backlog.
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
    // ValueEvent knows only the ServChar, so the descriptor's position is added here and in
    // OnDescriptorWrite.
    e.index = index;
    HostOf(devref)->Push(std::move(e));
}

void PELORIN_CALL THost::OnDescriptorWrite(void* devref, uint16_t sc, uint64_t index, uint8_t st) {
    TEvent e = ValueEvent(TEventKind::DescriptorWrite, sc, st, nullptr, 0);
    e.index = index;
    HostOf(devref)->Push(std::move(e));
}

}  // namespace pelorin::tool
