/*
 * Turns a parsed JSON document into a TLoadedWorld, checking types, ranges and combinations of
 * fields as it reads. A TNode carries each value with its JSON pointer, so a failed check can name
 * the exact field, and the first failure ends the whole reading. ReadWorld settles the format and
 * version first, because the version decides whether unknown members are errors, then goes down
 * through ReadFaults and ReadPeripheral, which use the smaller readers for bytes, identifiers,
 * descriptors and streams. Rules that need several fields are checked once those fields are read.
 */
#include "platform/sim/world_schema.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "pelorin64_sim.h"
#include "platform/platform_text.h"
#include "platform/sim/sim_advertising.h"
#include "platform/sim/world_error.h"
#include "platform/sim/world_file.h"

namespace pelorin::platform::sim::loader {

namespace {

using json = nlohmann::json;

// Makes text from the file fit for an error message: at most 40 bytes of it are shown, with "..."
// after a longer one, and control characters become '?' so that the message stays on one line.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
    // letters would turn into '?'.
    for (char c : s.substr(0, 40)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    if (s.size() > 40) out += "...";
    return out + "\"";
}

// A JSON value with its pointer. `Strict`: unknown members are errors (a file
// of this reader's minor version or older); otherwise they are ignored.
class TNode {
   public:
    TNode(const json& value, std::string path, bool strict)
        : FValue(value), FPath(std::move(path)), FStrict(strict) {}

    const std::string& Path() const { return FPath; }
    [[noreturn]] void Fail(const std::string& what) const {
        loader::Fail(PELORIN_SIM_WORLD_INVALID, FPath, what);
    }

    // An object with only the members `known`.
    const TNode& Object(std::initializer_list<const char*> known) const {
        if (!FValue.is_object()) Fail("must be an object");
        if (FStrict)
            for (const auto& [key, v] : FValue.items()) {
                // The error is raised on a node made for the unknown member itself, so that its
                // pointer, and from it the line, is that of the member and not of the object
                // around it.
                bool listed = false;
                for (const char* k : known) listed = listed || key == k;
                if (!listed) TNode(v, FPath + "/" + Escape(key), FStrict).Fail("unknown field " + Quote(key));
            }
        return *this;
    }
    // True also for a member whose value is null, unlike Optional. The "exactly one of" checks use
    // Has, so {"hex": null, "text": "a"} counts as giving both.
    bool Has(const char* key) const { return FValue.is_object() && FValue.contains(key); }
    bool IsNull() const { return FValue.is_null(); }
    // For a required member. The failure carries the pointer of the absent member, which
    // OffsetOfPointer resolves to the object around it. The key goes into the path unescaped, so
    // it must not contain '~' or '/'.
    TNode operator[](const char* key) const {
        const std::string path = FPath + "/" + key;
        if (!Has(key)) TNode(FValue, path, FStrict).Fail("is missing");
        return TNode(FValue.at(key), path, FStrict);
    }
    // A null member is treated as if it were not there, so the caller's default stays in force.
    std::optional<TNode> Optional(const char* key) const {
        if (!Has(key) || FValue.at(key).is_null()) return std::nullopt;
        return (*this)[key];
    }

    // An array of at most `limit` elements.
    std::vector<TNode> Array(size_t limit) const {
        if (!FValue.is_array()) Fail("must be an array");
        // The limit is tested before any node is built, so an oversized array costs no more than
        // this comparison.
        if (FValue.size() > limit) Fail("has more than " + std::to_string(limit) + " elements");
        std::vector<TNode> out;
        out.reserve(FValue.size());
        for (size_t i = 0; i < FValue.size(); ++i)
            out.emplace_back(FValue[i], FPath + "/" + std::to_string(i), FStrict);
        return out;
    }
    std::string String(size_t limit) const {
        if (!FValue.is_string()) Fail("must be a string");
        const auto& s = FValue.get_ref<const std::string&>();
        if (s.size() > limit) Fail("is longer than " + std::to_string(limit) + " bytes");
        return s;
    }
    bool Bool() const {
        if (!FValue.is_boolean()) Fail("must be true or false");
        return FValue.get<bool>();
    }
    // Reads a whole number within low and high, both included. A number written with a fraction,
    // such as 1.0, is a float to the parser and is refused.
    int64_t Integer(int64_t low, int64_t high) const {
        if (!FValue.is_number_integer()) Fail("must be a whole number");
        // Values above INT64_MAX must be caught before the conversion to signed.
        // 18446744073709551615 would become -1, which a range starting at -1, such as that of
        // "times", would accept.
        if (FValue.is_number_unsigned() && FValue.get<uint64_t>() > uint64_t(INT64_MAX))
            Fail("must be at most " + std::to_string(high));
        const int64_t n = FValue.get<int64_t>();
        if (n < low || n > high) Fail("must be from " + std::to_string(low) + " to " + std::to_string(high));
        return n;
    }
    // The upper bound is one day, 86400000 ms, so the cast to 32 bits loses nothing.
    uint32_t Ms() const { return uint32_t(Integer(0, TWorldLimits::MaxMs)); }

