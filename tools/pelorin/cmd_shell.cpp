// pelorin shell: connects once and takes commands as lines (read, write,
// watch, unwatch, descriptors, read-descriptor, write-descriptor, mtu,
// services, disconnect), with history and completion of characteristics on a
// terminal. Notified values show as they come, between the commands.
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "commands.h"
#include "format.h"
#include "host.h"
#include "interrupt.h"
#include "line_reader.h"
#include "show.h"
#include "sim_animator.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {

const char* const ShellHelp = R"(Commands (CHAR: a ServChar such as 0x0102, or a UUID such as 2A19):
  read CHAR                      read a value
  write CHAR HEX... | "TEXT"     write bytes, or text in quotes
  write-no-response CHAR ...     the same as a write command (no answer)
  watch CHAR / unwatch CHAR      notified values show as they come
  descriptors CHAR               list the descriptors with their values
  read-descriptor CHAR INDEX     read one descriptor
  write-descriptor CHAR INDEX HEX...
  services                       the service table
  mtu                            the link's ATT MTU
  help                           this list
  disconnect, quit, Ctrl-D       end the session (so does Ctrl-C))";

const std::vector<std::string> ShellCommands = {"read",
                                                "write",
                                                "write-no-response",
                                                "watch",
                                                "unwatch",
                                                "descriptors",
                                                "read-descriptor",
                                                "write-descriptor",
                                                "services",
                                                "mtu",
                                                "help",
                                                "disconnect",
                                                "quit",
                                                "exit"};

// The words of a line: blanks separate them; "..." keeps blanks (and marks
// the word as text to write).
struct TWord {
    std::string text;
    bool quoted = false;
};

std::vector<TWord> Words(const std::string& line) {
    std::vector<TWord> words;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        TWord w;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) throw TToolError(TExit::Usage, "a quote is not closed");
            w = {line.substr(i + 1, end - i - 1), true};
            i = end + 1;
        } else {
            size_t end = line.find_first_of(" \t", i);
            if (end == std::string::npos) end = line.size();
            w.text = line.substr(i, end - i);
            i = end;
        }
        words.push_back(std::move(w));
    }
    return words;
}

class TShell {
   public:
    TShell(const TCommandLine& line, THost& host, const TFoundDevice& device)
        : FLine(line), FHost(host), FDevice(device) {}

    int Run() {
        FReader =
            TLineReader::Open("pelorin> ", [this](const std::string& before) { return Complete(before); });
        Print(DeviceLabel(FDevice) + ": connected, " + CountText(FHost.Services().size(), "service") +
              "; 'help' lists the commands" + (FReader->Editing() ? ", Tab completes them" : ""));
        bool ended = false;
        while (!ended && !FQuit && !Interrupted()) {
            ShowEvents();
            if (FLinkDown) break;
            auto text = FReader->Poll(std::chrono::milliseconds(50), ended);
            if (!text) continue;
            try {
                Execute(*text);
            } catch (const TToolError& e) {
                if (e.Code() == TExit::Interrupted) break;
                Print(std::string("error: ") + e.what());
            }
        }
        FReader.reset();
        if (FLinkDown) throw TToolError(TExit::Failed, "the link went down");
        for (auto& [sc, animator] : FWatched) {
            animator.reset();
            try {
                FHost.Unsubscribe(sc);
            } catch (const TToolError&) {
            }
        }
        const bool reported = FHost.Disconnect();
        std::cout << (reported ? "disconnected\n"
                               : "asked to disconnect; the radio did not report it in time\n");
        return 0;
    }

   private:
    void Print(const std::string& text) { FReader->PrintAbove(PrintableLines(text)); }

    void ShowEvents() {
        while (auto e = FHost.Next(TClock::now())) {
            if (e->kind == TEventKind::Disconnected) {
                FLinkDown = true;
                return;
            }
            if (e->kind != TEventKind::Notify) continue;
            const TCharInfo& info = FHost.Characteristic(e->serv_char, 0, "");
            Print(ServCharText(e->serv_char) + "  notified  " + ValueText(info, e->value));
        }
    }

    const TCharInfo& Char(const std::vector<TWord>& words, size_t at) {
        if (words.size() <= at)
            throw TToolError(TExit::Usage, words[0].text + " needs a characteristic (CHAR)");
        return ResolveCharacteristic(FHost, CharArgument(words[at].text));
    }

    static std::vector<uint8_t> Bytes(const std::vector<TWord>& words, size_t from) {
        if (words.size() == from + 1 && words[from].quoted)
            return std::vector<uint8_t>(words[from].text.begin(), words[from].text.end());
        std::vector<std::string> hex;
        for (size_t i = from; i < words.size(); ++i) hex.push_back(words[i].text);
        auto bytes = ParseHex(hex);
        if (!bytes)
            throw TToolError(TExit::Usage, "the bytes must be hex (01 02 ff) or text in quotes (\"hi\")");
        if (bytes->size() > MaxValueBytes)
            throw TToolError(TExit::Usage,
                             "a value holds at most " + std::to_string(MaxValueBytes) + " bytes");
        return *bytes;
    }

