// pelorin record: connects to a device and writes a world file of it: its
// advertisement, service table with each characteristic's descriptors,
// readable values and descriptor values (--values) and what its
// characteristics notify for a while (--notify), with their timing. The
// virtual radio replays the file (pelorin --world FILE, PELORIN_SIM_WORLD).
#include <chrono>
#include <fstream>
#include <map>
#include <memory>

#include "commands.h"
#include "format.h"
#include "host.h"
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

bool Notifies(const TCharInfo& c) {
    return (c.properties & (PELORIN_PROP_NOTIFY | PELORIN_PROP_INDICATE)) != 0;
}

}  // namespace

int RunRecord(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    using namespace std::chrono;
    if (line.notify_seconds && *line.notify_seconds > 3600)
        throw TToolError(TExit::Usage, "--notify records at most 3600 seconds");
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line.device, line.scan_timeout_ms, out);
    if (line.values) out.Progress("reading descriptors ...");
    host.LoadDescriptors(line.values);
    out.ClearProgress();
    const auto& services = host.Services();

    json peripheral = {
        {"address", AddressText(device.id)}, {"rssi", device.rssi}, {"advertising_interval_ms", 100}};
    if (device.name != "<noname>") peripheral["name"] = device.name;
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
        while (TClock::now() < end) {
            const auto e = host.Next(end);
            if (!e) break;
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

    json world = {{"format", "pelorin-world"},
                  {"version", "1.1"},
                  {"description", "recorded by pelorin record from " + DeviceLabel(device)},
                  {"peripherals", json::array({peripheral})}};
    const std::string text = world.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    host.Disconnect();

    const std::string summary =
        DeviceLabel(device) + ": " + std::to_string(services.size()) + " services, " + std::to_string(chars) +
        " characteristics, " + std::to_string(values) + " values read" +
        (unreadable ? " (" + std::to_string(unreadable) + " unreadable)" : "") + ", " +
        std::to_string(notified) + " notified values, " + std::to_string(descriptors) + " descriptors";
    out.Doc()["recorded"] = {
        {"services", services.size()}, {"characteristics", chars}, {"values", values},
        {"unreadable", unreadable},    {"notified", notified},     {"descriptors", descriptors}};
    if (!line.out.empty()) {
        std::ofstream file(line.out, std::ios::binary);
        file << text;
        if (!file.flush()) throw TToolError(TExit::Failed, "cannot write " + line.out.string());
        out.Line("recorded " + summary);
        out.Line("wrote " + line.out.string() + "; replay it with: pelorin --world " + line.out.string() +
                 " explore " + AddressText(device.id));
        out.Doc()["out"] = line.out.string();
    } else if (out.Json()) {
        out.Doc()["world"] = nlohmann::json::parse(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return out.Finish();
}

}  // namespace pelorin::tool
