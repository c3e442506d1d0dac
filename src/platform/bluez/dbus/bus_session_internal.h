// What the bus session's files share: its limits and time-outs, and the
// calls and errors they all lay out or read alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bluez/dbus/bus_session.h"

namespace pelorin::platform::dbus::session {

// How long past its time-out a caller waits for a call's answer: the loop
// fails an expired call itself, and this bounds a wait that the loop cannot
// end (a loop that has stopped).
constexpr auto WaitMargin = std::chrono::seconds(2);

// The longest the loop sleeps: it looks at the connection at least this
// often, so that a call made on another thread with a longer time-out need
// not wake it to have its time-out watched.
constexpr std::chrono::microseconds IdleCheck{1000000};

// A burst: this many messages within a period. BurstPeriod is also how long
// the loop leaves messages of a burst waiting: what a burst of signals adds
// to their latency, against one wake-up of the loop and one of the event
// thread per period instead of per message.
constexpr int BurstMessages = 8;
constexpr std::chrono::microseconds BurstPeriod{2000};

// What the loop reads at once at least: many signals of a burst in one read.
constexpr size_t ReadChunk = 64 * 1024;
// A buffer grown for a long message goes back to this when it has emptied.
constexpr size_t KeptBuffer = 1024 * 1024;

// The failure of a call that the closed connection can no longer send or
// answer.
TCallError ConnectionClosed();

// An error answer as the caller sees it: its name, and its text when it
// has one.
TCallError ErrorOf(const TMessage& m);

// The bytes of a method call of `serial` with the arguments `args` writes.
std::vector<uint8_t> CallBytes(uint32_t serial, const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& method,
                               const TBusSession::TArgsFn& args);

}  // namespace pelorin::platform::dbus::session