   private:
    // The inverse of the unescaping in OffsetOfPointer: the key "a/b" becomes "a~1b". Without it,
    // a slash in a key would read as one more level of the pointer.
    static std::string Escape(const std::string& key) {
        std::string out;
        for (char c : key) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        return out;
    }
    // A reference into the parsed document, not a copy: the document must outlive the nodes made
    // from it.
    const json& FValue;
    std::string FPath;
    // Handed on to each child node, so the choice made for the root in ReadWorld holds for the
    // whole tree.
    bool FStrict;
};

// {"hex": "06 4A"} or {"text": "Pelorin"}, at most `limit` bytes; `known` are
// the members allowed, among them any further ones the caller reads (such as
// "at_ms").
std::vector<uint8_t> ReadBytes(const TNode& node, std::initializer_list<const char*> known,
                               size_t limit = TWorldLimits::ValueBytes) {
    node.Object(known);
    const bool hex = node.Has("hex"), text = node.Has("text");
    // Equal flags mean both or neither was given.
    if (hex == text) node.Fail("needs exactly one of \"hex\" and \"text\"");
    if (text) {
        const std::string s = node["text"].String(TWorldLimits::ValueBytes);
        return {s.begin(), s.end()};
    }
    const auto field = node["hex"];
    const std::string s = field.String(TWorldLimits::StringBytes);
    std::vector<uint8_t> bytes;
    // The first digit of a pair while it waits for the second, or -1 between bytes. For "4A", 4 is
    // kept here and then 4 * 16 + 10 = 74 is stored.
    int high = -1;
    for (char c : s) {
        if (c == ' ' || c == ':' || c == '-') {
            // Separators may stand only between whole bytes: "06 4A", "06:4A" and "064A" all give
            // the same two bytes, while "0 64A" fails here.
            if (high >= 0) field.Fail("splits a byte: " + Quote(s));
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) field.Fail("is not hex: " + Quote(s));
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(uint8_t(high * 16 + d));
            high = -1;
        }
    }
    // A digit still waiting at the end has no partner, as in "064".
    if (high >= 0) field.Fail("has an odd number of hex digits: " + Quote(s));
    if (bytes.size() > limit) field.Fail("is longer than " + std::to_string(limit) + " bytes");
    return bytes;
}

TBluetoothUUID ReadUUID(const TNode& node) {
    const std::string s = node.String(64);
    auto uuid = ParseUUID(s);
    if (!uuid) node.Fail("is not a UUID (four hex digits or the 36-character form): " + Quote(s));
    return *uuid;
}

// Identifiers are the address as 12 upper-case hex digits.
TText ReadAddress(const TNode& node) {
    const std::string s = node.String(32);
    // Either 12 digits without separators or 17 characters with a colon at positions 2, 5, 8, 11
    // and 14, the ones where i % 3 is 2.
    bool ok = s.size() == 12 || s.size() == 17;
    std::string digits;
    for (size_t i = 0; ok && i < s.size(); ++i) {
        if (s.size() == 17 && i % 3 == 2) {
            ok = s[i] == ':';
            continue;
        }
        ok = HexDigit(s[i]) >= 0;
        // Case and colons are dropped, so "a1:b2:c3:d4:e5:f6" and "A1B2C3D4E5F6" give the same
        // identifier, and ReadWorld can find duplicates by plain comparison.
        digits.push_back(char(std::toupper(static_cast<unsigned char>(s[i]))));
    }
    if (!ok) node.Fail("is not an address (A1:B2:C3:D4:E5:F6): " + Quote(s));
    return Utf8ToText(digits);
}

// A characteristic's descriptors: their UUIDs in order and, by the same
// positions, their values (null or missing: empty). The configuration
// descriptor stands for the subscription: it takes no value.
// Like ReadPeripheral, it builds objects that no other thread sees yet.
void ReadDescriptors(const TNode& uuids, const std::optional<TNode>& values,
                     TWorldCharacteristic& c) NO_THREAD_SAFETY_ANALYSIS {
    const auto list = uuids.Array(TWorldLimits::Descriptors);
    std::vector<TNode> given;
    if (values) {
        given = values->Array(TWorldLimits::Descriptors);
        // Fewer values than descriptors are fine, and the rest stay empty; a value beyond the list
        // would belong to nothing.
        if (given.size() > list.size()) values->Fail("has more values than there are descriptors");
    }
    // An explicit list overrides what ReadPeripheral derived from the properties. With
    // "descriptors": [] even a notifying characteristic has no configuration descriptor.
    c.HasCccd = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const TBluetoothUUID uuid = ReadUUID(list[i]);
        const bool valued = i < given.size() && !given[i].IsNull();
        if (uuid == ConfigurationDescriptorUUID) {
            if (c.HasCccd) list[i].Fail("is a second configuration descriptor");
            if (valued)
                given[i].Fail("is the value of the configuration descriptor, which is the subscription");
            c.HasCccd = true;
            // The configuration descriptor is not stored among the others; only its place is kept,
            // as the number of descriptors before it. A list of A, configuration, B gives
            // Descriptors {A, B} and CccdAt 1.
            c.CccdAt = c.Descriptors.size();
            continue;
        }
        auto d = std::make_shared<TWorldDescriptor>();
        d->UUID = uuid;
        d->Value = EmptyBytes();
        if (valued) {
            auto bytes = ReadBytes(given[i], {"hex", "text"});
            d->Value = MakeBytes(bytes.data(), bytes.size());
        }
        c.Descriptors.push_back(std::move(d));
    }
}

