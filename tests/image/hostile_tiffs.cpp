/*
 * Builds crafted TIFF files byte by byte for the loader tests. tiff_file appends the header,
 * values and directories to one string, in either byte order and in classic or BigTIFF form, and
 * returns each block's offset so that later directories can point at earlier ones. main_image
 * supplies the shared 64 x 48 RGB entries. Each case builder places thumbnails, EXIF directories
 * and long values first and then the directory that refers to them; finish then writes the first
 * directory's offset into the header. hostile_tiffs and plain_candidates expose the builders as
 * named rows whose bytes are made only when a row's make is called.
 */
#include "hostile_tiffs.h"

#include "image_fixtures.h"
#include "tiff_fixtures.h"

#include <FreeImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace hostile_tiffs {

namespace {

using u64 = std::uint64_t;

// Values written into an entry's type field; the last three name eight-byte values.
constexpr std::uint16_t type_ascii = 2;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_undefined = 7;
constexpr std::uint16_t type_long8 = 16;
constexpr std::uint16_t type_slong8 = 17;
constexpr std::uint16_t type_ifd8 = 18;

// Tags the builders refer to by name; the other tags appear as plain numbers in main_image,
// claiming and the thumbnails.
constexpr std::uint16_t sub_ifd_tag = 330;
constexpr std::uint16_t iptc_tag = 33723;
constexpr std::uint16_t photoshop_tag = 34377;
constexpr std::uint16_t exif_tag = 34665;
constexpr std::uint16_t icc_tag = 34675;

// One entry: its value's bytes in the file's order, placed in the entry
// itself when they fit.
struct field {
    std::uint16_t tag;
    std::uint16_t type;
    // A number of values, not of bytes; directory writes it in 4 bytes in a classic file, so bits
    // above 32 are dropped there.
    u64 count;
    // Already in the file's byte order; directory either pads it with zeros into the entry or
    // places it and stores its offset.
    std::string value;
};

// A TIFF file put together in order: header, values, directories.
class tiff_file {
public:
    // A classic header is 8 bytes: the order mark, 42 and a first-directory offset of 0. A BigTIFF
    // header is 16 bytes: the mark, 43, 8, 0 and an 8-byte offset. finish later overwrites that
    // offset through first_at.
    explicit tiff_file(bool big_endian_, bool big_tiff_ = false) : big_endian(big_endian_), big_tiff(big_tiff_)
    {
        bytes = big_endian ? "MM" : "II";
        bytes += big_tiff ? number(43, 2) + number(8, 2) + number(0, 2) + number(0, 8) : number(42, 2) + number(0, 4);
    }

    // Writes the low `size` bytes of value, most significant first when big_endian; 0x0102 with
    // size 2 gives 01 02 big-endian and 02 01 little-endian. Bits above 8 * size are dropped.
    std::string number(u64 value, int size) const
    {
        std::string out;
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (big_endian ? size - 1 - i : i);
            out += static_cast<char>((value >> shift) & 0xFF);
        }
        return out;
    }
    std::string numbers(std::initializer_list<u64> values, int size) const
    {
        std::string out;
        for (const u64 value : values)
            out += number(value, size);
        return out;
    }
    // The count is the number of values; the bytes are 2 per value here and 4 in longs, and
    // directory decides whether they fit in the entry.
    field shorts(std::uint16_t tag, std::initializer_list<u64> values) const
    {
        return {tag, type_short, values.size(), numbers(values, 2)};
    }
    field longs(std::uint16_t tag, std::initializer_list<u64> values) const
    {
        return {tag, type_long, values.size(), numbers(values, 4)};
    }

    // Bytes at the next even offset; where they are.
    u64 place(const std::string& data)
    {
        // An odd length gets one zero byte first, so a 13-byte file places data at 14.
        if (bytes.size() % 2 != 0)
            bytes += '\0';
        const u64 at = bytes.size();
        bytes += data;
        return at;
    }

