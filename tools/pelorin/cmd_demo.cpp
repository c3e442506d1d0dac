// pelorin demo: a guided tour of the library on the virtual radio's demo
// world: discovery with a filter, connect, the service table, read, write,
// subscribe with a few seconds of live values, unsubscribe, disconnect, free.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "format.h"
#include "host.h"
#include "interrupt.h"
#include "live_values.h"
#include "show.h"
#include "sim_animator.h"

namespace pelorin::tool {

namespace {

// Lets through both the heart-rate monitor and the thermometer; Discover then picks the one whose
// name contains "Heart".
constexpr const char* DemoFilter = "Heart,Thermo";
constexpr uint32_t DemoScanMs = 1000;
// The total in the "[n/9]" headings. The step numbers are written out at each Heading call, so
// adding a step means changing this and the numbers after it.
constexpr int Steps = 9;

// Returns the first match in table order, or null. The pointer leads into `services` and is good
// only as long as that table is.
const TCharInfo* FindChar(const std::vector<TServiceInfo>& services, uint16_t uuid16) {
    for (const auto& s : services)
        for (const auto& c : s.characteristics)
            if (ShortUuid(c.uuid) == uuid16) return &c;
    return nullptr;
}

const TCharInfo& NeedChar(const std::vector<TServiceInfo>& services, uint16_t uuid16) {
    if (const TCharInfo* c = FindChar(services, uuid16)) return *c;
    throw TToolError(TExit::NoSuchChar, "the demo device lacks characteristic " + std::to_string(uuid16));
}

// Runs the tour as nine steps that share one host. Each step prints a heading and its results to
// FOut and appends an object to the "steps" array of the JSON document. The steps depend on their
// order: Discover needs the host that Run creates, the middle ones need the link and service table
// from Connect, and nothing may touch FHost after Free. A step that fails throws, which skips the
// rest.
class TDemo {
   public:
    TDemo(const TCommandLine& line, const TLibrary& library, TOutput& out)
        : FLine(line), FLibrary(library), FOut(out), FSteps(out.Doc()["steps"] = nlohmann::json::array()) {}

    void Run() {
        Intro();
        FHost.emplace(FLibrary, FLine.sim_faults);
        const TFoundDevice device = Discover();
        Connect(device);
        Table();
        Read();
        Write();
        // A copy, not a reference into the host's service table: its ServChar is still printed
        // after Free has destroyed the host.
        const TCharInfo hr = NeedChar(FHost->Services(), 0x2A37);
        Subscribe(hr);
        Unsubscribe(hr);
        Disconnect();
        Free();
        FOut.Line();
        // The commands below load the default library; where that is not the
        // virtual radio (Pelorin64.dll on Windows), they name the one of the tour.
        std::string p = FLine.program;
        if (FLibrary.Path().filename() != TLibrary::DefaultName()) {
            // A path the user gave is repeated as given, so the suggested commands work from the
            // same directory; otherwise the file name is enough.
            const auto named = FLine.library.empty() ? FLibrary.Path().filename() : FLine.library;
            p += " --library " + named.string();
        }
        FOut.Line("Try next (every command has --help and --json):");
        FOut.Line("  " + p + " scan");
        FOut.Line("  " + p + " explore Heart");
        FOut.Line("  " + p + " watch Heart " + ServCharText(hr.serv_char));
        FOut.Line("  " + p + " --help");
    }

   private:
    void Heading(int n, const std::string& title, const std::string& calls) {
        FOut.Line();
        char number[16];
        std::snprintf(number, sizeof number, "[%d/%d] ", n, Steps);
        FOut.Line(number + title);
        FOut.Line("      " + calls);
    }

    // Appends an object for the step and returns a reference to it. The next call may move the
    // array's elements, so a step must finish with its reference before another Step call.
    nlohmann::json& Step(const char* name) {
        FSteps.push_back({{"step", name}});
        return FSteps.back();
    }

    void Intro() {
        FOut.Line("Pelorin64 demo on the virtual radio (" + FLibrary.Path().filename().string() + ")");
        FOut.Line("The demo world: a heart-rate monitor, a thermometer, an echo device, an");
        FOut.Line("iBeacon, a sensor with a long name and an Eddystone beacon. This tour drives");
        FOut.Line("it through the library's C functions only, as any host would.");
    }