// The names allowed in "properties" with their bits. ReadPeripheral takes 0 for an unknown name,
// so no entry may have the value 0. The size of the table is also the limit on the length of the
// list.
constexpr std::pair<const char*, uint32_t> PropertyNames[] = {
    {"broadcast", PELORIN_PROP_BROADCAST},
    {"extended-properties", PELORIN_PROP_EXTENDED_PROPS},
    {"notify", PELORIN_PROP_NOTIFY},
    {"indicate", PELORIN_PROP_INDICATE},
    {"read", PELORIN_PROP_READ},
    {"write", PELORIN_PROP_WRITE},
    {"write-no-response", PELORIN_PROP_WRITE_NO_RESPONSE},
    {"signed-write", PELORIN_PROP_SIGNED_WRITE},
};

// The names allowed in "fault". ReadFault takes 0 for an unknown name, so no entry may be 0, and
// it lists the names in this order in its error message.
constexpr std::pair<const char*, int> FaultNames[] = {
    {"unreachable", PELORIN_SIM_FAULT_UNREACHABLE},
    {"discovery-no-event", PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT},
    {"discovery-empty", PELORIN_SIM_FAULT_DISCOVERY_EMPTY},
    {"characteristics", PELORIN_SIM_FAULT_CHARACTERISTICS},
    {"disconnect-raises", PELORIN_SIM_FAULT_DISCONNECT_RAISES},
    {"read-fails", PELORIN_SIM_FAULT_READ_FAILS},
    {"write-fails", PELORIN_SIM_FAULT_WRITE_FAILS},
    {"subscribe-refused", PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED},
    {"request-raises", PELORIN_SIM_FAULT_REQUEST_RAISES},
    {"scan-raises", PELORIN_SIM_FAULT_SCAN_RAISES},
    {"cancel-raises", PELORIN_SIM_FAULT_CANCEL_RAISES},
};