    // A directory of `fields` (in the order given) at the end of the file,
    // with its next offset unless `with_next` is false; where it is.
    u64 directory(const std::vector<field>& fields, u64 next = 0, bool with_next = true)
    {
        // Values of up to 4 bytes (8 in BigTIFF) go in the entry, padded at the end; longer ones
        // are placed now, before the directory. shorts(258, {8, 8, 8}) is 6 bytes, so it is placed
        // in a classic file and inline in BigTIFF.
        const int inline_size = big_tiff ? 8 : 4;
        std::vector<std::string> values;
        for (const field& f : fields) {
            if (f.value.size() <= static_cast<std::size_t>(inline_size))
                values.push_back(f.value + std::string(static_cast<std::size_t>(inline_size) - f.value.size(), '\0'));
            else
                values.push_back(number(place(f.value), inline_size));
        }
        // The count takes 2 bytes (8 in BigTIFF) and each entry 12 bytes (20), laid out as tag,
        // type, count and value field, which is the layout field_at computes from.
        std::string out = number(fields.size(), big_tiff ? 8 : 2);
        for (std::size_t i = 0; i < fields.size(); ++i)
            out += number(fields[i].tag, 2) + number(fields[i].type, 2) + number(fields[i].count, big_tiff ? 8 : 4)
                   + values[i];
        // Without it the directory ends at its last entry, and since it is placed last the file
        // ends there too.
        if (with_next)
            out += number(next, inline_size);
        // The directory is appended after any values placed above, possibly after a pad byte.
        return place(out);
    }

    // Where the value field of entry `index` of the directory at `at` is.
    u64 field_at(u64 at, u64 index) const { return big_tiff ? at + 8 + index * 20 + 12 : at + 2 + index * 12 + 8; }

    // Patches an offset that is known only after later blocks are placed; it overwrites `size`
    // bytes at `at` without growing the file.
    void put(u64 at, u64 value, int size) { bytes.replace(at, static_cast<std::size_t>(size), number(value, size)); }
    // The header's first-directory offset lies at 4 in a classic file and at 8 in BigTIFF.
    void first_at(u64 at) { put(big_tiff ? 8 : 4, at, big_tiff ? 8 : 4); }

    const bool big_endian;
    const bool big_tiff;
    // The whole file so far; builders also patch it directly.
    std::string bytes;
};

// The main image's entries, sorted by tag with `more`, its pixels placed.
std::vector<field> main_image(tiff_file& file, std::vector<field> more = {})
{
    // Three bytes per pixel in rows, from tiff_fixtures::value_at, make one strip of 64 * 48 * 3 =
    // 9216 bytes, placed before any directory.
    const tiff_fixtures::tiff_case rgb;
    std::string pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels += static_cast<char>(tiff_fixtures::value_at(rgb, width, height, x, y, c));
    const u64 at = file.place(pixels);
    std::vector<field> fields = {
        file.shorts(256, {width}), file.shorts(257, {height}), file.shorts(258, {8, 8, 8}),
        file.shorts(259, {1}),     file.shorts(262, {2}),      file.longs(273, {at}),
        file.shorts(277, {3}),     file.shorts(278, {height}), file.longs(279, {pixels.size()}),
    };
    // Extra entries go after the base ones, and the sort then puts everything in ascending tag
    // order; stable_sort keeps entries with equal tags in the order given.
    fields.insert(fields.end(), more.begin(), more.end());
    std::stable_sort(fields.begin(), fields.end(), [](const field& a, const field& b) { return a.tag < b.tag; });
    return fields;
}

// A grey image of `side` x `side` pixels whose one strip holds 64 bytes:
// a few KB that a decoder makes a bitmap of `side` squared bytes of.
std::vector<field> claiming(tiff_file& file, u64 side)
{
    // The one strip holds 64 bytes while the width and height claim `side` each: 16000 claims
    // 256,000,000 bytes.
    const u64 strip = file.place(std::string(64, '\x40'));
    return {file.longs(256, {side}), file.longs(257, {side}), file.shorts(258, {8}),
            file.shorts(259, {1}),   file.shorts(262, {1}),   file.longs(273, {strip}),
            file.shorts(277, {1}),   file.longs(278, {side}), file.longs(279, {64})};
}

// An IPTC block that ends with its last record (FreeImage swaps a
// big-endian one as four times as many bytes).
std::string iptc_block()
{
    return std::string("\x1c\x02\x00\x00\x02\x00\x04", 7) + std::string("\x1c\x02\x78\x00\x04", 5) + "abcd";
}

field iptc_field()
{
    // The type's values are single bytes, so the count equals the block's length.
    return {iptc_tag, type_undefined, iptc_block().size(), iptc_block()};
}

