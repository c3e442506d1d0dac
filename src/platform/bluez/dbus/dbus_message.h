// D-Bus messages: a received message parsed in place, and the messages a
// client sends, laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/bluez/dbus/dbus_wire.h"

namespace pelorin::platform::dbus {

enum class TMessageType : uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

// A message's flag: the sender wants no answer.
constexpr uint8_t NoReplyExpected = 0x1;

// The fixed start of every message: byte order, type, flags, version, the
// body's length, the serial and the length of the header fields.
constexpr size_t MessageHeaderBytes = 16;

// A received message; its texts and body point into the bytes it was
// parsed from and live as long as they do.
struct TMessage {
    TMessageType Type = TMessageType::Signal;
    uint8_t Flags = 0;
    bool BigEndian = false;
    uint32_t Serial = 0;
    uint32_t ReplySerial = 0;  // answers only
    std::string_view Path, Interface, Member, ErrorName, Destination, Sender, Signature;
    const uint8_t* Body = nullptr;
    size_t BodySize = 0;

    // A reader of the body, which must be of `signature` (else TWireError).
    TWireReader Read(std::string_view signature) const;
    // A reader of the body whatever its signature.
    TWireReader ReadAny() const { return TWireReader(Body, BodySize, BigEndian); }
};

// The whole size of the message whose first MessageHeaderBytes bytes are at
// `data`. Throws TWireError for bytes that begin no message.
size_t MessageSize(const uint8_t* data);

// Parses the message of `size` bytes (as MessageSize told) at `data`.
// Throws TWireError for a message that breaks the format.
TMessage ParseMessage(const uint8_t* data, size_t size);

// What a method call is sent to.
struct TCallTarget {
    std::string_view Destination, Path, Interface, Member;
};

// The bytes of a method call of `serial`; `body` holds the arguments,
// written by a TWireWriter of offset 0, of `signature`.
std::vector<uint8_t> MethodCallBytes(uint32_t serial, const TCallTarget& target, std::string_view signature,
                                     const std::vector<uint8_t>& body);

// The bytes of an error answer of `serial` to the call `reply_serial`.
std::vector<uint8_t> ErrorBytes(uint32_t serial, uint32_t reply_serial, std::string_view destination,
                                std::string_view name, std::string_view message);

}  // namespace pelorin::platform::dbus