    TFoundDevice Discover() {
        Heading(1,
                std::string("Discovery: a live run of ") + SecondsText(DemoScanMs / 1000.0) +
                    ", name filter \"" + DemoFilter + "\"",
                "BLEmanager_StartDiscoveryLive -> TUEOnNewDiscoveredDevice, per device");
        FHost->StartScan(false, DemoScanMs, DemoFilter);
        std::vector<TFoundDevice> found;
        // The scan's own length plus the time allowed for an answer, so the loop ends even if the
        // end of the discovery is never reported.
        const auto until = TClock::now() + std::chrono::milliseconds(DemoScanMs) + THost::AnswerDeadline;
        auto& step = Step("discovery");
        step["filter"] = DemoFilter;
        // Created before the loop so that the field is an empty array, not missing, when no device
        // passes the filter.
        step["devices"] = nlohmann::json::array();
        while (auto e = FHost->Next(until)) {
            if (Interrupted()) break;
            if (e->kind == TEventKind::DiscoveryEnd) break;
            if (e->kind != TEventKind::DeviceFound) continue;
            // The header waits for the first device, so an empty result shows no bare table.
            if (found.empty()) FOut.Line(DeviceTableHeader(false));
            found.push_back(e->devices.front());
            FOut.Line(DeviceRow(found.back(), false));
            step["devices"].push_back(DeviceJson(found.back()));
        }
        // Tested again after the loop, which Ctrl-C leaves in the same way as a normal end;
        // without this the tour would go on to connect.
        if (Interrupted())
            throw TToolError(TExit::Interrupted, "interrupted: the tour ended at its discovery");
        FOut.Line(std::to_string(found.size()) + " devices passed the filter; the run ended after " +
                  SecondsText(DemoScanMs / 1000.0));
        for (const auto& d : found)
            if (d.name.find("Heart") != std::string::npos) return d;
        throw TToolError(TExit::DeviceNotFound, "the demo world's heart-rate monitor did not show up");
    }

    void Connect(const TFoundDevice& device) {
        Heading(2, "Connect to " + DeviceLabel(device), "BLEdevice_Connect -> TUEOnServicesDiscovered");
        const auto start = TClock::now();
        // Connect returns the service table, so the time measured covers finding the services as
        // well as making the link.
        const auto& services = FHost->Connect(device);
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        size_t chars = 0;
        for (const auto& s : services) chars += s.characteristics.size();
        char took[32];
        std::snprintf(took, sizeof took, "%.1f ms", ms);
        FOut.Line("connected in " + std::string(took) + ": " + std::to_string(services.size()) +
                  " services, " + std::to_string(chars) + " characteristics");
        auto& step = Step("connect");
        step["device"] = DeviceJson(device);
        step["connect_ms"] = ms;
    }

    void Table() {
        // With this formula, service position 1 and characteristic 2 give 1 * 256 + 2 = 258, shown
        // in hex as 0x0102.
        Heading(3, "The service table: ServChar = service position * 256 + characteristic",
                "TServicesList: 16-byte header, then TServiceListItem records");
        for (const auto& l : ServiceTree(FHost->Services())) FOut.Line(l);
        Step("services")["services"] = ServicesJson(FHost->Services());
    }

    void Read() {
        Heading(4, "Read", "BLEdevice_Read -> TUEOnRead");
        auto& step = Step("read");
        step["values"] = nlohmann::json::array();
        for (uint16_t uuid : {0x2A00, 0x2A38, 0x2A19, 0x2A29}) {
            const TCharInfo* c = FindChar(FHost->Services(), uuid);
            // A characteristic that the device lacks is passed over here, unlike in Write and
            // Subscribe, where NeedChar ends the tour.
            if (!c) continue;
            const auto value = FHost->Read(c->serv_char);
            // Text values read better as text alone.
            const std::string decoded = DecodedText(*c, value);
            // Three cases: no decoding gives hex alone, a decoded value of more than 4 bytes gives
            // the decoding alone, and a shorter one gives both. A one-byte value with a decoding
            // is thus shown as hex and meaning side by side.
            const std::string shown = decoded.empty()    ? HexText(value)
                                      : value.size() > 4 ? decoded
                                                         : HexText(value) + "  " + decoded;
            FOut.Line(ServCharText(c->serv_char) + "  " + Column(c->name, 26) + "  " + shown);
            nlohmann::json v = ValueJson(*c, value);
            v["servchar"] = ServCharText(c->serv_char);
            v["name"] = c->name;
            step["values"].push_back(std::move(v));
        }
    }