    static uint64_t Index(const std::vector<TWord>& words, size_t at) {
        if (words.size() <= at) throw TToolError(TExit::Usage, words[0].text + " needs a descriptor's INDEX");
        try {
            size_t used = 0;
            const unsigned long long i = std::stoull(words[at].text, &used);
            if (used == words[at].text.size()) return i;
        } catch (const std::exception&) {
        }
        throw TToolError(TExit::Usage, "\"" + words[at].text + "\" is not a descriptor's index (0, 1, ...)");
    }

    void Execute(const std::string& text) {
        const std::vector<TWord> words = Words(text);
        if (words.empty()) return;
        const std::string& command = words[0].text;
        if (command == "help") {
            Print(ShellHelp);
        } else if (command == "quit" || command == "exit" || command == "disconnect") {
            FQuit = true;
        } else if (command == "services") {
            for (const auto& l : ServiceTree(FHost.Services())) Print(l);
        } else if (command == "mtu") {
            auto mtu = FHost.Mtu();
            Print(mtu ? "MTU " + std::to_string(*mtu) : "this library does not tell the MTU");
        } else if (command == "read") {
            const TCharInfo& c = Char(words, 1);
            Print(ServCharText(c.serv_char) + "  " + ValueText(c, FHost.Read(c.serv_char)));
        } else if (command == "write" || command == "write-no-response") {
            const TCharInfo& c = Char(words, 1);
            if (words.size() < 3) throw TToolError(TExit::Usage, command + " needs the bytes to write");
            const auto bytes = Bytes(words, 2);
            const bool command_write = command == "write-no-response";
            FHost.Write(c.serv_char, bytes,
                        command_write ? TWriteType::WithoutResponse : TWriteType::Default);
            Print(ServCharText(c.serv_char) + "  " + (command_write ? "sent " : "wrote ") + HexText(bytes));
        } else if (command == "watch") {
            const TCharInfo& c = Char(words, 1);
            if (FWatched.count(c.serv_char)) return Print(ServCharText(c.serv_char) + " is watched already");
            FHost.Subscribe(c.serv_char);
            FWatched[c.serv_char] = std::make_unique<TSimAnimator>(FHost.Api(), c, FLine.world.empty());
            Print("watching " + CharLabel(c));
        } else if (command == "unwatch") {
            const TCharInfo& c = Char(words, 1);
            auto it = FWatched.find(c.serv_char);
            if (it == FWatched.end()) return Print(ServCharText(c.serv_char) + " is not watched");
            it->second.reset();
            FWatched.erase(it);
            FHost.Unsubscribe(c.serv_char);
            Print("stopped watching " + CharLabel(c));
        } else if (command == "descriptors") {
            const TCharInfo& c = Char(words, 1);
            const auto list = FHost.Descriptors(c.serv_char);
            if (list.empty()) Print(ServCharText(c.serv_char) + " has no descriptors");
            for (const auto& d : list) {
                std::string row = IndexText(d.index) + " " + UuidShortText(d.uuid) + "  " +
                                  (d.name.empty() ? "(no name)" : d.name);
                try {
                    row += "  " + HexText(FHost.ReadDescriptor(c.serv_char, d.index));
                } catch (const TToolError&) {
                    row += "  (cannot be read)";
                }
                Print(row);
            }
        } else if (command == "read-descriptor") {
            const TCharInfo& c = Char(words, 1);
            const uint64_t index = Index(words, 2);
            Print(ServCharText(c.serv_char) + " " + IndexText(index) + "  " +
                  HexText(FHost.ReadDescriptor(c.serv_char, index)));
        } else if (command == "write-descriptor") {
            const TCharInfo& c = Char(words, 1);
            const uint64_t index = Index(words, 2);
            if (words.size() < 4) throw TToolError(TExit::Usage, "write-descriptor needs the bytes to write");
            const auto bytes = Bytes(words, 3);
            FHost.WriteDescriptor(c.serv_char, index, bytes);
            Print(ServCharText(c.serv_char) + " " + IndexText(index) + "  wrote " + HexText(bytes));
        } else {
            throw TToolError(TExit::Usage, "unknown command \"" + command + "\" ('help' lists them)");
        }
    }

    // The commands for the first word; the device's characteristics (ServChar
    // and UUID, short where standard) for the second.
    std::vector<std::string> Complete(const std::string& before) const {
        std::istringstream in(before);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.empty()) return ShellCommands;
        if (words.size() != 1 || words[0] == "help" || words[0] == "services" || words[0] == "mtu") return {};
        std::vector<std::string> chars;
        for (const auto& s : FHost.Services())
            for (const auto& c : s.characteristics) {
                chars.push_back(ServCharText(c.serv_char));
                chars.push_back(UuidShortText(c.uuid));
            }
        return chars;
    }

    const TCommandLine& FLine;
    THost& FHost;
    const TFoundDevice& FDevice;
    std::unique_ptr<TLineReader> FReader;
    std::map<uint16_t, std::unique_ptr<TSimAnimator>> FWatched;
    bool FQuit = false;
    bool FLinkDown = false;
};

}  // namespace

int RunShell(const TCommandLine& line, const TLibrary& library, TOutput& out) {
    if (out.Json())
        throw TToolError(TExit::Usage, "the shell is for a person; every other command has --json");
    THost host(library, line.sim_faults, line.world);
    const TFoundDevice device = FindAndConnect(host, line, out);
    return TShell(line, host, device).Run();
}

}  // namespace pelorin::tool
