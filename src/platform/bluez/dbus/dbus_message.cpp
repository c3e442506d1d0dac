/*
 * Turns the bytes of a D-Bus message into a TMessage, and lays out method calls and errors as
 * bytes. On the way in, MessageSize works out the whole length from the fixed header, then
 * ParseMessage takes exactly that many bytes, reads the header fields and checks that the message
 * type has those it needs; the body is left for a TWireReader. On the way out, the finished body
 * is handed to Assemble, which puts the header before it. Malformed input ends in a TWireError,
 * and no state is kept between calls.
 */
#include "platform/bluez/dbus/dbus_message.h"

#include <cstring>

namespace pelorin::platform::dbus {

namespace {

// The header fields' codes.
enum : uint8_t {
    FieldPath = 1,
    FieldInterface = 2,
    FieldMember = 3,
    FieldErrorName = 4,
    FieldReplySerial = 5,
    FieldDestination = 6,
    FieldSender = 7,
    FieldSignature = 8,
    FieldUnixFds = 9,
};

// Copied with memcpy because `p` need not be aligned. The swap gives the value on a little-endian
// host: big-endian bytes 00 00 00 10 become 16.
uint32_t Read32(const uint8_t* p, bool big_endian) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return big_endian ? __builtin_bswap32(v) : v;
}

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
size_t Align8(size_t n) {
    return (n + 7) & ~size_t(7);
}

// The type is checked before the value is read, because a signature has a one-byte length and a
// string or path a four-byte one. The result is a view, not a copy.
std::string_view Text(TWireReader& r, std::string_view signature, char expected) {
    if (signature.size() != 1 || signature[0] != expected)
        throw TWireError("a header field of the wrong type");
    return expected == 'g' ? r.Signature() : r.String();
}

// One (code, variant) entry. `value` is a callable that writes the value itself, and it must write
// just the type that `signature` names.
template <class F>
void Field(TWireWriter& w, uint8_t code, std::string_view signature, F&& value) {
    w.Entry([&] {
        w.Byte(code);
        w.Variant(signature, value);
    });
}

// The fixed header, the header fields that `fields` writes (with Field), and
// the body 8-aligned after them. The fields' array length is the fixed
// header's last word.
template <class F>
std::vector<uint8_t> Assemble(TMessageType type, uint8_t flags, uint32_t serial,
                              const std::vector<uint8_t>& body, F&& fields) {
    std::vector<uint8_t> out;
    TWireWriter w(out);
    // Little-endian byte order, type, flags and protocol version 1, the four single bytes that
    // MessageSize and ParseMessage look at first.
    w.Byte('l').Byte(uint8_t(type)).Byte(flags).Byte(1);
    w.UInt32(uint32_t(body.size())).UInt32(serial);
    w.Array("(yv)", [&] { fields(w); });
    // This padding is in neither length: 61 bytes of fields end at 16 + 61 = 77, and the body
    // starts at 80. It is there even when the body is empty.
    out.resize(Align8(out.size()), 0);
    // The body was encoded as if it began at offset 0. Starting it on a multiple of 8, the largest
    // D-Bus alignment, keeps its inner padding right.
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

// The signature must match in full, so a reader for "s" refuses "su". Use ReadAny when the
// signature is looked at separately.
TWireReader TMessage::Read(std::string_view signature) const {
    if (Signature != signature) throw TWireError("a message of another signature");
    return ReadAny();
}

// Needs the whole fixed header at `data`, as it has no size to check against. With 61 bytes of
// fields and a body of 10 it gives 16 + 64 + 10 = 90.
size_t MessageSize(const uint8_t* data) {
    const uint8_t endian = data[0];
    if (endian != 'l' && endian != 'B') throw TWireError("not a message: unknown byte order");
    if (data[3] != 1) throw TWireError("a message of another protocol version");
    const bool big = endian == 'B';
    // Kept in 64 bits, so that two large 32-bit lengths do not wrap round to a small sum that
    // passes the limit below.
    const uint64_t body = Read32(data + 4, big);
    const uint64_t fields = Read32(data + 12, big);
    const uint64_t size = MessageHeaderBytes + Align8(fields) + body;
    if (fields > MaxArrayBytes || size > MaxMessageBytes) throw TWireError("a message longer than allowed");
    return size_t(size);
}

// The body pointer and the text fields refer to `data` instead of copying it, so the bytes must
// outlive the returned message.
TMessage ParseMessage(const uint8_t* data, size_t size) {
    // The size is compared first, because MessageSize reads the whole fixed header. Bytes beyond
    // the message are refused just as missing ones are.
    if (size < MessageHeaderBytes || MessageSize(data) != size) throw TWireError("a truncated message");
    TMessage m;
    m.BigEndian = data[0] == 'B';
    const uint8_t type = data[1];
    if (type < 1 || type > 4) throw TWireError("a message of an unknown type");
    m.Type = TMessageType(type);
    m.Flags = data[2];
    m.Serial = Read32(data + 8, m.BigEndian);
    if (m.Serial == 0) throw TWireError("a message without a serial");
    const size_t fields_size = Read32(data + 12, m.BigEndian);
    const size_t body_at = MessageHeaderBytes + Align8(fields_size);
    // The fields: an array of (code, variant), read with its length.
    TWireReader r(data, body_at, m.BigEndian);
    // These values are known already; reading them again moves the reader on to the length of the
    // fields array.
    r.Byte(), r.Byte(), r.Byte(), r.Byte();
    r.UInt32(), r.UInt32();  // the body's length and the serial, read above
    const size_t end = r.BeginArray('(');
    bool has_serial = false;
    while (r.More(end)) {
        r.BeginStruct();
        const uint8_t code = r.Byte();
        const auto sig = r.BeginVariant();
        switch (code) {
            case FieldPath:
                m.Path = Text(r, sig, 'o');
                break;
            case FieldInterface:
                m.Interface = Text(r, sig, 's');
                break;
            case FieldMember:
                m.Member = Text(r, sig, 's');
                break;
            case FieldErrorName:
                m.ErrorName = Text(r, sig, 's');
                break;
            case FieldDestination:
                m.Destination = Text(r, sig, 's');
                break;
            case FieldSender:
                m.Sender = Text(r, sig, 's');
                break;
            case FieldSignature:
                m.Signature = Text(r, sig, 'g');
                break;
            case FieldReplySerial:
                if (sig != "u") throw TWireError("a header field of the wrong type");
                m.ReplySerial = r.UInt32();
                // Notes that the field came at all, which is what the checks on answers and errors
                // below ask.
                has_serial = true;
                break;
            case FieldUnixFds:
                // No descriptors are negotiated: a message that carries some
                // cannot be read.
                throw TWireError("a message with file descriptors");
            default:
                // An unknown field is stepped over by its signature, so that the next entry is
                // read from the right place.
                r.Skip(sig);
                break;
        }
    }
    r.EndArray(end);
    // What is left before the body is padding.
    while (!r.AtEnd())
        if (r.Byte() != 0) throw TWireError("padding that is not zero");
    // Checked only now, because the fields may come in any order. A call may leave out its
    // interface, but a signal may not.
    switch (m.Type) {
        case TMessageType::MethodCall:
            if (m.Path.empty() || m.Member.empty()) throw TWireError("a call without a path or method");
            break;
        case TMessageType::Signal:
            if (m.Path.empty() || m.Interface.empty() || m.Member.empty())
                throw TWireError("a signal without a path, interface or name");
            break;
        case TMessageType::Error:
            if (m.ErrorName.empty() || !has_serial) throw TWireError("an error without a name or call");
            break;
        case TMessageType::MethodReturn:
            if (!has_serial) throw TWireError("an answer without its call");
            break;
    }
    m.Body = data + body_at;
    m.BodySize = size - body_at;
    // The reverse is let through: a signature with an empty body is not refused here.
    if (m.BodySize > 0 && m.Signature.empty()) throw TWireError("a body without a signature");
    return m;
}

// Flags of 0 leave the call expecting a reply. An empty interface, destination or signature means
// that its field is left out, not sent empty.
std::vector<uint8_t> MethodCallBytes(uint32_t serial, const TCallTarget& target, std::string_view signature,
                                     const std::vector<uint8_t>& body) {
    return Assemble(TMessageType::MethodCall, 0, serial, body, [&](TWireWriter& w) {
        Field(w, FieldPath, "o", [&] { w.ObjectPath(target.Path); });
        Field(w, FieldMember, "s", [&] { w.String(target.Member); });
        if (!target.Interface.empty()) Field(w, FieldInterface, "s", [&] { w.String(target.Interface); });
        if (!target.Destination.empty())
            Field(w, FieldDestination, "s", [&] { w.String(target.Destination); });
        if (!signature.empty()) Field(w, FieldSignature, "g", [&] { w.SignatureValue(signature); });
    });
}

// `reply_serial` is the serial of the call being refused, and ties the error to it. The message is
// the body's one string, where ErrorOf looks for the text.
std::vector<uint8_t> ErrorBytes(uint32_t serial, uint32_t reply_serial, std::string_view destination,
                                std::string_view name, std::string_view message) {
    std::vector<uint8_t> body;
    TWireWriter b(body);
    b.String(message);
    return Assemble(TMessageType::Error, NoReplyExpected, serial, body, [&](TWireWriter& w) {
        Field(w, FieldErrorName, "s", [&] { w.String(name); });
        Field(w, FieldReplySerial, "u", [&] { w.UInt32(reply_serial); });
        if (!destination.empty()) Field(w, FieldDestination, "s", [&] { w.String(destination); });
        Field(w, FieldSignature, "g", [&] { w.SignatureValue("s"); });
    });
}

}  // namespace pelorin::platform::dbus