    void Write() {
        Heading(5, "Write", "BLEdevice_Write -> TUEOnWrite");
        const TCharInfo& cp = NeedChar(FHost->Services(), 0x2A39);
        const std::vector<uint8_t> reset{0x01};  // "reset energy expended"
        FHost->Write(cp.serv_char, reset);
        FOut.Line(ServCharText(cp.serv_char) + "  " + cp.name + " <- " + HexText(reset) +
                  " (reset energy expended): status 0, done");
        Step("write")["written"] = {{"servchar", ServCharText(cp.serv_char)}, {"hex", HexText(reset)}};
    }

    void Subscribe(const TCharInfo& hr) {
        const double seconds = FLine.seconds.value_or(3.0);
        Heading(6, "Subscribe to " + CharLabel(hr) + ", " + SecondsText(seconds) + " of live values",
                "BLEdevice_Subscribe -> TUEOnSubscribe, then TUEOnNotify per value");
        FHost->Subscribe(hr.serv_char);
        auto& step = Step("subscribe");
        step["servchar"] = ServCharText(hr.serv_char);
        // Stays valid when "summary" is added to the step later, because inserting a key into a
        // JSON object does not move its other values.
        auto& values = step["values"] = nlohmann::json::array();
        TLiveSummary summary;
        {
            // The block ties the animator's life to the live values: it is destroyed before the
            // summary is printed and before Unsubscribe runs.
            TSimAnimator animator(FHost->Api(), hr);
            summary = ShowLiveValues(*FHost, hr, {std::nullopt, seconds}, FOut, &values);
        }
        FOut.Line(SummaryText(summary));
        step["summary"] = SummaryJson(summary);
        // Ctrl-C ends the whole tour, not only this step.
        if (Interrupted())
            throw TToolError(TExit::Interrupted, "interrupted: the tour ended at its live values");
        // Comes after the summary is stored and after the test for Ctrl-C, so a run that was
        // interrupted before its first value counts as interrupted, not as failed.
        if (summary.count == 0) throw TToolError(TExit::Failed, "no live value arrived");
    }

    void Unsubscribe(const TCharInfo& hr) {
        Heading(7, "Unsubscribe", "BLEdevice_Unsubscribe -> TUEOnUnsubscribe");
        FHost->Unsubscribe(hr.serv_char);
        FOut.Line("notifications of " + ServCharText(hr.serv_char) + " are off");
        Step("unsubscribe");
    }

    void Disconnect() {
        Heading(8, "Disconnect", "BLEdevice_Disconnect -> TUEOnDeviceDisconnect");
        // A link that is not reported down in time is shown and recorded, but does not end the
        // tour; Free still follows.
        const bool reported = FHost->Disconnect();
        FOut.Line(reported ? "the radio reported the link down"
                           : "the radio did not report the link down in time");
        Step("disconnect")["reported"] = reported;
    }

    void Free() {
        Heading(9, "Free", "BLEmanager_free");
        // Destroys the host here, inside the step, rather than with TDemo, so that the line below
        // is printed after the fact.
        FHost.reset();
        FOut.Line("the manager and every device handle it gave out are gone");
        Step("free");
    }

    const TCommandLine& FLine;
    const TLibrary& FLibrary;
    TOutput& FOut;
    nlohmann::json& FSteps;
    // Optional so that Run can create the host after the introduction and Free can destroy it
    // before the closing hints. If a step throws, the destructor of TDemo releases it.
    std::optional<THost> FHost;
};

}  // namespace

int RunDemo(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    // Checked before TDemo exists, so a library for a real radio is refused before anything is
    // printed or scanned.
    if (!library.Api().IsVirtualRadio())
        throw TToolError(TExit::Usage, "the demo needs the virtual radio library (Pelorin64Sim); " +
                                           library.Path().string() + " is not one");
    TDemo(line, library, out).Run();
    return out.Finish();
}

}  // namespace pelorin::tool