// A small image with a big-endian IPTC block, for FreeImage to load as a
// thumbnail.
u64 thumbnail_with_iptc(tiff_file& file)
{
    // The 8 x 8 grey pixels are exactly the 64 bytes the strip count gives; the returned directory
    // has a next offset of 0.
    const u64 pixels = file.place(std::string(8 * 8, '\x20'));
    return file.directory({file.shorts(256, {8}), file.shorts(257, {8}), file.shorts(258, {8}), file.shorts(259, {1}),
                           file.shorts(262, {1}), file.longs(273, {pixels}), file.shorts(277, {1}),
                           file.shorts(278, {8}), file.longs(279, {64}), iptc_field()});
}

u64 exif_directory(tiff_file& file)
{
    // A directory with one entry whose 4-byte value fits inline, so nothing else is placed.
    return file.directory({{36864, type_undefined, 4, "0230"}});
}

std::string finish(tiff_file& file, u64 first)
{
    // Called last because the first directory is always the last block placed.
    file.first_at(first);
    return file.bytes;
}

std::string big_endian_iptc_without_next_offset()
{
    tiff_file file(true);
    return finish(file, file.directory(main_image(file, {iptc_field()}), 0, false));
}

// libtiff reads each 8-byte value as one of the block's bytes.
std::string iptc_typed(std::uint16_t type)
{
    tiff_file file(true);
    std::string values;
    // Each of the block's 16 bytes becomes one 8-byte value, so the entry's 128 bytes are placed
    // out of line while its count stays 16.
    for (const char byte : iptc_block())
        values += file.number(static_cast<unsigned char>(byte), 8);
    return finish(file, file.directory(main_image(file, {{iptc_tag, type, iptc_block().size(), values}})));
}

std::string sub_ifds_typed(std::uint16_t type)
{
    tiff_file file(true);
    const u64 thumbnail = thumbnail_with_iptc(file);
    // One eight-byte offset to the thumbnail exceeds the 4-byte inline field, so the entry holds
    // the offset of those 8 bytes instead.
    return finish(file, file.directory(main_image(file, {{sub_ifd_tag, type, 1, file.number(thumbnail, 8)}})));
}

std::string exif_icc_sub_ifd_with_iptc_then_ifd1()
{
    tiff_file file(true);
    const std::vector<unsigned char> profile = image_fixtures::serialise(image_fixtures::srgb_profile().get());
    // Two separate thumbnails: `sub` is reached through the SubIFD entry and `ifd1` as the first
    // directory's next directory.
    const u64 sub = thumbnail_with_iptc(file);
    const u64 ifd1 = thumbnail_with_iptc(file);
    const u64 exif = exif_directory(file);
    const std::vector<field> fields =
        main_image(file, {file.longs(sub_ifd_tag, {sub}),
                          file.longs(exif_tag, {exif}),
                          {icc_tag, type_undefined, profile.size(), std::string(profile.begin(), profile.end())}});
    return finish(file, file.directory(fields, ifd1));
}

// The SubIFDs' array lies on the first directory itself: its first value
// is that directory's entry count and first tag.
std::string sub_ifd_array_over_the_entry_count()
{
    tiff_file file(true);
    const std::vector<field> fields =
        main_image(file, {iptc_field(), {sub_ifd_tag, type_long, 2, std::string(8, '\0')}});
    const u64 first = file.directory(fields);
    // The position after main_image's sort is the entry's index in the directory, because
    // directory writes entries in the order given.
    const auto index =
        static_cast<u64>(std::find_if(fields.begin(), fields.end(), [](const field& f) { return f.tag == sub_ifd_tag; })
                         - fields.begin());
    // The array's 8 bytes were placed before the directory; it now points at it.
    file.put(file.field_at(first, index), first, 4);
    return finish(file, first);
}

std::string big_endian_big_tiff_with_iptc()
{
    // Eight-byte inline fields still cannot hold the 16-byte IPTC block, so it is placed out of
    // line.
    tiff_file file(true, true);
    return finish(file, file.directory(main_image(file, {iptc_field()})));
}

std::string sub_ifd_claiming_16000()
{
    tiff_file file(false);
    // The bomb directory is placed first, and the main image's SubIFD entry points at it with a
    // 4-byte inline offset.
    const u64 bomb = file.directory(claiming(file, 16000));
    return finish(file, file.directory(main_image(file, {file.longs(sub_ifd_tag, {bomb})})));
}

