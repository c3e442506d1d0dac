// A stand-in for a bus daemon's socket, as far as a client's connection and
// authentication go: it listens on a Unix socket of its own, and answers
// each client's EXTERNAL authentication as it is told (or not at all).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace pelorin::test {

class TFakeBus {
   public:
    enum class TAnswer {
        Accept,  // OK when the user named is the peer's, as a bus answers
        Refuse,  // REJECTED whatever the user
        Silent,  // takes the connection and never answers
        Full,    // takes no connection: its queue of connections stays full
    };

    explicit TFakeBus(TAnswer answer) : FAnswer(answer) {
        char dir[] = "/tmp/pelorin-fake-bus-XXXXXX";
        if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
        FDir = dir;
        chmod(FDir.c_str(), 0755);  // reachable by another user too
        FPath = FDir + "/bus";
        FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, FPath.c_str(), sizeof sa.sun_path - 1);
        if (bind(FListen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
        chmod(FPath.c_str(), 0777);
        if (answer == TAnswer::Full) {
            // A queue of one, filled by a connection nobody takes.
            if (listen(FListen, 0) != 0) throw std::runtime_error("listen");
            for (int i = 0; i < 4; ++i) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                    close(fd);
                    break;
                }
                FFillers.push_back(fd);
            }
            return;
        }
        if (listen(FListen, 8) != 0) throw std::runtime_error("listen");
        FServer = std::thread([this] { Serve(); });
    }
    ~TFakeBus() {
        FStop = true;
        shutdown(FListen, SHUT_RDWR);
        if (FServer.joinable()) FServer.join();
        close(FListen);
        for (int fd : FFillers) close(fd);
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    TFakeBus(const TFakeBus&) = delete;
    TFakeBus& operator=(const TFakeBus&) = delete;

    // As a D-Bus address.
    std::string Address() const { return "unix:path=" + FPath; }
    // Clients that have connected (and been taken) so far.
    int Clients() const { return FClients.load(); }
    // The AUTH lines received, without their line end.
    std::vector<std::string> AuthLines() const {
        std::lock_guard lock(FMutex);
        return FAuthLines;
    }
    // Ends the silent connections: their clients see the bus close them.
    void HangUp() { FHangUp = true; }

   private:
    void Serve() {
        std::vector<int> open;
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                ++FClients;
                if (FAnswer == TAnswer::Silent) {
                    open.push_back(fd);
                } else {
                    Answer(fd);
                    close(fd);
                }
            }
            if (FHangUp) {
                for (int fd : open) close(fd);
                open.clear();
            }
        }
        for (int fd : open) close(fd);
    }

    // Reads up to a line end; empty when the client went.
    static std::string ReadLine(int fd) {
        std::string line;
        char c;
        while (line.size() < 512 && recv(fd, &c, 1, 0) == 1) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            line.push_back(c);
        }
        return {};
    }

    void Answer(int fd) {
        char zero;
        if (recv(fd, &zero, 1, 0) != 1) return;
        const std::string auth = ReadLine(fd);
        {
            std::lock_guard lock(FMutex);
            FAuthLines.push_back(auth);
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
        std::string hex;
        for (char c : std::to_string(peer.uid)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", unsigned(static_cast<unsigned char>(c)));
            hex += two;
        }
        const bool ok = FAnswer == TAnswer::Accept && auth == "AUTH EXTERNAL " + hex;
        const std::string reply = ok ? "OK 0123456789abcdef0123456789abcdef\r\n" : "REJECTED EXTERNAL\r\n";
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (ok) ReadLine(fd);  // BEGIN
    }

    const TAnswer FAnswer;
    std::string FDir, FPath;
    int FListen = -1;
    std::vector<int> FFillers;
    std::thread FServer;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FHangUp{false};
    std::atomic<int> FClients{0};
    mutable std::mutex FMutex;
    std::vector<std::string> FAuthLines;
};

}  // namespace pelorin::test
