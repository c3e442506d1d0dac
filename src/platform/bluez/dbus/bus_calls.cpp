// The call table: the calls sent and not yet answered, by serial, each with
// its time-out.
#include <chrono>

#include "platform/bluez/dbus/bus_session.h"
#include "platform/bluez/dbus/bus_session_internal.h"

namespace pelorin::platform::dbus {

using namespace session;

// Removes the call under the lock and hands its callback to the caller, to be run outside it.
// Since ExpireCalls and FailCalls also take entries out under this lock, one of them gets the
// callback and the others find nothing: a call is answered once.
TBusSession::TReplyFn TBusSession::TakeCall(uint32_t serial) {
    TLock lock(FCallsMutex);
    const auto it = FCalls.find(serial);
    if (it == FCalls.end()) return {};
    auto done = std::move(it->second.Done);
    FCalls.erase(it);
    return done;
}

uint32_t TBusSession::NextSerial() {
    uint32_t serial = ++FSerial;
    while (serial == 0) serial = ++FSerial;  // a serial is never 0
    return serial;
}

// Answers the calls whose deadline has passed and returns the earliest one left, or nothing if
// none is. With deadlines 1 ms ago, in 5 ms and in 20 ms, the first fails and the second is
// returned.
std::optional<TBusSession::TClock::time_point> TBusSession::ExpireCalls() {
    const auto now = TClock::now();
    std::vector<TReplyFn> expired;
    std::optional<TClock::time_point> next;
    {
        TLock lock(FCallsMutex);
        for (auto it = FCalls.begin(); it != FCalls.end();) {
            if (it->second.Deadline <= now) {
                expired.push_back(std::move(it->second.Done));
                it = FCalls.erase(it);
                continue;
            }
            if (!next || it->second.Deadline < *next) next = it->second.Deadline;
            ++it;
        }
    }
    const TCallError timed_out{"org.freedesktop.DBus.Error.NoReply", "the call timed out"};
    // Run without the lock, because a callback may make a new call, which takes FCallsMutex.
    for (auto& done : expired) done(nullptr, &timed_out);
    return next;
}

void TBusSession::FailCalls(const TCallError& why) {
    std::unordered_map<uint32_t, TPendingCall> failed;
    {
        TLock lock(FCallsMutex);
        // The swap leaves an empty table, so a callback that adds a call does not disturb the loop
        // below.
        failed.swap(FCalls);
    }
    for (auto& [serial, call] : failed) call.Done(nullptr, &why);
}

void TBusSession::CallAsync(const std::string& destination, const std::string& path,
                            const std::string& interface, const std::string& method, const TArgsFn& args,
                            std::chrono::milliseconds timeout, TReplyFn done) {
    auto answer = [done = std::move(done)](const TMessage* reply, const TCallError* error) {
        try {
            done(reply, error);
        } catch (...) {
        }
    };
    if (FDead || FStop) {
        const auto closed = ConnectionClosed();
        answer(nullptr, &closed);
        return;
    }
    std::vector<uint8_t> bytes;
    uint32_t serial = 0;
    try {
        serial = NextSerial();
        // Built before the call enters the table, so an exception from args leaves no entry
        // behind.
        bytes = CallBytes(serial, destination, path, interface, method, args);
    } catch (const std::exception& e) {
        const TCallError err{"org.freedesktop.DBus.Error.Failed", e.what()};
        answer(nullptr, &err);
        return;
    }
    const auto deadline = TClock::now() + timeout;
    {
        TLock lock(FCallsMutex);
        // Entered before Send, as the reply may reach the loop thread before Send returns and must
        // find its serial here.
        FCalls[serial] = TPendingCall{std::move(answer), deadline};
    }
    Send(std::move(bytes));
    if (FDead) {
        // The loop has ended meanwhile: nothing will answer.
        const auto closed = ConnectionClosed();
        // The entry may have been added after FailCalls emptied the table. If it was answered
        // already, TakeCall returns an empty function and done is not run twice.
        if (const TReplyFn lost = TakeCall(serial)) lost(nullptr, &closed);
        return;
    }
    // A call made on another thread whose time-out ends before the loop
    // looks at the connection again shortens the loop's wait.
    if (!IsLoopThread()) {
        const auto ends =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        if (ends < FLoopWakeAt.load()) Wake();
    }
}

}  // namespace pelorin::platform::dbus