std::string next_directory_claiming_16000()
{
    tiff_file file(false);
    // Here the bomb is reached as the first directory's next directory; the EXIF directory is a
    // separate block.
    const u64 bomb = file.directory(claiming(file, 16000));
    const u64 exif = exif_directory(file);
    return finish(file, file.directory(main_image(file, {file.longs(exif_tag, {exif})}), bomb));
}

// A small JPEG whose EXIF block claims 65535 entries in its first directory:
// FreeImage's EXIF parser reads some 780 KB past it.
std::string jpeg_with_crafted_exif()
{
    FIBITMAP* bitmap = FreeImage_Allocate(40, 30, 24);
    FIMEMORY* memory = FreeImage_OpenMemory();
    // EXPECT_TRUE records a failed save in whichever test calls the builder.
    EXPECT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, 0));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    const std::string jpeg(reinterpret_cast<const char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    // 16 bytes of header plus 12 filler bytes make 28 bytes of segment data.
    const std::string exif = std::string("Exif\0\0MM\0*\0\0\0\x08\xff\xff", 16) + std::string(12, '\x01');
    // The two-byte big-endian length counts itself: 28 bytes of data give 30. The segment goes
    // right after the JPEG's first two bytes.
    const std::string segment = std::string("\xff\xe1", 2) + static_cast<char>((exif.size() + 2) >> 8)
                                + static_cast<char>((exif.size() + 2) & 0xFF) + exif;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// A Photoshop block holding one resource: the JPEG preview (1036).
std::string photoshop_preview()
{
    const tiff_file big(true);
    const std::string jpeg = jpeg_with_crafted_exif();
    // `big` serves only as a big-endian number writer, so the resource is big-endian in either
    // file order. Six 4-byte numbers and two 2-byte numbers precede the JPEG.
    std::string data = big.numbers({1, 40, 30, 120, 3600, jpeg.size()}, 4) + big.numbers({24, 1}, 2) + jpeg;
    std::string block = "8BIM" + big.number(1036, 2) + std::string(2, '\0') + big.number(data.size(), 4) + data;
    // An odd block gets a zero byte so its length is even.
    if (block.size() % 2 != 0)
        block += '\0';
    return block;
}

std::string photoshop_preview_with_crafted_exif(bool big_endian)
{
    tiff_file file(big_endian);
    const std::string block = photoshop_preview();
    return finish(file, file.directory(main_image(file, {{photoshop_tag, type_undefined, block.size(), block}})));
}

std::string thumbnail_link_back_to_ifd0()
{
    tiff_file file(true);
    const u64 exif = exif_directory(file);
    const u64 first = file.directory(main_image(file, {iptc_field(), file.longs(exif_tag, {exif})}));
    const std::string next = file.number(first, 4);
    // The first directory was placed last with its 4-byte next offset at the very end; overwriting
    // those bytes with `first` makes the directory its own next directory.
    file.bytes.replace(file.bytes.size() - 4, 4, next);
    return finish(file, first);
}

// libtiff drops an EXIF entry of another type; FreeImage then loads the
// SubIFD.
std::string exif_entry_of_a_type_libtiff_drops()
{
    tiff_file file(true);
    const u64 sub = thumbnail_with_iptc(file);
    const u64 exif = exif_directory(file);
    // An ascii entry of count 4 holding the EXIF directory's offset bytes.
    return finish(file, file.directory(main_image(file, {file.longs(sub_ifd_tag, {sub}),
                                                         {exif_tag, type_ascii, 4, file.number(exif, 4)}})));
}

// The next directory lies past the end; FreeImage then loads the SubIFD.
std::string unreadable_next_directory()
{
    tiff_file file(true);
    const u64 sub = thumbnail_with_iptc(file);
    const u64 exif = exif_directory(file);
    const std::vector<field> fields = main_image(file, {file.longs(sub_ifd_tag, {sub}), file.longs(exif_tag, {exif})});
    return finish(file, file.directory(fields, 0x7FFFFFF0));
}

std::string first_directory_outside_the_file()
{
    tiff_file file(false);
    // The directory is written but never referenced: the header points 100 bytes past the end.
    file.directory(main_image(file));
    return finish(file, file.bytes.size() + 100);
}

std::string pages(u64 second_next, bool with_second)
{
    tiff_file file(false);
    // Without a second page, second_next itself becomes the only directory's next offset, so
    // pages(0, false) is one page and pages(0x7FFFFFF0, false) points past the end.
    const u64 second = with_second ? file.directory(main_image(file), second_next) : second_next;
    return finish(file, file.directory(main_image(file), second));
}

std::string pages_in_a_loop()
{
    tiff_file file(false);
    const u64 second = file.directory(main_image(file));
    const u64 first = file.directory(main_image(file), second);
    // A classic directory with main_image's nine entries has its next offset at 2 + 9 * 12 = 110
    // bytes past its start; pointing it back at `first` closes a two-page loop.
    file.put(second + 2 + 9 * 12, first, 4);
    return finish(file, first);
}

std::string with_entry(const field& extra)
{
    tiff_file file(false);
    return finish(file, file.directory(main_image(file, {extra})));
}

std::string with_xmp_and_profile()
{
    tiff_file file(false);
    const std::vector<unsigned char> profile = image_fixtures::serialise(image_fixtures::srgb_profile().get());
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    return finish(file, file.directory(main_image(file, {{700, type_undefined, xmp.size(), xmp},
                                                         {icc_tag, type_undefined, profile.size(),
                                                          std::string(profile.begin(), profile.end())}})));
}

} // namespace

