/*
 * Turns the records passed between this process and the decoder child into bytes and back.
 * `writer` appends fixed-width little-endian integers and size-prefixed blocks, and `reader` takes
 * them back in the same order, failing for good once anything is short. Each `encode` has a
 * `decode` that reads the same fields in the same order and succeeds only when no byte is left
 * over. `encode_record` frames a payload with a kind byte and its 32-bit size, `write_all` pushes
 * any buffer out whole, and `description_offset_for` places the description after the pixels.
 */
#include "xo/child_decode_protocol.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace xo::child_decode {

namespace {

// Little-endian values one after another; texts and byte blocks carry their
// size first.
class writer {
public:
    void u8(std::uint8_t value) { bytes.push_back(value); }
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    // Two's complement survives the cast: -1 goes out as FF FF FF FF, and `reader::i32` casts it
    // back to -1.
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void block(const unsigned char* data, std::size_t size)
    {
        // The 32-bit size comes first, so `reader::block` knows how many bytes follow. An empty
        // vector or string is written as four zero bytes.
        u32(static_cast<std::uint32_t>(size));
        bytes.insert(bytes.end(), data, data + size);
    }
    void block(const std::vector<unsigned char>& data) { block(data.data(), data.size()); }
    void text(const std::string& value)
    {
        block(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    }

    std::vector<unsigned char> bytes;

private:
    // Lowest byte first: u16 0x1234 becomes the bytes 34 12.
    void put(std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
};

// Reads what `writer` wrote; any read past the end, or a size larger than
// what is left, fails the reader for good.
class reader {
public:
    reader(const unsigned char* data_, std::size_t size_) : data(data_), size(size_) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    bool flag()
    {
        const std::uint8_t value = u8();
        // A byte other than 0 or 1 fails the reader, so a corrupt flag is never read as true.
        ok = ok && value <= 1;
        return value == 1;
    }
    std::vector<unsigned char> block()
    {
        const std::size_t length = u32();
        // `at` never passes `size`, so `size - at` cannot wrap. Comparing against it, rather than
        // computing `at + length`, also keeps a huge length from overflowing.
        if (!ok || length > size - at) {
            ok = false;
            return {};
        }
        std::vector<unsigned char> value(data + at, data + at + length);
        at += length;
        return value;
    }
    std::string text()
    {
        const std::vector<unsigned char> value = block();
        return std::string(value.begin(), value.end());
    }
    // True when every byte was read and nothing failed.
    bool finished() const { return ok && at == size; }
    bool good() const { return ok; }

private:
    std::uint64_t get(int count)
    {
        // Once `ok` is false every later read returns 0 and moves nothing. Callers can then read
        // all their fields and check once at the end.
        if (!ok || size - at < static_cast<std::size_t>(count)) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= std::uint64_t(data[at + static_cast<std::size_t>(i)]) << (8 * i);
        at += static_cast<std::size_t>(count);
        return value;
    }

    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
    bool ok = true;
};

// The field order here must match `get_shape` exactly, since nothing in the bytes names a field.
void put_shape(writer& out, const bitmap_shape& shape)
{
    out.i32(shape.type);
    out.i32(shape.width);
    out.i32(shape.height);
    out.i32(shape.bpp);
    out.u32(shape.red_mask);
    out.u32(shape.green_mask);
    out.u32(shape.blue_mask);
}

bitmap_shape get_shape(reader& in)
{
    bitmap_shape shape;
    shape.type = in.i32();
    shape.width = in.i32();
    shape.height = in.i32();
    shape.bpp = in.i32();
    shape.red_mask = in.u32();
    shape.green_mask = in.u32();
    shape.blue_mask = in.u32();
    return shape;
}

} // namespace

std::vector<unsigned char> encode_record(record_kind kind, const std::vector<unsigned char>& payload)
{
    writer out;
    out.u8(static_cast<std::uint8_t>(kind));
    out.u32(static_cast<std::uint32_t>(payload.size()));
    out.bytes.insert(out.bytes.end(), payload.begin(), payload.end());
    return out.bytes;
}

// Skips the kind byte that `encode_record` wrote first and reads the 32-bit payload size after it.
// The caller gives a head of `record_head_size` bytes.
std::uint32_t payload_size_of(const unsigned char* head)
{
    reader in(head + 1, record_head_size - 1);
    return in.u32();
}

std::uint64_t description_offset_for(std::uint64_t pixel_bytes)
{
    // Rounds up to a whole page: with 4096-byte pages, 5000 pixel bytes give 8192, 4096 stays
    // 4096, and 0 stays 0.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
    return (pixel_bytes + page - 1) / page * page;
}

bool write_all(int fd, const void* bytes, std::size_t size)
{
    const auto* first = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    // A partial write only moves `done` forward, and the loop sends the rest.
    while (done < size) {
        const ssize_t written = ::write(fd, first + done, size - done);
        // A write cut short by a signal before any byte went out is simply tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure too, so the loop cannot spin forever without
        // progress.
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::vector<unsigned char> encode(const bitmap_shape& shape)
{
    writer out;
    put_shape(out, shape);
    return out.bytes;
}

std::vector<unsigned char> encode(const message_record& message)
{
    writer out;
    out.i32(message.format);
    out.text(message.text);
    return out.bytes;
}

std::vector<unsigned char> encode(const libtiff_record& error)
{
    writer out;
    out.text(error.module);
    out.text(error.text);
    return out.bytes;
}

std::vector<unsigned char> encode(const result_record& result)
{
    writer out;
    // The flags go out as exactly 0 or 1, which is all that `reader::flag` accepts.
    out.u8(result.decoded ? 1 : 0);
    out.u8(result.has_pixels ? 1 : 0);
    put_shape(out, result.shape);
    out.u64(result.pitch);
    out.u64(result.description_offset);
    out.u64(result.description_size);
    return out.bytes;
}

std::vector<unsigned char> encode(const bitmap_description& description)
{
    writer out;
    out.block(description.palette);
    out.u8(description.transparent ? 1 : 0);
    out.block(description.transparency_table);
    out.u8(description.has_background ? 1 : 0);
    // The background has a fixed size and no count is written. Both sides loop over the same
    // array, so its size must stay the same on both ends.
    for (const unsigned char byte : description.background)
        out.u8(byte);
    out.u32(description.dots_per_meter_x);
    out.u32(description.dots_per_meter_y);
    out.u32(description.icc_flags);
    out.block(description.icc_profile);
    // The tag count is written first; `decode` reads that many tags, each with the fields in this
    // order.
    out.u32(static_cast<std::uint32_t>(description.tags.size()));
    for (const metadata_tag& tag : description.tags) {
        out.i32(tag.model);
        out.text(tag.key);
        out.text(tag.description);
        out.u16(tag.id);
        out.u16(tag.type);
        out.u32(tag.count);
        out.u32(tag.length);
        out.u8(tag.has_value ? 1 : 0);
        out.block(tag.value);
    }
    return out.bytes;
}

std::vector<unsigned char> encode_bytes(std::uint64_t bytes)
{
    writer out;
    out.u64(bytes);
    return out.bytes;
}

bool decode_bytes(const unsigned char* data, std::size_t size, std::uint64_t& bytes)
{
    reader in(data, size);
    bytes = in.u64();
    // `finished` demands the buffer be exactly 8 bytes, neither short nor longer.
    return in.finished();
}

bool decode(const unsigned char* data, std::size_t size, bitmap_shape& shape)
{
    reader in(data, size);
    shape = get_shape(in);
    return in.finished();
}

bool decode(const unsigned char* data, std::size_t size, message_record& message)
{
    reader in(data, size);
    message.format = in.i32();
    message.text = in.text();
    return in.finished();
}

bool decode(const unsigned char* data, std::size_t size, libtiff_record& error)
{
    reader in(data, size);
    error.module = in.text();
    error.text = in.text();
    return in.finished();
}

bool decode(const unsigned char* data, std::size_t size, result_record& result)
{
    reader in(data, size);
    // Reads in the order `encode(result_record)` wrote. A stray byte at the end makes `finished`
    // false, even when every field parsed.
    result.decoded = in.flag();
    result.has_pixels = in.flag();
    result.shape = get_shape(in);
    result.pitch = in.u64();
    result.description_offset = in.u64();
    result.description_size = in.u64();
    return in.finished();
}

bool decode(const unsigned char* data, std::size_t size, bitmap_description& description)
{
    reader in(data, size);
    description.palette = in.block();
    description.transparent = in.flag();
    description.transparency_table = in.block();
    description.has_background = in.flag();
    for (unsigned char& byte : description.background)
        byte = in.u8();
    description.dots_per_meter_x = in.u32();
    description.dots_per_meter_y = in.u32();
    description.icc_flags = in.u32();
    description.icc_profile = in.block();
    const std::uint32_t tags = in.u32();
    // Clearing first means a reused description never keeps tags from an earlier decode.
    description.tags.clear();
    // A count beyond what the bytes hold fails at the first missing tag.
    for (std::uint32_t i = 0; i < tags && in.good(); ++i) {
        metadata_tag tag;
        tag.model = in.i32();
        tag.key = in.text();
        tag.description = in.text();
        tag.id = in.u16();
        tag.type = in.u16();
        tag.count = in.u32();
        tag.length = in.u32();
        tag.has_value = in.flag();
        tag.value = in.block();
        description.tags.push_back(std::move(tag));
    }
    return in.finished();
}

} // namespace xo::child_decode
