// pelorin record: connects to a device and writes a world file of it: its
// advertisement, service table with each characteristic's descriptors,
// readable values and descriptor values (--values) and what its
// characteristics notify for a while (--notify), with their timing. The
// virtual radio replays the file (pelorin --world FILE, PELORIN_SIM_WORLD).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "commands.h"
#include "format.h"
#include "host.h"
#include "interrupt.h"
#include "show.h"
#include "sim_animator.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {

// Members in the order written, so that a file reads from the top down.
using json = nlohmann::ordered_json;

// The value as the world file writes it: text when it is printable ASCII,
// hex otherwise.
json ValueForWorld(const std::vector<uint8_t>& value) {
    bool text = !value.empty();
    for (uint8_t b : value) text = text && b >= 0x20 && b < 0x7F;
    if (text) return {{"text", std::string(value.begin(), value.end())}};
    return {{"hex", HexText(value)}};
}

// The characteristic's descriptors as the world file lists them, and with
// `values` what they held (the configuration descriptor is the subscription:
// never recorded). Trailing descriptors without a value get no entry.
void AddDescriptors(const TCharInfo& info, bool values, json& cj, size_t& count) {
    if (!info.descriptors || info.descriptors->empty()) return;  // the loader's default stands
    json uuids = json::array(), given = json::array();
    size_t last_valued = 0;
    for (const auto& d : *info.descriptors) {
        uuids.push_back(UuidShortText(d.uuid));
        const bool configuration = ShortUuid(d.uuid) == 0x2902;
        if (values && !configuration && d.value && !d.value->empty()) {
            given.push_back(ValueForWorld(*d.value));
            last_valued = given.size();
        } else {
            given.push_back(nullptr);
        }
        ++count;
    }
    cj["descriptors"] = std::move(uuids);
    if (last_valued == 0) return;
    given.erase(given.begin() + std::ptrdiff_t(last_valued), given.end());
    cj["descriptor_values"] = std::move(given);
}

// The time between advertisements, as the middle of the gaps seen, in whole
// 10 ms; nothing from fewer than two.
std::optional<int64_t> AdvertisingInterval(const std::vector<TClock::time_point>& times) {
    if (times.size() < 2) return std::nullopt;
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    const int64_t middle = gaps[gaps.size() / 2];
    if (middle <= 0) return std::nullopt;
    return std::max<int64_t>(10, (middle + 5) / 10 * 10);
}

bool Notifies(const TCharInfo& c) {
    return (c.properties & (PELORIN_PROP_NOTIFY | PELORIN_PROP_INDICATE)) != 0;
}

}  // namespace