// Divides the fault kinds between the two lists: these belong in the top-level "faults", the
// others in a peripheral's. A new fault of the radio must be added here as well as to FaultNames,
// or it is accepted only under a peripheral.
bool RadioFault(int fault) {
    return fault == PELORIN_SIM_FAULT_SCAN_RAISES || fault == PELORIN_SIM_FAULT_CANCEL_RAISES;
}

// Reads one fault. `radio_level` says which list it stands in, and a kind that belongs in the
// other list is refused with a hint where to put it.
TLoadedFault ReadFault(const TNode& node, bool radio_level) {
    node.Object({"fault", "times", "after_operations", "at_ms", "service", "description"});
    const auto name_node = node["fault"];
    const std::string name = name_node.String(64);
    int fault = 0;
    for (const auto& [n, f] : FaultNames)
        if (name == n) fault = f;
    if (fault == 0) {
        std::string known;
        for (const auto& [n, f] : FaultNames) known += (known.empty() ? "" : ", ") + std::string(n);
        name_node.Fail("is not a fault: " + Quote(name) + " (known: " + known + ")");
    }
    if (RadioFault(fault) != radio_level)
        name_node.Fail(radio_level ? "is a fault of a peripheral: list it in the peripheral's \"faults\""
                                   : "is a fault of the radio: list it in the top-level \"faults\"");
    TFault f;
    // A fault without "times" strikes once.
    f.Remaining = 1;
    if (auto t = node.Optional("times")) {
        f.Remaining = int(t->Integer(-1, 1000000));
        // The range from -1 lets 0 through, so 0, a fault that would not strike at all, is refused
        // separately.
        if (f.Remaining == 0) t->Fail("must be -1 (always) or from 1 to 1000000");
    }
    if (auto a = node.Optional("after_operations")) f.Skip = int(a->Integer(0, 1000000));
    if (auto s = node.Optional("service")) {
        // The argument is the index of a service, which has a meaning for this one kind only;
        // elsewhere it is an error rather than silently dropped.
        if (fault != PELORIN_SIM_FAULT_CHARACTERISTICS) s->Fail("is only for the \"characteristics\" fault");
        f.Arg = int(s->Integer(0, int64_t(TWorldLimits::Services) - 1));
    }
    TLoadedFault out{fault, f, 0};
    if (auto at = node.Optional("at_ms")) out.AtMs = at->Ms();
    return out;
}

void ReadFaults(const TNode& list, bool radio_level, std::vector<TLoadedFault>& out) {
    // Spans one list, so the same kind may appear under several peripherals but only once in each.
    std::set<int> kinds;
    for (const auto& f : list.Array(TWorldLimits::Faults)) {
        auto fault = ReadFault(f, radio_level);
        if (!kinds.insert(fault.Kind).second) f["fault"].Fail("is listed twice: one fault of each kind");
        out.push_back(fault);
    }
}