std::vector<plain_case> plain_candidates()
{
    return {
        {"OnePage", [] { return pages(0, false); }, true},
        {"TwoPages", [] { return pages(0, true); }, true},
        {"WithXmpAndProfile", with_xmp_and_profile, true},
        {"NextDirectoryOutsideTheFile", [] { return pages(0x7FFFFFF0, false); }, false},
        {"PagesInALoop", pages_in_a_loop, false},
        {"EntryOfABigTiffType",
         [] {
             // An eight-byte type in a classic file: its 8 bytes are placed out of line. The
             // temporary tiff_file only writes the little-endian number.
             return with_entry({305, type_long8, 1, tiff_file(false).number(1, 8)});
         },
         false},
        {"EntryOfAnUnknownTag",
         [] {
             return with_entry({65000, type_short, 1, tiff_file(false).number(1, 2)});
         },
         false},
    };
}

std::vector<hostile_case> hostile_tiffs()
{
    // An empty refusal means loading must decode the main image; only the last row names a reason.
    return {
        {"BigEndianIptcWithoutNextOffset", big_endian_iptc_without_next_offset, ""},
        {"IptcTypedLong8", [] { return iptc_typed(type_long8); }, ""},
        {"IptcTypedSlong8", [] { return iptc_typed(type_slong8); }, ""},
        {"SubIfdsTypedLong8", [] { return sub_ifds_typed(type_long8); }, ""},
        {"SubIfdsTypedIfd8", [] { return sub_ifds_typed(type_ifd8); }, ""},
        {"ExifIccAndSubIfdWithIptcThenIfd1", exif_icc_sub_ifd_with_iptc_then_ifd1, ""},
        {"SubIfdArrayOverTheEntryCount", sub_ifd_array_over_the_entry_count, ""},
        {"BigEndianBigTiffWithIptc", big_endian_big_tiff_with_iptc, ""},
        {"SubIfdClaiming16000Squared", sub_ifd_claiming_16000, ""},
        {"NextDirectoryClaiming16000Squared", next_directory_claiming_16000, ""},
        {"LittleEndianPhotoshopPreviewWithCraftedExif", [] { return photoshop_preview_with_crafted_exif(false); }, ""},
        {"BigEndianPhotoshopPreviewWithCraftedExif", [] { return photoshop_preview_with_crafted_exif(true); }, ""},
        {"ThumbnailLinkBackToTheFirstDirectory", thumbnail_link_back_to_ifd0, ""},
        {"ExifEntryOfATypeLibtiffDrops", exif_entry_of_a_type_libtiff_drops, ""},
        {"UnreadableNextDirectory", unreadable_next_directory, ""},
        {"FirstDirectoryOutsideTheFile", first_directory_outside_the_file, "its first TIFF directory cannot be read"},
    };
}

std::vector<unsigned char> expected_bgra()
{
    // The same default case and size that main_image encodes, in the loaded BGRA layout.
    return tiff_fixtures::expected_bgra(tiff_fixtures::tiff_case{}, width, height);
}

} // namespace hostile_tiffs