int RunRecord(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    using namespace std::chrono;
    if (line.notify_seconds && *line.notify_seconds > 3600)
        throw TToolError(TExit::Usage, "--notify records at most 3600 seconds");
    THost host(library, line.sim_faults, line.world);
    TFoundDevice device = Find(host, line, out);
    json peripheral = {{"address", AddressText(device.id)}, {"rssi", device.rssi}};
    if (!device.name.empty()) peripheral["name"] = device.name;
    // A device that only advertises, and cannot be connected, is recorded
    // as an advertiser.
    bool advertiser = false;
    out.Progress("connecting to " + DeviceLabel(device) + " ...");
    try {
        host.Connect(device);
    } catch (const TToolError& e) {
        if (e.Code() != TExit::ConnectFailed || device.connectable != false) throw;
        advertiser = true;
    }
    if (line.values) out.Progress("reading descriptors ...");
    host.LoadDescriptors(line.values);
    out.ClearProgress();
    const auto& services = host.Services();

    size_t chars = 0, values = 0, unreadable = 0, notified = 0, descriptors = 0;
    // Where each characteristic sits in the document.
    std::map<uint16_t, json::json_pointer> where;
    json service_list = json::array();
    for (size_t s = 0; s < services.size(); ++s) {
        json chars_json = json::array();
        for (size_t c = 0; c < services[s].characteristics.size(); ++c) {
            const auto& info = services[s].characteristics[c];
            json cj = {{"uuid", UuidShortText(info.uuid)}, {"properties", PropertyNames(info.properties)}};
            if (line.values && (info.properties & PELORIN_PROP_READ) != 0) {
                try {
                    cj["value"] = ValueForWorld(host.Read(info.serv_char));
                    ++values;
                } catch (const TToolError&) {
                    ++unreadable;  // recorded without a value
                }
            }
            AddDescriptors(info, line.values, cj, descriptors);
            where[info.serv_char] = json::json_pointer("/services/" + std::to_string(s) +
                                                       "/characteristics/" + std::to_string(c));
            chars_json.push_back(std::move(cj));
            ++chars;
        }
        service_list.push_back({{"uuid", UuidShortText(services[s].uuid)}, {"characteristics", chars_json}});
    }
    peripheral["services"] = std::move(service_list);
    // A notifying characteristic always has a configuration descriptor: when
    // none was listed, the library could not reach descriptors, and the
    // replay lists none either.
    bool notifies = false;
    for (const auto& s : services)
        for (const auto& c : s.characteristics) notifies = notifies || Notifies(c);
    if (notifies && descriptors == 0) peripheral["descriptors_listed"] = false;

    if (line.notify_seconds) {
        // Every characteristic that notifies or indicates, each timed from its
        // own subscription.
        std::map<uint16_t, TClock::time_point> since;
        std::map<uint16_t, json> streams;
        std::vector<std::unique_ptr<TSimAnimator>> animators;
        for (const auto& s : services)
            for (const auto& c : s.characteristics) {
                if (!Notifies(c)) continue;
                const auto t0 = TClock::now();
                try {
                    host.Subscribe(c.serv_char);
                } catch (const TToolError&) {
                    continue;  // refused: recorded without notifications
                }
                since[c.serv_char] = t0;
                streams[c.serv_char] = json::array();
                if (line.world.empty()) animators.push_back(std::make_unique<TSimAnimator>(host.Api(), c));
            }
        out.Progress("recording notifications for " + SecondsText(*line.notify_seconds) + " ...");
        const auto end =
            TClock::now() + duration_cast<TClock::duration>(duration<double>(*line.notify_seconds));
        while (TClock::now() < end && !Interrupted()) {
            const auto e = host.Next(end);
            if (!e) continue;
            if (e->kind == TEventKind::Disconnected)
                throw TToolError(TExit::Failed, "the link went down while recording");
            if (e->kind != TEventKind::Notify || !streams.count(e->serv_char)) continue;
            json v = ValueForWorld(e->value);
            v["at_ms"] =
                std::max<int64_t>(0, duration_cast<milliseconds>(e->at - since[e->serv_char]).count());
            streams[e->serv_char].push_back(std::move(v));
            ++notified;
        }
        animators.clear();
        out.ClearProgress();
        for (auto& [sc, list] : streams) {
            try {
                host.Unsubscribe(sc);
            } catch (const TToolError&) {
            }
            if (list.empty()) continue;
            peripheral[where[sc]]["notify"] = {{"values", std::move(list)}};
        }
    }

    const size_t recorded_services = services.size();
    host.Disconnect();
    // Its advertisements as they went on air (TX power, service and
    // manufacturer data included), and how often they came.
    out.Progress("listening to its advertisements ...");
    if (!Interrupted()) host.ListenToAdvertisements(device, 4, std::chrono::milliseconds(3000));
    out.ClearProgress();
    if (!device.adv_data.empty() || device.connectable) {
        const auto at = std::min<size_t>(device.scan_response_at, device.adv_data.size());
        peripheral["advertisement_data"] = {{"hex", HexText(std::span(device.adv_data).first(at))}};
        peripheral["scan_response_data"] = {{"hex", HexText(std::span(device.adv_data).subspan(at))}};
    }
    if (advertiser) peripheral["connectable"] = false;
    if (auto interval = AdvertisingInterval(device.adv_times))
        peripheral["advertising_interval_ms"] = *interval;

    json world = {{"format", "pelorin-world"},
                  {"version", "1.1"},
                  {"description", "recorded by pelorin record from " + DeviceLabel(device)},
                  {"peripherals", json::array({peripheral})}};
    const std::string text = world.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    const std::string summary =
        DeviceLabel(device) + (advertiser ? " (an advertiser, not connectable)" : "") + ": " +
        CountText(recorded_services, "service") + ", " + CountText(chars, "characteristic") + ", " +
        std::to_string(values) + " values read" +
        (unreadable ? " (" + std::to_string(unreadable) + " unreadable)" : "") + ", " +
        std::to_string(notified) + " notified values, " + std::to_string(descriptors) + " descriptors";
    out.Doc()["recorded"] = {
        {"services", recorded_services}, {"characteristics", chars}, {"values", values},
        {"unreadable", unreadable},      {"notified", notified},     {"descriptors", descriptors}};
    if (!line.out.empty()) {
        std::ofstream file(line.out, std::ios::binary);
        if (!file)
            throw TToolError(TExit::FileError,
                             "cannot write " + line.out.string() + ": " + std::strerror(errno));
        file << text;
        if (!file.flush())
            throw TToolError(TExit::FileError,
                             "cannot write " + line.out.string() + ": " + std::strerror(errno));
        out.Line("recorded " + summary);
        out.Line("wrote " + line.out.string() + "; replay it with: pelorin --world " + line.out.string() +
                 (advertiser ? " adv " : " explore ") + AddressText(device.id));
        out.Doc()["out"] = line.out.string();
    } else if (out.Json()) {
        out.Doc()["world"] = nlohmann::json::parse(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // Ctrl-C during --notify ends the recording with what came until then.
    if (Interrupted())
        throw TToolError(TExit::Interrupted,
                         "interrupted: the recording holds the notified values until Ctrl-C");
    return out.Finish();
}

}  // namespace pelorin::tool