// Reads what a characteristic sends by itself. There are three sources: a list of values, timed by
// an interval or by a recorded "at_ms" in each, a counter, and a ramp. The common fields are read
// first, then the list branch returns early and the generators follow.
TStreamSpec ReadStream(const TNode& node) {
    node.Object({"values", "counter", "ramp", "interval_ms", "start_ms", "period_ms", "loop", "count",
                 "description"});
    TStreamSpec s;
    const int kinds = int(node.Has("values")) + int(node.Has("counter")) + int(node.Has("ramp"));
    if (kinds != 1) node.Fail("needs exactly one of \"values\", \"counter\" and \"ramp\"");
    if (auto c = node.Optional("count")) s.Count = uint64_t(c->Integer(1, int64_t(1) << 40));
    if (auto l = node.Optional("loop")) s.Loop = l->Bool();
    if (auto i = node.Optional("interval_ms")) {
        s.IntervalMs = i->Ms();
        if (s.IntervalMs == 0) i->Fail("must be at least 1");
    }
    // By default the first value comes one interval after the beginning: an interval of 100 gives
    // a start of 100. This has to follow the reading of the interval and come before "start_ms",
    // which may replace it, even with 0.
    s.StartMs = s.IntervalMs;
    if (auto st = node.Optional("start_ms")) s.StartMs = st->Ms();
    if (node.Has("values")) {
        s.Kind = TStreamSpec::TKind::List;
        const auto values = node["values"].Array(TWorldLimits::StreamValues);
        if (values.empty()) node["values"].Fail("is empty");
        // The first value decides for the whole list whether the times are recorded; a value that
        // differs from it is an error.
        const bool recorded = values.front().Has("at_ms");
        uint32_t last = 0;
        for (const auto& v : values) {
            // "at_ms" has to be among the known members here, because ReadBytes checks the object
            // and would otherwise call it unknown in a strict file.
            auto bytes = ReadBytes(v, {"hex", "text", "at_ms"});
            s.Values.push_back(MakeBytes(bytes.data(), bytes.size()));
            if (v.Has("at_ms") != recorded)
                v.Fail(recorded ? "needs \"at_ms\" like the first value"
                                : "has \"at_ms\" but the first value has not");
            if (!recorded) continue;
            const uint32_t at = v["at_ms"].Ms();
            // Equal times are allowed, so several values may fall in the same millisecond; only
            // going back is refused.
            if (at < last) v["at_ms"].Fail("is earlier than the value before");
            s.AtMs.push_back(last = at);
        }
        if (recorded) {
            if (node.Has("interval_ms") || node.Has("start_ms"))
                node.Fail("gives both recorded times (\"at_ms\") and an interval");
            if (s.Loop) {
                // A looped recording must say how long a pass lasts, since the last "at_ms" does
                // not tell when the first value comes again.
                const auto p = node["period_ms"];
                s.PeriodMs = p.Ms();
                // With the last value at 900, a period of 900 is refused and 901 is accepted. It
                // also keeps the period above zero.
                if (s.PeriodMs <= last) p.Fail("must be later than the last value's \"at_ms\"");
                // Played again and again, a pass is a rate: at most one
                // value a millisecond on average, as a link carries them.
                if (s.Values.size() > uint64_t(s.PeriodMs) * TWorldLimits::LoopValuesPerMs)
                    p.Fail("plays " + std::to_string(s.Values.size()) + " values in a pass of " +
                           std::to_string(s.PeriodMs) + " ms: a looped stream sends at most " +
                           std::to_string(TWorldLimits::LoopValuesPerMs) + " value a millisecond");
            }
        } else if (!node.Has("interval_ms")) {
            node.Fail("needs \"interval_ms\", or \"at_ms\" in each value");
        }
        return s;
    }
    if (!node.Has("interval_ms")) node["interval_ms"].Fail("is missing");
    if (s.Loop) node["loop"].Fail("is only for \"values\" (a generator goes on until its \"count\")");
    constexpr int64_t Big = int64_t(1) << 62;
    const bool counter = node.Has("counter");
    const auto g = counter ? node["counter"] : node["ramp"];
    if (counter)
        g.Object({"start", "step", "bytes", "prefix"});
    else
        g.Object({"from", "to", "step", "bytes", "prefix"});
    s.Kind = counter ? TStreamSpec::TKind::Counter : TStreamSpec::TKind::Ramp;
    // The size of the generated number in bytes, 1 unless given and at most 8, the size of a
    // 64-bit integer.
    s.Width = 1;
    if (auto b = g.Optional("bytes")) s.Width = unsigned(b->Integer(1, 8));
    if (auto p = g.Optional("prefix")) s.Prefix = ReadBytes(*p, {"hex", "text"});
    // ReadBytes has already held the prefix to 512 bytes, but the number is added to it: a prefix
    // of 508 bytes leaves room for 4 more, not for 5.
    if (s.Prefix.size() + s.Width > TWorldLimits::ValueBytes) g.Fail("makes values longer than 512 bytes");
    if (counter) {
        if (auto st = g.Optional("start")) s.From = st->Integer(-Big, Big);
        // A counter has no end to reach, so unlike a ramp's its step may also be zero or negative.
        s.Step = 1;
        if (auto st = g.Optional("step")) s.Step = st->Integer(-Big, Big);
        return s;
    }
    s.From = g["from"].Integer(-Big, Big);
    s.To = g["to"].Integer(-Big, Big);
    // The default step leads towards the end: from 10 to 0 it is -1. With equal ends it is 1.
    s.Step = s.To >= s.From ? 1 : -1;
    if (auto st = g.Optional("step")) {
        s.Step = st->Integer(-Big, Big);
        // With equal ends either direction passes and only zero is refused. From 0 to 10, a step
        // of -2 is refused because it would lead away from the end.
        if (s.Step == 0 || (s.To > s.From && s.Step < 0) || (s.To < s.From && s.Step > 0))
            st->Fail("must be non-zero and lead from \"from\" to \"to\"");
    }
    return s;
}

