// libFuzzer target for what the program reads from its decoder child: any
// bytes on the record channel, cut into records as the program cuts them,
// each payload read as every kind of value the protocol has.
//
// Checks that every record the program would take lies within the bytes
// received, that a head announcing more than the largest record is where
// reading stops, and that any payload a reader accepts writes back to
// exactly the same bytes: nothing was read past the payload, nothing left
// unread, and every size, flag and text was taken as sent.

#include "xo/child_decode_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace protocol = xo::child_decode;

[[noreturn]] void fail(const char* what, std::size_t at)
{
    std::fprintf(stderr, "child decode protocol: %s (record at byte %zu)\n", what, at);
    std::abort();
}

// The payload again from what a reader took, where the reader took it.
void check_round_trip(const std::vector<unsigned char>& payload, std::size_t at)
{
    const unsigned char* data = payload.data();
    const std::size_t size = payload.size();
    protocol::bitmap_shape shape;
    if (protocol::decode(data, size, shape) && protocol::encode(shape) != payload)
        fail("a shape that does not write back as read", at);
    protocol::message_record message;
    if (protocol::decode(data, size, message) && protocol::encode(message) != payload)
        fail("a message that does not write back as read", at);
    protocol::result_record result;
    if (protocol::decode(data, size, result) && protocol::encode(result) != payload)
        fail("a result that does not write back as read", at);
    protocol::bitmap_description description;
    if (protocol::decode(data, size, description) && protocol::encode(description) != payload)
        fail("a bitmap description that does not write back as read", at);
    std::uint64_t bytes = 0;
    if (protocol::decode_bytes(data, size, bytes) && protocol::encode_bytes(bytes) != payload)
        fail("a byte count that does not write back as read", at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    while (size - at >= protocol::record_head_size) {
        const auto kind = static_cast<protocol::record_kind>(data[at]);
        const std::uint32_t payload_size = protocol::payload_size_of(data + at);
        std::uint32_t little_endian = 0;
        for (std::size_t i = 0; i < 4; ++i)
            little_endian |= std::uint32_t(data[at + 1 + i]) << (8 * i);
        if (payload_size != little_endian)
            fail("a payload size that is not the head's", at);
        if (payload_size > protocol::largest_record || size - at - protocol::record_head_size < payload_size)
            break;
        // In a buffer of its own size, so that a read past the payload is
        // seen by the address sanitizer.
        const unsigned char* first = data + at + protocol::record_head_size;
        const std::vector<unsigned char> payload(first, first + payload_size);
        check_round_trip(payload, at);
        if (protocol::encode_record(kind, payload)
            != std::vector<unsigned char>(data + at, data + at + protocol::record_head_size + payload_size))
            fail("a record that does not write back as read", at);
        at += protocol::record_head_size + payload_size;
    }
    return 0;
}