// Builds a peripheral that no other thread can see before Apply publishes
// it under the world lock, so its fields are written without the lock.
TLoadedPeripheral ReadPeripheral(const TNode& node) NO_THREAD_SAFETY_ANALYSIS {
    node.Object({"address", "identifier", "name", "name_later", "rssi", "rssi_jitter",
                 "advertising_interval_ms", "advertising", "advertisement_data", "scan_response_data",
                 "connectable", "services", "faults", "link", "descriptors_listed", "description"});
    TLoadedPeripheral out;
    // `p` and out.Peripheral share one object, so what is written through `p` is in the result.
    // The later name, the jitter, the faults, the streams and the link steps are kept beside it in
    // `out`.
    auto p = out.Peripheral = std::make_shared<TWorldPeripheral>();
    // Equal answers mean both or neither is present. An address is brought to one spelling, while
    // an identifier is taken as written.
    if (node.Has("address") == node.Has("identifier"))
        node.Fail("needs exactly one of \"address\" and \"identifier\"");
    if (node.Has("address"))
        p->Identifier = ReadAddress(node["address"]);
    else
        p->Identifier = Utf8ToText(node["identifier"].String(TWorldLimits::IdentifierBytes));
    if (auto n = node.Optional("name")) p->Name = Utf8ToText(n->String(TWorldLimits::NameBytes));
    if (auto later = node.Optional("name_later")) {
        // Both members are required once "name_later" is given, as they are read with [] and not
        // with Optional.
        later->Object({"name", "after_ms"});
        out.LaterName = Utf8ToText((*later)["name"].String(TWorldLimits::NameBytes));
        out.NameAfterMs = (*later)["after_ms"].Ms();
    }
    if (auto r = node.Optional("rssi")) p->Rssi = int32_t(r->Integer(-127, 20));
    if (auto j = node.Optional("rssi_jitter")) out.RssiJitter = int32_t(j->Integer(0, 40));
    if (auto a = node.Optional("advertising_interval_ms")) p->AdvertisingIntervalMs = a->Ms();
    if (auto a = node.Optional("advertising")) p->Advertising = a->Bool();
    if (auto l = node.Optional("descriptors_listed")) p->ListsDescriptors = l->Bool();
    // AD structures as they go on air, not checked (malformed ones included).
    for (auto [key, field] : {std::pair{"advertisement_data", &TWorldPeripheral::AdvertisementData},
                              std::pair{"scan_response_data", &TWorldPeripheral::ScanResponseData}}) {
        if (auto d = node.Optional(key)) {
            // Only "hex" is accepted here, and the limit is that of advertising data in place of
            // the usual 512 bytes.
            const auto bytes = ReadBytes(*d, {"hex"}, ExtendedAdvertisingBytes);
            (*p).*field = MakeBytes(bytes.data(), bytes.size());
        }
    }
    if (auto c = node.Optional("connectable")) p->Connectable = c->Bool();

    if (auto services = node.Optional("services")) {
        const auto list = services->Array(TWorldLimits::Services);
        for (size_t si = 0; si < list.size(); ++si) {
            const auto& sn = list[si];
            sn.Object({"uuid", "characteristics", "description"});
            auto service = std::make_shared<TWorldService>();
            service->UUID = ReadUUID(sn["uuid"]);
            if (auto chars = sn.Optional("characteristics")) {
                const auto clist = chars->Array(TWorldLimits::Characteristics);
                for (size_t ci = 0; ci < clist.size(); ++ci) {
                    const auto& cn = clist[ci];
                    cn.Object({"uuid", "properties", "descriptors", "descriptor_values", "value", "echo",
                               "notify", "description"});
                    auto c = std::make_shared<TWorldCharacteristic>();
                    c->UUID = ReadUUID(cn["uuid"]);
                    // "properties" is required but may be empty. A name given twice does no harm,
                    // since the bits are combined with OR.
                    for (const auto& pn : cn["properties"].Array(std::size(PropertyNames))) {
                        const std::string name = pn.String(64);
                        uint32_t bit = 0;
                        for (const auto& [n, b] : PropertyNames)
                            if (name == n) bit = b;
                        if (bit == 0) pn.Fail("is not a property: " + Quote(name));
                        c->Properties = TBluetoothPropertyFlags(c->Properties | bit);
                    }
                    // Without a "descriptors" list, a characteristic that can notify or indicate
                    // gets the configuration descriptor. This must come after the properties and
                    // before ReadDescriptors, which decides anew from the list.
                    c->HasCccd = (c->Properties & (PELORIN_PROP_NOTIFY | PELORIN_PROP_INDICATE)) != 0;
                    if (auto ds = cn.Optional("descriptors"))
                        ReadDescriptors(*ds, cn.Optional("descriptor_values"), *c);
                    else if (auto dv = cn.Optional("descriptor_values"))
                        dv->Fail("needs \"descriptors\"");
                    c->Value = EmptyBytes();
                    if (auto v = cn.Optional("value")) {
                        auto bytes = ReadBytes(*v, {"hex", "text"});
                        c->Value = MakeBytes(bytes.data(), bytes.size());
                    }
                    if (auto e = cn.Optional("echo")) {
                        e->Object({"service", "characteristic"});
                        // The target is a pair of zero-based positions within this same
                        // peripheral. Only the range is checked here, because the target may stand
                        // further down in the file.
                        c->EchoService = int((*e)["service"].Integer(0, int64_t(TWorldLimits::Services) - 1));
                        c->EchoCharacteristic = int(
                            (*e)["characteristic"].Integer(0, int64_t(TWorldLimits::Characteristics) - 1));
                    }
                    if (auto n = cn.Optional("notify")) {
                        // Needs the properties to be read already; a stream would have no way to
                        // be sent without one of the two.
                        if ((c->Properties & (PELORIN_PROP_NOTIFY | PELORIN_PROP_INDICATE)) == 0)
                            n->Fail("needs the \"notify\" or \"indicate\" property");
                        // The stream refers to its characteristic by position. The indices hold
                        // because each service and characteristic is appended in the order of the
                        // file and none is skipped.
                        out.Streams.push_back({si, ci, ReadStream(*n)});
                    }
                    service->Characteristics.push_back(std::move(c));
                }
            }
            p->Services.push_back(std::move(service));
        }
        // Echo targets exist once every service is read.
        for (size_t si = 0; si < p->Services.size(); ++si)
            for (size_t ci = 0; ci < p->Services[si]->Characteristics.size(); ++ci) {
                const auto& c = *p->Services[si]->Characteristics[ci];
                // A negative index means that the characteristic has no echo.
                if (c.EchoService < 0) continue;
                const bool exists =
                    size_t(c.EchoService) < p->Services.size() &&
                    size_t(c.EchoCharacteristic) < p->Services[size_t(c.EchoService)]->Characteristics.size();
                // The nodes of the characteristics are gone by now, so the way to the "echo"
                // member is walked again from the service list to get its pointer for the message.
                if (!exists)
                    list[si]["characteristics"].Array(TWorldLimits::Characteristics)[ci]["echo"].Fail(
                        "names a characteristic the peripheral does not have");
            }
    }
    if (auto faults = node.Optional("faults")) ReadFaults(*faults, false, out.Faults);
    if (auto link = node.Optional("link")) {
        // The steps must be in order of time, though two may share a time. Whether drops and
        // restores alternate is not checked.
        uint32_t last = 0;
        for (const auto& step : link->Array(TWorldLimits::LinkSteps)) {
            step.Object({"drop_at_ms", "restore_at_ms"});
            if (step.Has("drop_at_ms") == step.Has("restore_at_ms"))
                step.Fail("needs exactly one of \"drop_at_ms\" and \"restore_at_ms\"");
            const bool up = step.Has("restore_at_ms");
            // The key is chosen first, so that an error in the time points at the member that was
            // really given.
            const auto at = step[up ? "restore_at_ms" : "drop_at_ms"];
            const uint32_t ms = at.Ms();
            if (ms < last) at.Fail("is earlier than the step before");
            out.Link.push_back({last = ms, up});
        }
    }
    return out;
}

// "1.0" -> (1, 0)
std::pair<int, int> ReadVersion(const TNode& node) {
    const std::string s = node.String(16);
    int major = -1, minor = -1;
    char rest = 0;
    // Exactly two conversions must succeed. "1" gives one; "1.0x" gives three, as %c catches what
    // follows. The width of 3 keeps the numbers small: "1.1234" reads 123 and leaves the 4 to %c,
    // so it is refused too.
    if (std::sscanf(s.c_str(), "%3d.%3d%c", &major, &minor, &rest) != 2 || major < 0 || minor < 0)
        loader::Fail(PELORIN_SIM_WORLD_VERSION, node.Path(),
                     "must be \"MAJOR.MINOR\", such as \"1.0\": " + Quote(s));
    return {major, minor};
}

}  // namespace

// Reads the whole document, or fails at the first error. The result shares nothing with a running
// world, so no lock is held here.
TLoadedWorld ReadWorld(const json& doc) NO_THREAD_SAFETY_ANALYSIS {
    // Not strict, since nothing is known of the version yet; this node serves only to find the
    // format and the version.
    TNode root(doc, "", false);
    if (!doc.is_object())
        loader::Fail(PELORIN_SIM_WORLD_VERSION, "", "not a world file: a world file is a JSON object");
    if (!root.Has("format") || !doc.at("format").is_string() ||
        doc.at("format").get<std::string>() != "pelorin-world")
        loader::Fail(PELORIN_SIM_WORLD_VERSION, "/format",
                     "must be \"pelorin-world\": this is not a world file");
    const auto [major, minor] = ReadVersion(root["version"]);
    if (major != WorldFormatMajor)
        loader::Fail(PELORIN_SIM_WORLD_VERSION, "/version",
                     "version " + std::to_string(major) + "." + std::to_string(minor) +
                         " is not readable here (this reader reads " + std::to_string(WorldFormatMajor) +
                         ".x)");
    // A later minor version may add members this reader does not know: they
    // are ignored. In a file of this minor version or older they are typos.
    const TNode world(doc, "", minor <= WorldFormatMinor);
    // With the reader at 1.1, files of 1.0 and 1.1 are strict and those of 1.2 are lenient.
    // Leniency covers unknown members only: known ones are checked in the same way.
    world.Object({"format", "version", "description", "adapter", "seed", "faults", "peripherals"});
    TLoadedWorld out;
    if (auto a = world.Optional("adapter")) {
        a->Object({"present"});
        if (auto p = a->Optional("present")) out.AdapterPresent = p->Bool();
    }
    // The range stops at INT64_MAX because Integer works with signed numbers.
    if (auto s = world.Optional("seed")) out.Seed = uint64_t(s->Integer(0, INT64_MAX));
    // Checked for type and length, then dropped. The descriptions further down are merely allowed
    // as members and are not read.
    if (auto d = world.Optional("description")) d->String(TWorldLimits::StringBytes);
    if (auto f = world.Optional("faults")) ReadFaults(*f, true, out.RadioFaults);
    if (auto ps = world.Optional("peripherals")) {
        // Holds the identifiers after ReadPeripheral has normalised addresses, so two spellings of
        // one address collide, and so does an "identifier" written as the same 12 upper-case
        // digits.
        std::set<TText> identifiers;
        for (const auto& pn : ps->Array(TWorldLimits::Peripherals)) {
            out.Peripherals.push_back(ReadPeripheral(pn));
            // The error goes to the later of the two, at whichever of the two members it used.
            if (!identifiers.insert(out.Peripherals.back().Peripheral->Identifier).second)
                pn[pn.Has("address") ? "address" : "identifier"].Fail(
                    "is the same as that of an earlier peripheral");
        }
    }
    return out;
}

}  // namespace pelorin::platform::sim::loader
