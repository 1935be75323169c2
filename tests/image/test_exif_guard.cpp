// The EXIF guard in front of FreeImage: which EXIF blocks FreeImage may read
// (crafted blocks: each directory, counts, offsets, loops, thumbnails, maker
// notes, blocks over several segments; and a camera's block written by
// ExifTool), how the others are hidden, and loading files that carry one:
// the pixels load, one line says so, and FreeImage reads nothing outside the
// bytes it is given. Blocks FreeImage only skips parts of load unguarded
// without a read past them, and sound camera files load without a line and
// keep their maker notes through a save at the same size. Blocks spread over
// segments of any length are joined as ExifTool joins them, and split for a
// save so that no segment but the first begins with a TIFF header; previews
// reach FreeImage never, outputs at the same size always; a turned image's
// block gives its upright size.

#include "exif_fixtures.h"
#include "loading_fixtures.h"
#include "psd_fixtures.h"
#include "support/capture.h"
#include "support/case_name.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/exif_guard.h"
#include "xo/exif_guard_input.h"
#include "xo/image_freeimage.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"
#include "xo/string_helpers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace exif_fixtures;
using loading_fixtures::path_in_folder;
using loading_fixtures::run;
using testing::HasSubstr;
using testing::Not;

using freeimage_image = xo::image_unified<xo::image_freeimage>;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// The guard's verdicts on bytes in an allocation of their exact size: under
// AddressSanitizer a read past them stops the test.
std::vector<xo::exif_block> blocks_of(const std::string& file)
{
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[file.size()]);
    std::memcpy(exact.get(), file.data(), file.size());
    return xo::find_exif_blocks(exact.get(), file.size());
}

const xo::exif_block* first_unreadable(const std::vector<xo::exif_block>& blocks)
{
    const auto found = std::find_if(blocks.begin(), blocks.end(), [](const xo::exif_block& b) { return !b.readable; });
    return found == blocks.end() ? nullptr : &*found;
}

// Every block readable when `fault` is empty; else the first that is not
// says `fault` (in part).
void expect_first_fault(const std::vector<xo::exif_block>& blocks, const std::string& fault)
{
    const xo::exif_block* unreadable = first_unreadable(blocks);
    if (fault.empty()) {
        EXPECT_EQ(unreadable, nullptr) << unreadable->fault;
    } else {
        ASSERT_NE(unreadable, nullptr);
        EXPECT_THAT(unreadable->fault, HasSubstr(fault));
    }
}

std::string app1(const std::string& payload)
{
    return jpeg_segment(0xE1, payload);
}

std::string in_jpeg(const tiff_builder& tiff)
{
    return marker_stream(app1(exif_payload(tiff.bytes())));
}

// A thumbnail as the guard sees one: a JPEG stream, with these segments.
std::string thumbnail(const std::string& segments = "")
{
    return marker_stream(segments);
}

// IFD0 claiming 65535 entries: the fault FreeImage reads 780 KB past.
tiff_builder huge_ifd0()
{
    tiff_builder t;
    t.directory({t.short_field(0x0112, 1)});
    t.put16(8, 0xFFFF);
    return t;
}

// The camera block with one change, in a JPEG.
std::string camera(const std::function<void(camera_block&)>& change, bool big_endian = false)
{
    camera_block c = make_camera_block(thumbnail(), big_endian);
    change(c);
    return in_jpeg(c.tiff);
}

// Where each directory's offset is kept, and where the directory is.
std::size_t pointer_to(const camera_block& c, const std::string& name)
{
    if (name == "IFD0")
        return 4;
    if (name == "ExifIFD")
        return tiff_builder::value_at(c.ifd0, exif_entry);
    if (name == "GPS")
        return tiff_builder::value_at(c.ifd0, gps_entry);
    if (name == "InteropIFD")
        return tiff_builder::value_at(c.exif, interop_entry);
    return c.tiff.next_at(c.ifd0);
}

std::size_t directory_of(const camera_block& c, const std::string& name)
{
    return c.tiff.get32(pointer_to(c, name));
}

// The maker note's directory in the camera block.
std::size_t maker_note_of(const camera_block& c)
{
    return c.tiff.get32(tiff_builder::value_at(c.exif, maker_note_entry));
}

// A block with a make and, in ExifIFD, the maker note `note`, which ends
// the block.
tiff_builder block_with_note(const std::string& make, const std::string& note, bool big_endian = false)
{
    tiff_builder t(big_endian);
    std::vector<field> ifd0;
    if (!make.empty())
        ifd0.push_back(t.ascii_field(0x010F, make));
    ifd0.push_back(t.long_field(0x8769, 0));
    const std::size_t at = t.directory(ifd0);
    const std::size_t exif = t.directory({t.undefined_field(0x927C, note)});
    t.put32(tiff_builder::value_at(at, ifd0.size() - 1), static_cast<std::uint32_t>(exif));
    return t;
}

// A maker note directory of one short entry, claiming `count` entries.
std::string note_directory(const tiff_builder& t, unsigned count = 1)
{
    return t.u16(count) + t.u16(0x0001) + t.u16(short_type) + t.u32(1) + t.u16(7) + t.u16(0) + t.u32(0);
}

// A maker note directory whose one entry, a long, ends two bytes past the
// note: at the block's end, FreeImage reads them, as its check of a
// directory's entries leaves out the two bytes of their count.
std::string note_directory_running_past(const tiff_builder& t)
{
    return t.u16(1) + t.u16(0x0001) + t.u16(long_type) + t.u32(1) + t.u32(7).substr(0, 2);
}

// Nikon's form with a TIFF header of its own; the directory 18 bytes in.
std::string nikon_note(const tiff_builder& t, const std::string& directory)
{
    return std::string("Nikon\0\x02\x10\0\0II*\0", 14) + t.u32(8) + directory;
}

// The block block_with_note makes, with the note's directory's first entry
// turned into a pointer to ExifIFD at `pointer` (from the block's size).
tiff_builder note_leading_to_exif_ifd(const std::string& make, const std::function<std::uint32_t(std::size_t)>& pointer)
{
    tiff_builder t = block_with_note(make, note_directory(tiff_builder()));
    const std::size_t exif = t.get32(tiff_builder::value_at(8, 1));
    const std::size_t note = t.get32(tiff_builder::value_at(exif, 0));
    t.put16(note + 2, 0x8769);
    t.put16(note + 4, long_type);
    t.put32(note + 10, pointer(t.size()));
    return t;
}

struct block_case {
    std::string name;
    std::function<std::string()> file;
    std::string fault; // empty: every block readable; else part of the first fault
};

class ExifBlocks : public testing::TestWithParam<block_case> {};

TEST_P(ExifBlocks, AreJudgedByWhatFreeImageReadsOfThem)
{
    const block_case& c = GetParam();
    const std::vector<xo::exif_block> blocks = blocks_of(c.file());
    ASSERT_FALSE(blocks.empty());
    expect_first_fault(blocks, c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    Whole, ExifBlocks,
    testing::Values(block_case{"CameraBlock", [] { return camera([](camera_block&) {}); }, ""},
                    block_case{"CameraBlockBigEndian", [] { return camera([](camera_block&) {}, true); }, ""},
                    block_case{"IFD0EndingTheBlockWithItsNextOffset",
                               [] {
                                   tiff_builder tiff;
                                   tiff.directory({tiff.short_field(0x0112, 1)});
                                   return in_jpeg(tiff);
                               },
                               ""},
                    block_case{"IFD0EndingTheBlockWithoutItsNextOffset",
                               [] {
                                   tiff_builder tiff;
                                   tiff.directory({tiff.short_field(0x0112, 1)});
                                   return marker_stream(app1(exif_payload(tiff.bytes().substr(0, tiff.size() - 4))));
                               },
                               "IFD0 at byte 8 claims 1 entries, more than the block's 22 bytes hold"},
                    block_case{"IFD0InTheHeader", [] { return camera([](camera_block& c) { c.tiff.put32(4, 0); }); },
                               "IFD0 at byte 0 claims 18761 entries"},
                    block_case{"BlockShorterThanATiffHeader",
                               [] { return marker_stream(app1(exif_payload(std::string("II*\0\x08\0\0", 7)))); },
                               "its 7 bytes are fewer than a TIFF header's 8"},
                    block_case{"EmptyBlock", [] { return marker_stream(app1(exif_payload(""))); },
                               "its 0 bytes are fewer than a TIFF header's 8"},
                    block_case{"BlockWithoutTiffByteOrderIsNotRead",
                               [] {
                                   std::string bytes = huge_ifd0().bytes();
                                   bytes[0] = bytes[1] = 'X';
                                   return marker_stream(app1(exif_payload(bytes)));
                               },
                               ""},
                    block_case{"ZeroOffsetNamesNoDirectory",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::value_at(c.ifd0, gps_entry), 0);
                                       c.tiff.put32(tiff_builder::value_at(c.exif, interop_entry), 0);
                                   });
                               },
                               ""},
                    block_case{"TooManyDirectories",
                               [] {
                                   tiff_builder tiff;
                                   std::vector<field> pointers(40, tiff.long_field(0x8825, 0));
                                   const std::size_t ifd0 = tiff.directory(pointers);
                                   for (std::size_t i = 0; i < pointers.size(); ++i)
                                       tiff.put32(tiff_builder::value_at(ifd0, i),
                                                  static_cast<std::uint32_t>(
                                                      tiff.directory({tiff.short_field(0x0000, 2)})));
                                   return in_jpeg(tiff);
                               },
                               "it holds more than 32 directories"}),
    xo_test::case_name());

// Every directory FreeImage walks, damaged three ways: too many entries, its
// entry count on the block's last byte (FreeImage reads both bytes), and an
// offset outside the block.
std::vector<block_case> directory_cases()
{
    std::vector<block_case> cases;
    for (const std::string name : {"IFD0", "ExifIFD", "GPS", "InteropIFD", "IFD1"}) {
        cases.push_back(
            {name + "Claims65535Entries",
             [name] { return camera([name](camera_block& c) { c.tiff.put16(directory_of(c, name), 0xFFFF); }); },
             name + " at byte "});
        cases.push_back({name + "AtTheBlocksLastByte",
                         [name] {
                             return camera([name](camera_block& c) {
                                 c.tiff.put32(pointer_to(c, name), static_cast<std::uint32_t>(c.tiff.size() - 1));
                             });
                         },
                         name + " at byte "});
        cases.push_back(
            {name + "OutsideTheBlock",
             [name] { return camera([name](camera_block& c) { c.tiff.put32(pointer_to(c, name), 0x7FFF0000); }); },
             name + " at byte 2147418112 lies outside the block"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Directories, ExifBlocks, testing::ValuesIn(directory_cases()), xo_test::case_name());

INSTANTIATE_TEST_SUITE_P(
    ValuesAndLoops, ExifBlocks,
    testing::Values(block_case{"ValueOutsideTheBlock",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::value_at(c.exif, exposure_entry), 0x7FFF0000);
                                   });
                               },
                               "a value of ExifIFD (tag 0x829a) lies outside the block"},
                    block_case{"ValueRunningPastTheBlock",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::count_at(c.ifd0, make_entry), 0x10000);
                                   });
                               },
                               "a value of IFD0 (tag 0x010f) lies outside the block"},
                    block_case{"ValueWhoseSizeWrapsIn32Bits",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::count_at(c.exif, exposure_entry), 0x20000001);
                                   });
                               },
                               "a value of ExifIFD (tag 0x829a) lies outside the block"},
                    block_case{"ExifIFDPointingBackToIFD0",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(pointer_to(c, "ExifIFD"), static_cast<std::uint32_t>(c.ifd0));
                                   });
                               },
                               "ExifIFD at byte 8 is reached twice"},
                    block_case{"InteropIFDPointingBackToExifIFD",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(pointer_to(c, "InteropIFD"), static_cast<std::uint32_t>(c.exif));
                                   });
                               },
                               "is reached twice"},
                    block_case{"IFD1BeingIFD0",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(pointer_to(c, "IFD1"), static_cast<std::uint32_t>(c.ifd0));
                                   });
                               },
                               "IFD1 at byte 8 is reached twice"}),
    xo_test::case_name());

// IFD1's thumbnail is loaded by FreeImage's JPEG loader, EXIF included.
INSTANTIATE_TEST_SUITE_P(
    Thumbnails, ExifBlocks,
    testing::Values(block_case{"ThumbnailOutsideTheBlock",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::value_at(c.ifd1, thumbnail_offset_entry), 0x7FFF0000);
                                   });
                               },
                               "the thumbnail of "},
                    block_case{"ThumbnailRunningPastTheBlock",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::value_at(c.ifd1, thumbnail_length_entry), 0x100000);
                                   });
                               },
                               "the thumbnail of 1048576 bytes"},
                    block_case{"ThumbnailWhoseOffsetAndLengthWrapIn32Bits",
                               [] {
                                   return camera([](camera_block& c) {
                                       c.tiff.put32(tiff_builder::value_at(c.ifd1, thumbnail_offset_entry), 0xFFFFFF00);
                                       c.tiff.put32(tiff_builder::value_at(c.ifd1, thumbnail_length_entry), 0x200);
                                   });
                               },
                               "the thumbnail of 512 bytes at byte 4294967040 lies outside the block"},
                    block_case{"ThumbnailWithADamagedBlockOfItsOwn",
                               [] {
                                   camera_block c =
                                       make_camera_block(thumbnail(app1(exif_payload(huge_ifd0().bytes()))));
                                   return in_jpeg(c.tiff);
                               },
                               "its thumbnail's EXIF block: IFD0 at byte 8 claims 65535 entries"},
                    block_case{"ThumbnailWithAReadableBlockOfItsOwn",
                               [] {
                                   const camera_block inner = make_camera_block(thumbnail());
                                   return in_jpeg(
                                       make_camera_block(thumbnail(app1(exif_payload(inner.tiff.bytes())))).tiff);
                               },
                               ""},
                    block_case{"ThumbnailsNestingTooDeep",
                               [] {
                                   std::string file = thumbnail();
                                   for (int depth = 0; depth < 4; ++depth)
                                       file = in_jpeg(make_camera_block(file).tiff);
                                   return file;
                               },
                               "nest too deep"}),
    xo_test::case_name());

// FreeImage reads a maker note's directory in the block's byte order and
// skips it when its entries would pass the block's end; ExifTool keeps a
// note in its own order, so that a sound note can claim thousands of
// entries. Where FreeImage reads the entries, they must lie inside.
INSTANTIATE_TEST_SUITE_P(
    MakerNotes, ExifBlocks,
    testing::Values(
        block_case{"CanonNoteInTheOtherByteOrder",
                   [] { return in_jpeg(block_with_note("Canon", canon_maker_note(tiff_builder(true)))); }, ""},
        block_case{"CanonNoteClaiming65535EntriesIsSkipped",
                   [] { return camera([](camera_block& c) { c.tiff.put16(maker_note_of(c), 0xFFFF); }); }, ""},
        block_case{"CanonNoteValueOutsideTheBlockIsSkipped",
                   [] {
                       return camera(
                           [](camera_block& c) { c.tiff.put32(tiff_builder::count_at(maker_note_of(c), 0), 0x10000); });
                   },
                   ""},
        block_case{"CanonNoteRunningPastTheBlock",
                   [] { return in_jpeg(block_with_note("Canon", note_directory_running_past(tiff_builder()))); },
                   "claims 1 entries, more than the block's "},
        block_case{"HeaderlessNoteOfAMakeFreeImageDoesNotKnowIsNotRead",
                   [] { return in_jpeg(block_with_note("Foo", note_directory_running_past(tiff_builder()))); }, ""},
        block_case{"MakeMatchedWithoutCase",
                   [] { return in_jpeg(block_with_note("CANON INC.", note_directory_running_past(tiff_builder()))); },
                   "the maker note's directory at byte "},
        block_case{"NoteLeadingToADirectoryOnTheBlocksLastByte",
                   [] {
                       return in_jpeg(note_leading_to_exif_ifd("Canon", [](std::size_t size) {
                           return static_cast<std::uint32_t>(size - 1);
                       }));
                   },
                   "ExifIFD at byte "},
        block_case{"NoteLeadingToADirectoryPastTheBlockIsNotFollowed",
                   [] {
                       return in_jpeg(note_leading_to_exif_ifd("Canon", [](std::size_t size) {
                           return static_cast<std::uint32_t>(size);
                       }));
                   },
                   ""},
        block_case{"FujiNote",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(block_with_note("FUJIFILM", "FUJIFILM" + tiff.u32(12) + note_directory(tiff)));
                   },
                   ""},
        block_case{"FujiNoteDirectoryPastTheBlock",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(block_with_note("Foo", "FUJIFILM" + tiff.u32(0x40) + note_directory(tiff)));
                   },
                   "the maker note's directory at byte "},
        // Its offset is little-endian; read in the block's order it passes
        // the block's size, and FreeImage does not follow it.
        block_case{"FujiNoteInABigEndianBlockIsNotRead",
                   [] {
                       const tiff_builder little;
                       return in_jpeg(block_with_note("FUJIFILM",
                                                      "FUJIFILM" + little.u32(12) + note_directory_running_past(little),
                                                      true));
                   },
                   ""},
        block_case{"NikonNoteReadAtItsFixedPlace",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(block_with_note("NIKON", std::string("Nikon\0\x02\x10\0\0II*\0", 14)
                                                                   + tiff.u32(0x7FFF0000) + note_directory(tiff)));
                   },
                   ""},
        block_case{"NikonNoteRunningPastTheBlock",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(block_with_note("NIKON", nikon_note(tiff, note_directory_running_past(tiff))));
                   },
                   "the maker note's directory at byte "},
        block_case{"NikonNoteClaiming65535EntriesIsSkipped",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(block_with_note("NIKON", nikon_note(tiff, note_directory(tiff, 0xFFFF))));
                   },
                   ""},
        block_case{"OlympusNoteRunningPastTheBlock",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(
                           block_with_note("", std::string("OLYMP\0\x01\0", 8) + note_directory_running_past(tiff)));
                   },
                   "the maker note's directory at byte "},
        block_case{"OlympusNewFormIsNotRead",
                   [] {
                       tiff_builder tiff;
                       return in_jpeg(block_with_note("Canon", std::string("OLYMPUS\0II\x03\0", 12)
                                                                   + note_directory_running_past(tiff)));
                   },
                   ""},
        block_case{"NoteSignatureCutByTheBlocksEnd", [] { return in_jpeg(block_with_note("Foo", "SONY DSC")); },
                   "the maker note's signature at byte "},
        block_case{"MakeOfAnEarlierBlock",
                   [] {
                       tiff_builder fuji;
                       fuji.directory({fuji.ascii_field(0x010F, "FUJIFILM")});
                       tiff_builder tiff;
                       const tiff_builder note =
                           block_with_note("", "XUJIFILM" + tiff.u32(0x40) + note_directory(tiff));
                       return marker_stream(app1(exif_payload(fuji.bytes())) + app1(exif_payload(note.bytes())));
                   },
                   "the maker note's directory at byte "}),
    xo_test::case_name());

// A structure too large for one segment, spread by ExifTool over APP1
// segments: the first full, each starting with "Exif\0\0". FreeImage gets
// the first alone and skips the values and directories past it.
std::string in_segments(const std::string& tiff, std::size_t first = 65527)
{
    return marker_stream(app1(exif_payload(tiff.substr(0, first))) + app1(exif_payload(tiff.substr(first))));
}

// IFD0 with ExifIFD, whose user comment of 70000 bytes runs into the next
// segment, and GPS after it.
tiff_builder long_comment_block()
{
    tiff_builder t;
    const std::size_t ifd0 = t.directory({t.long_field(0x8769, 0), t.long_field(0x8825, 0)});
    const std::size_t exif = t.directory({t.undefined_field(0x9286, std::string(70000, 'x'))});
    const std::size_t gps = t.directory({t.short_field(0x0000, 2)});
    t.put32(tiff_builder::value_at(ifd0, 0), static_cast<std::uint32_t>(exif));
    t.put32(tiff_builder::value_at(ifd0, 1), static_cast<std::uint32_t>(gps));
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    SeveralSegments, ExifBlocks,
    testing::Values(
        block_case{"ValueAndDirectoryInTheNextSegment", [] { return in_segments(long_comment_block().bytes()); }, ""},
        block_case{"FullSegmentWithoutTheNext",
                   [] { return marker_stream(app1(exif_payload(long_comment_block().bytes().substr(0, 65527)))); },
                   "lies outside the block's 65527 bytes"},
        block_case{"DirectoryPastTheLastSegment",
                   [] {
                       const std::string bytes = long_comment_block().bytes();
                       return in_segments(bytes.substr(0, bytes.size() - 18));
                   },
                   "GPS at byte "},
        // ExifTool continues a block in a segment of any length.
        block_case{"FirstSegmentNotFull", [] { return in_segments(long_comment_block().bytes(), 65000); }, ""}),
    xo_test::case_name());

// A structure spread over APP1 segments: a segment ends at each cut, and
// `between` (fill bytes, another segment) comes before each continuation.
std::string spread(const std::string& structure, const std::vector<std::size_t>& cuts, const std::string& between = "")
{
    std::string segments;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        segments += app1(exif_payload(structure.substr(from, cut - from))) + between;
        from = cut;
    }
    return marker_stream(segments + app1(exif_payload(structure.substr(from))));
}

// IFD0 leading to ExifIFD, whose user comment of `length` (even) bytes of
// `fill` ends the structure, as ExifTool writes a long one: 44 bytes before
// it.
std::string comment_structure(char fill, std::size_t length, bool big_endian = false)
{
    tiff_builder t(big_endian);
    const std::size_t ifd0 = t.directory({t.long_field(0x8769, 0)});
    const std::size_t exif = t.directory({t.undefined_field(0x9286, std::string(length, fill))});
    t.put32(tiff_builder::value_at(ifd0, 0), static_cast<std::uint32_t>(exif));
    return t.bytes();
}

constexpr std::size_t exiftool_segment = 65527; // a full segment's share of the structure

// What a bitmap loaded from the file keeps of its EXIF.
enum class kept_block {
    whole,       // the structure, joined from every segment
    none,        // nothing
    second_alone // the segment after the first cut, a block of its own
};

struct spread_case {
    std::string name;
    std::function<std::string()> structure;
    std::vector<std::size_t> cuts;
    std::string fault; // empty: every segment readable; else part of the first fault
    bool damaged;      // that fault is damage, not a sound block FreeImage may not read
    std::size_t left;  // segments left once the unreadable ones are hidden
    kept_block kept;
    std::string between = "";
};

class SpreadExifBlocks : public testing::TestWithParam<spread_case> {};

TEST_P(SpreadExifBlocks, AreJudgedAndJoinedAsExifToolJoinsThem)
{
    const spread_case& c = GetParam();
    const std::string structure = c.structure();
    const std::string file = spread(structure, c.cuts, c.between);
    const std::vector<xo::exif_block> blocks = blocks_of(file);
    ASSERT_EQ(blocks.size(), c.cuts.size() + 1);
    expect_first_fault(blocks, c.fault);
    const bool damaged = std::any_of(blocks.begin(), blocks.end(), [](const xo::exif_block& b) { return !b.sound; });
    EXPECT_EQ(damaged, c.damaged);

    // What is left once the rest is hidden is sound by itself: no block was
    // accepted on the strength of a segment hidden after it.
    std::string hidden = file;
    xo::hide_exif_blocks(reinterpret_cast<unsigned char*>(&hidden[0]), hidden.size(), blocks);
    const std::vector<xo::exif_block> left = blocks_of(hidden);
    EXPECT_EQ(left.size(), c.left);
    const xo::exif_block* unreadable_left = first_unreadable(left);
    EXPECT_EQ(unreadable_left, nullptr) << unreadable_left->fault;

    // The bitmap keeps what the file holds, hidden or not.
    const std::string kept =
        xo::kept_exif_block(reinterpret_cast<const unsigned char*>(file.data()), file.size(), blocks);
    const std::string expected = c.kept == kept_block::whole          ? exif_payload(structure)
                                 : c.kept == kept_block::second_alone ? exif_payload(structure.substr(c.cuts[0]))
                                                                      : std::string();
    EXPECT_TRUE(kept == expected) << kept.size() << " bytes kept of " << expected.size();
}

std::function<std::string()> comment(char fill, std::size_t length, bool big_endian = false)
{
    return [=] { return comment_structure(fill, length, big_endian); };
}

// ExifTool's writer leaves a segment a byte short rather than start the
// next with a TIFF header.
std::string tiff_header_at_the_cut()
{
    return comment_structure('x', 70000).replace(exiftool_segment, 4, "MM\0*", 4);
}

// The comment would end inside the second segment, were that not a block of
// its own.
std::string second_with_its_own_header()
{
    tiff_builder own;
    own.directory({own.short_field(0x0112, 1)});
    return comment_structure('x', 65500).substr(0, exiftool_segment) + own.bytes();
}

std::string first_without_tiff_header()
{
    return comment_structure('M', 70000).replace(0, 4, "MMMM");
}

std::string ifd0_claiming_65535_entries()
{
    std::string bytes = comment_structure('x', 70000);
    bytes[8] = bytes[9] = '\xFF';
    return bytes;
}

constexpr std::size_t full = exiftool_segment;

INSTANTIATE_TEST_SUITE_P(
    Cuts, SpreadExifBlocks,
    testing::Values(
        spread_case{"ContinuationStartingWithMM", comment('M', 70000), {full}, "", false, 2, kept_block::whole},
        spread_case{"ContinuationsStartingWithII",
                    comment('I', 140000, true),
                    {full, 2 * full},
                    "",
                    false,
                    3,
                    kept_block::whole},
        spread_case{"LastSegmentOfOneByte", comment('M', full - 44 + 1), {full}, "", false, 2, kept_block::whole},
        spread_case{
            "LastSegmentOfThreeBytes", comment('I', full - 44 + 3, true), {full}, "", false, 2, kept_block::whole},
        spread_case{"LastSegmentOfSevenBytes", comment('M', full - 44 + 7), {full}, "", false, 2, kept_block::whole},
        spread_case{
            "SegmentCutShortBeforeATiffHeader", tiff_header_at_the_cut, {full - 1}, "", false, 2, kept_block::whole},
        spread_case{"SegmentWithItsOwnTiffHeaderStartsABlock",
                    second_with_its_own_header,
                    {full},
                    "a value of ExifIFD (tag 0x9286) lies outside the block's 65527 bytes",
                    true,
                    1,
                    kept_block::second_alone},
        spread_case{
            "FirstSegmentWithoutATiffHeader", first_without_tiff_header, {full}, "", false, 2, kept_block::none},
        spread_case{"DamagedBlockHiddenWithItsContinuation",
                    ifd0_claiming_65535_entries,
                    {full},
                    "IFD0 at byte 8 claims 65535 entries",
                    true,
                    0,
                    kept_block::none}),
    xo_test::case_name());

// ExifTool joins segments of any length, with fill bytes between them; only
// another segment between them ends a block. Where FreeImage, which reads
// the first segment alone, would read past it, the sound block is hidden
// from it but not called damaged, and the bitmap still keeps it whole.
INSTANTIATE_TEST_SUITE_P(
    AnyLength, SpreadExifBlocks,
    testing::Values(
        spread_case{"CutAt60000", comment('x', 70000), {60000}, "", false, 2, kept_block::whole},
        spread_case{"CutsAt60000Twice", comment('M', 130000, true), {60000, 120000}, "", false, 3, kept_block::whole},
        spread_case{
            "FillBytesBetweenSegments", comment('M', 70000), {full}, "", false, 2, kept_block::whole, "\xFF\xFF\xFF"},
        spread_case{
            "FillBytesAfterAShortSegment", comment('x', 70000), {60000}, "", false, 2, kept_block::whole, "\xFF"},
        spread_case{"ShortFirstSegment", comment('x', 70000), {100, 65000}, "", false, 3, kept_block::whole},
        spread_case{
            "ShortSegmentsThroughout", comment('I', 3000, true), {50, 51, 700, 2000}, "", false, 5, kept_block::whole},
        spread_case{"EmptyContinuation", comment('x', 70000), {100, 100, 65000}, "", false, 4, kept_block::whole},
        spread_case{"FirstSegmentEndingInsideIFD0",
                    comment('x', 70000),
                    {20, 65000},
                    "IFD0 at byte 8 claims 1 entries, more than the block's 20 bytes hold",
                    false,
                    0,
                    kept_block::whole},
        spread_case{"IFD0InTheSecondSegment",
                    comment('M', 70000),
                    {8, 65000},
                    "IFD0 at byte 8 lies outside the block's 8 bytes",
                    false,
                    0,
                    kept_block::whole},
        spread_case{"FirstSegmentOfTheTiffHeaderAlone",
                    comment('x', 70000),
                    {4, 65000},
                    "its 4 bytes are fewer than a TIFF header's 8",
                    false,
                    0,
                    kept_block::whole},
        spread_case{"AnotherSegmentBetween",
                    comment('x', 70000),
                    {60000},
                    "a value of ExifIFD (tag 0x9286) lies outside the block's 60000 bytes",
                    true,
                    1,
                    kept_block::none,
                    jpeg_segment(0xE2, "ICC_PROFILE")}),
    xo_test::case_name());

// ---- splitting a block for a JPEG save -------------------------------------------

constexpr std::size_t freeimage_piece = xo::freeimage_exif_segment - 6; // of the structure, in each segment

// The payloads of the APP1 segments in `segments`.
std::vector<std::string> app1_payloads(const std::string& segments)
{
    std::vector<std::string> payloads;
    for (std::size_t at = 0; at + 4 <= segments.size();) {
        EXPECT_EQ(segments.substr(at, 2), "\xFF\xE1");
        const std::size_t length = std::size_t(static_cast<unsigned char>(segments[at + 2])) << 8
                                   | static_cast<unsigned char>(segments[at + 3]);
        payloads.push_back(segments.substr(at + 4, length - 2));
        at += 2 + length;
    }
    return payloads;
}

// What FreeImage's JPEG writer writes for a raw block: a segment of each
// 65504 bytes.
std::string freeimage_segments(const std::string& raw)
{
    std::string segments;
    for (std::size_t at = 0; at < raw.size(); at += xo::freeimage_exif_segment)
        segments += app1(raw.substr(at, xo::freeimage_exif_segment));
    return segments;
}

struct split_row {
    std::string name;
    std::function<std::string()> structure;
    std::vector<std::size_t> pieces; // the structure's bytes in each segment
};

class ExifSplits : public testing::TestWithParam<split_row> {};

// Cut where FreeImage's writer cuts, but a byte short where a piece would
// begin with a TIFF header; the guard joins the segments into the block
// again, and FreeImage's own segments are swapped for them in whatever
// pieces its writer hands them over.
TEST_P(ExifSplits, NeverBeginAContinuationWithATiffHeader)
{
    const split_row& row = GetParam();
    const std::string structure = row.structure();
    const std::string block = exif_payload(structure);
    const std::string segments = xo::exif_app1_segments(block);
    const std::vector<std::string> payloads = app1_payloads(segments);
    std::vector<std::size_t> pieces;
    std::string joined;
    for (const std::string& payload : payloads) {
        EXPECT_EQ(payload.substr(0, 6), std::string("Exif\0\0", 6));
        pieces.push_back(payload.size() - 6);
        joined += payload.substr(6);
    }
    EXPECT_EQ(pieces, row.pieces);
    EXPECT_TRUE(joined == structure);
    for (std::size_t i = 1; i < payloads.size(); ++i)
        EXPECT_FALSE(payloads[i].compare(6, 4, "MM\0*", 4) == 0 || payloads[i].compare(6, 4, "II*\0", 4) == 0) << i;

    const std::string file = marker_stream(segments);
    const std::vector<xo::exif_block> blocks = blocks_of(file);
    ASSERT_EQ(blocks.size(), payloads.size());
    expect_first_fault(blocks, "");
    EXPECT_TRUE(xo::kept_exif_block(reinterpret_cast<const unsigned char*>(file.data()), file.size(), blocks) == block);

    const std::string written = freeimage_segments(xo::exif_segments_for_freeimage(block));
    const std::string head = std::string("\xFF\xD8", 2) + jpeg_segment(0xE0, "JFIF") + jpeg_segment(0xE2, "ICC");
    const std::string tail = jpeg_segment(0xDB, std::string(65, '\x01')) + "\xFF\xD9";
    const std::string stream = head + written + tail;
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        xo::exif_segment_swap swap(block);
        EXPECT_EQ(swap.needed(), written != segments);
        std::string out;
        for (std::size_t at = 0; at < stream.size(); at += step)
            out += swap.pass(stream.data() + at, std::min(step, stream.size() - at));
        out += swap.rest();
        EXPECT_TRUE(out == head + segments + tail) << "in pieces of " << step << " bytes";
    }
}

// A comment structure with `header` at each of `places`.
std::function<std::string()> headers_at(const std::string& header, const std::vector<std::size_t>& places,
                                        std::size_t length = 150000)
{
    return [=] {
        std::string structure = comment_structure('x', length);
        for (const std::size_t at : places)
            structure.replace(at, header.size(), header);
        return structure;
    };
}

const std::string big_endian_header("MM\0*", 4);
const std::string little_endian_header("II*\0", 4);

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExifSplits,
    testing::Values(split_row{"FitsInOneSegment", headers_at(big_endian_header, {}, 65000), {65044}},
                    split_row{"NoHeaderAtACut",
                              headers_at(big_endian_header, {freeimage_piece - 2, freeimage_piece + 2}),
                              {freeimage_piece, freeimage_piece, 150044 - 2 * freeimage_piece}},
                    split_row{"BigEndianHeaderAtTheFirstCut",
                              headers_at(big_endian_header, {freeimage_piece}),
                              {freeimage_piece - 1, freeimage_piece, 150044 - 2 * freeimage_piece + 1}},
                    split_row{"LittleEndianHeaderAtTheSecondCut",
                              headers_at(little_endian_header, {2 * freeimage_piece}),
                              {freeimage_piece, freeimage_piece - 1, 150044 - 2 * freeimage_piece + 1}},
                    split_row{"HeadersAtBothCuts",
                              headers_at(big_endian_header, {freeimage_piece, 2 * freeimage_piece - 1}),
                              {freeimage_piece - 1, freeimage_piece - 1, 150044 - 2 * freeimage_piece + 2}},
                    split_row{"HeaderEndingTheBlock",
                              [] { return comment_structure('x', freeimage_piece - 44) + little_endian_header; },
                              {freeimage_piece - 1, 5}},
                    split_row{"ThreeBytesOfAHeaderEndingTheBlock",
                              [] {
                                  return comment_structure('x', freeimage_piece - 44) + big_endian_header.substr(0, 3);
                              },
                              {freeimage_piece, 3}}),
    xo_test::case_name());

// The segments and chunks that hold blocks.
INSTANTIATE_TEST_SUITE_P(
    Containers, ExifBlocks,
    testing::Values(
        block_case{"SegmentOfFourBytes", [] { return marker_stream(app1("Exif")); }, "its segment holds only 4 bytes"},
        block_case{"EmptySegment", [] { return marker_stream(app1("")); }, "its segment holds only 0 bytes"},
        block_case{"SegmentCutShortByTheFilesEnd",
                   [] { return std::string("\xFF\xD8", 2) + app1(exif_payload(huge_ifd0().bytes())).substr(0, 20); },
                   "the file ends inside it"},
        block_case{"WebPChunk",
                   [] {
                       return webp_with_exif(riff_chunk("VP8L", "pixels"), 16, 16,
                                             exif_payload(make_camera_block(thumbnail()).tiff.bytes()));
                   },
                   ""},
        block_case{"WebPChunkWithIFD0Claiming65535Entries",
                   [] {
                       return webp_with_exif(riff_chunk("VP8L", "pixels"), 16, 16, exif_payload(huge_ifd0().bytes()));
                   },
                   "IFD0 at byte 8 claims 65535 entries"},
        block_case{"EmptyWebPChunk", [] { return webp_with_exif(riff_chunk("VP8L", "pixels"), 16, 16, ""); },
                   "its chunk holds only 0 bytes"}),
    xo_test::case_name());

// libjpeg hands FreeImage the segments after the first scan only when it
// reads every scan first: in progressive and other multi-scan files.
TEST(ExifSegments, AfterTheFirstScanCountInMultiScanFilesOnly)
{
    const std::string damaged = app1(exif_payload(huge_ifd0().bytes()));
    const std::string frame = std::string("\x08\x00\x10\x00\x10\x03", 6) + std::string(9, '\x11');
    const std::string data = std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
    const auto scan = [](const std::string& components) {
        return jpeg_segment(0xDA, std::string(1, static_cast<char>(components.size() / 2)) + components
                                      + std::string("\x00\x3F\x00", 3));
    };
    const std::string all = std::string("\x01\x00\x02\x11\x03\x11", 6);
    const std::string end = std::string("\xFF\xD9", 2);
    const std::string start = std::string("\xFF\xD8", 2);

    const std::string baseline = start + jpeg_segment(0xC0, frame) + scan(all) + data + damaged + end;
    EXPECT_TRUE(blocks_of(baseline).empty());
    const std::string progressive =
        start + jpeg_segment(0xC2, frame) + scan(all) + data + damaged + scan(all) + data + end;
    ASSERT_EQ(blocks_of(progressive).size(), 1u);
    EXPECT_FALSE(blocks_of(progressive)[0].readable);
    const std::string one_component_a_scan =
        start + jpeg_segment(0xC0, frame) + scan(all.substr(0, 2)) + data + damaged + scan(all.substr(2)) + data + end;
    EXPECT_EQ(blocks_of(one_component_a_scan).size(), 1u);
    const std::string after_the_end = start + jpeg_segment(0xC2, frame) + scan(all) + data + end + damaged;
    EXPECT_TRUE(blocks_of(after_the_end).empty());
}

// Whether FreeImage's header load of a JPEG file reads an EXIF block of it.
bool freeimage_reads_exif(std::string file)
{
    FIMEMORY* stream = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()));
    FIBITMAP* header = nullptr;
    xo_test::console_of([&] { header = FreeImage_LoadFromMemory(FIF_JPEG, stream, FIF_LOAD_NOPIXELS); });
    FreeImage_CloseMemory(stream);
    const bool read = header && FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, header) > 0;
    FreeImage_Unload(header);
    return read;
}

// libjpeg goes on past a marker code it does not know (FreeImage's error
// handler lets it) and past an APPn, COM or DNL segment whose length is
// less than 2: the guard's walk goes on with it, so that FreeImage reads no
// block after such a marker that the guard has not judged. Every code, with
// the bytes after it claiming a length of 0 and of 1.
TEST(ExifSegments, FreeImageReadsNoBlockTheWalkPassedOver)
{
    xo::image_freeimage::init();
    tiff_builder t;
    t.directory({t.short_field(0x0112, 6)});
    const std::string block = app1(exif_payload(t.bytes()));
    const std::string clean = xo_test::read_file(loading_fixtures::camera_like_jpeg("marker_walk.jpg"));
    ASSERT_TRUE(freeimage_reads_exif(jpeg_with_segments(clean, block)));
    std::vector<std::string> passed_over;
    int read_after_a_marker = 0;
    for (unsigned code = 0x01; code <= 0xFE; ++code) {
        for (const char length : {'\0', '\1'}) {
            const std::string marker{'\xFF', static_cast<char>(code), '\0', length};
            const std::string file = jpeg_with_segments(clean, marker + block);
            if (!freeimage_reads_exif(file))
                continue;
            ++read_after_a_marker;
            const std::vector<xo::exif_block> found = blocks_of(file);
            if (std::none_of(found.begin(), found.end(),
                             [&](const xo::exif_block& b) { return b.at == file.find(block); }))
                passed_over.push_back(QString::asprintf("FF %02X 00 %02X", code, unsigned(length)).toStdString());
        }
    }
    EXPECT_THAT(passed_over, testing::IsEmpty());
    EXPECT_GT(read_after_a_marker, 200) << "FreeImage stopped at most markers: the table shows nothing";
}

// FreeImage reads a WebP's EXIF chunk only when it starts with "Exif\0\0",
// and nothing of other files.
TEST(ExifSegments, ChunksWithoutTheExifSignatureAndOtherFilesHaveNone)
{
    EXPECT_TRUE(blocks_of(webp_with_exif(riff_chunk("VP8L", "pixels"), 16, 16, huge_ifd0().bytes())).empty());
    EXPECT_TRUE(blocks_of(huge_ifd0().bytes()).empty()) << "a TIFF file";
    EXPECT_TRUE(blocks_of("").empty());
    EXPECT_TRUE(blocks_of(marker_stream(app1(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)))).empty());
}

// A block as a camera writes it, made by ExifTool: IFD0, ExifIFD with
// InteropIFD, GPS and IFD1 with a thumbnail.
TEST(ExifBlocksOfCameras, PassTheCheck)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const std::string path = loading_fixtures::camera_like_jpeg("exiftool_camera.jpg");
    const std::string small = path_in_folder("exiftool_thumbnail.jpg");
    run({"convert-im6.q16", "-size", "16x12", "gradient:red-blue", small});
    run({"exiftool",
         "-q",
         "-overwrite_original",
         "-Make=Canon",
         "-Model=Canon EOS 5D",
         "-Orientation#=6",
         "-DateTimeOriginal=2024:05:01 10:20:30",
         "-ExposureTime=1/250",
         "-FNumber=5.6",
         "-ISO=200",
         "-FocalLength=50",
         "-GPSLatitude=48.85",
         "-GPSLatitudeRef=N",
         "-GPSLongitude=2.35",
         "-GPSLongitudeRef=E",
         "-InteropIndex=R98",
         "-ColorSpace=sRGB",
         "-UserComment=made for a test",
         "-Artist=Someone",
         "-ThumbnailImage<=" + small,
         path});
    const std::vector<xo::exif_block> blocks = blocks_of(xo_test::read_file(path));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].readable) << blocks[0].fault;
    EXPECT_GT(blocks[0].size, 200u);
}

// ---- hiding ---------------------------------------------------------------------------

TEST(HiddenExifBlocks, SegmentBecomesApp15AndTheOtherOnlyLosesItsLinkToThePreview)
{
    const camera_block camera = make_camera_block(thumbnail());
    const std::string readable = app1(exif_payload(camera.tiff.bytes()));
    const std::string damaged = app1(exif_payload(huge_ifd0().bytes()));
    const std::string file = marker_stream(readable + damaged);
    const std::vector<xo::exif_block> blocks = blocks_of(file);
    ASSERT_EQ(blocks.size(), 2u);
    const std::size_t link = 2 + 4 + 6 + camera.tiff.next_at(camera.ifd0);
    EXPECT_EQ(blocks[0].preview_link, link);

    std::string hidden = file;
    xo::hide_exif_blocks(reinterpret_cast<unsigned char*>(&hidden[0]), hidden.size(), blocks);
    const std::size_t marker = 2 + readable.size() + 1;
    EXPECT_EQ(static_cast<unsigned char>(hidden[marker]), 0xEF);
    EXPECT_EQ(hidden.substr(link, 4), std::string(4, '\0'));
    hidden[marker] = file[marker];
    hidden.replace(link, 4, file, link, 4);
    EXPECT_EQ(hidden, file) << "only the damaged segment's marker and the link change";
    hidden[marker] = static_cast<char>(0xEF);
    hidden.replace(link, 4, 4, '\0');
    const std::vector<xo::exif_block> left = blocks_of(hidden);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].readable);
    EXPECT_EQ(left[0].preview_link, 0u);
}

TEST(HiddenExifBlocks, WebPChunkIsRenamedAndTheHeaderFlagCleared)
{
    const std::string file = webp_with_exif(riff_chunk("VP8L", "pixels"), 16, 16, exif_payload(huge_ifd0().bytes()));
    std::string hidden = file;
    xo::hide_exif_blocks(reinterpret_cast<unsigned char*>(&hidden[0]), hidden.size(), blocks_of(file));
    const std::size_t flags = 12 + 8;
    const std::size_t chunk = file.find("EXIF");
    EXPECT_EQ(hidden[flags], 0) << "the header no longer announces EXIF";
    EXPECT_EQ(hidden.substr(chunk, 4), "exif");
    EXPECT_EQ(hidden.substr(0, flags) + hidden.substr(flags + 1, chunk - flags - 1) + hidden.substr(chunk + 4),
              file.substr(0, flags) + file.substr(flags + 1, chunk - flags - 1) + file.substr(chunk + 4));
    EXPECT_TRUE(blocks_of(hidden).empty());
}

TEST(BytesForFreeImage, FileWithReadableBlocksWithoutPreviewsIsGivenAsItIs)
{
    tiff_builder tiff;
    tiff.directory({tiff.ascii_field(0x010F, "Canon"), tiff.short_field(0x0112, 6)});
    const QByteArray file = QByteArray::fromStdString(in_jpeg(tiff));
    QByteArray given;
    const xo_test::console_output lines = xo_test::console_of([&] { given = xo::bytes_for_freeimage(file, "a.jpg"); });
    EXPECT_EQ(given.constData(), file.constData()) << "the same bytes, not a copy";
    EXPECT_EQ(lines.err, "");
    EXPECT_EQ(lines.out, "");
}

// FreeImage would decode the preview whole: it gets a copy whose IFD0 does
// not lead there, without a line, and the bitmap is to keep the block as
// the file holds it.
TEST(BytesForFreeImage, PreviewIsUnlinkedInACopyWithoutALine)
{
    const camera_block camera = make_camera_block(thumbnail());
    const std::string original = in_jpeg(camera.tiff);
    const QByteArray file = QByteArray::fromStdString(original);
    xo::freeimage_input input;
    const xo_test::console_output lines = xo_test::console_of([&] { input = xo::input_for_freeimage(file, "a.jpg"); });
    EXPECT_EQ(file.toStdString(), original) << "the file's own bytes stay";
    const std::size_t link = 2 + 4 + 6 + camera.tiff.next_at(camera.ifd0);
    EXPECT_EQ(input.bytes.toStdString(), std::string(original).replace(link, 4, 4, '\0'));
    EXPECT_TRUE(input.exif_block == exif_payload(camera.tiff.bytes()));
    EXPECT_EQ(lines.err, "");
    EXPECT_EQ(lines.out, "");
}

TEST(BytesForFreeImage, DamagedBlockIsHiddenInACopyAfterOneLine)
{
    const std::string original = in_jpeg(huge_ifd0());
    const QByteArray file = QByteArray::fromStdString(original);
    QByteArray given;
    const xo_test::console_output lines =
        xo_test::console_of([&] { given = xo::bytes_for_freeimage(file, "photo\\x1b.jpg"); });
    EXPECT_EQ(file.toStdString(), original) << "the file's own bytes stay";
    EXPECT_NE(given, file);
    EXPECT_TRUE(blocks_of(given.toStdString()).empty());
    EXPECT_EQ(lines.err,
              "photo\\x1b.jpg has a damaged EXIF block (IFD0 at byte 8 claims 65535 entries, more than the "
              "block's 26 bytes hold). Decoding the image without it.\n");
}

// ---- loading ----------------------------------------------------------------------------

// A real image with a damaged EXIF block, and the same image without it.
struct damaged_file {
    std::string path;
    std::string clean_path;
};

std::string write(const std::string& name, const std::string& bytes)
{
    const std::string path = path_in_folder(name);
    xo_test::write_file(path, bytes);
    return path;
}

// ImageMagick's progressive JPEG with the segment before its second scan.
damaged_file progressive_with_segment_between_scans(const std::string& segment)
{
    const std::string clean = path_in_folder("progressive_clean.jpg");
    run({"convert-im6.q16", "-seed", "7", "-size", "48x32", "plasma:red-blue", "-interlace", "JPEG", "-quality", "85",
         "-strip", clean});
    const std::string bytes = xo_test::read_file(clean);
    const std::size_t second_scan = bytes.find("\xFF\xDA", bytes.find("\xFF\xDA") + 2);
    return {write("progressive_damaged.jpg", bytes.substr(0, second_scan) + segment + bytes.substr(second_scan)),
            clean};
}

// ImageMagick's lossless WebP, its image chunk in an extended file with EXIF.
damaged_file webp_with_block(const std::string& name, const std::string& payload)
{
    const std::string clean = path_in_folder(name + "_clean.webp");
    run({"convert-im6.q16", "-seed", "7", "-size", "48x32", "plasma:red-blue", "-define", "webp:lossless=true", clean});
    const std::string image_chunk = xo_test::read_file(clean).substr(12);
    return {write(name + ".webp", webp_with_exif(image_chunk, 48, 32, payload)), clean};
}

damaged_file jpeg_with_block(const std::string& name, const std::string& segments)
{
    const std::string clean = loading_fixtures::camera_like_jpeg(name + "_clean.jpg");
    return {write(name + ".jpg", jpeg_with_segments(xo_test::read_file(clean), segments)), clean};
}

// A WebP EXIF chunk's payload for the block `block` makes with a make,
// the make padded with spaces until the payload's size is a multiple of 16.
// FreeImage's copy then ends at the probe's fence, so that a read of one
// byte past it shows.
std::string fenced_payload(const std::string& make, const std::function<tiff_builder(const std::string&)>& block)
{
    for (std::string padded = make;; padded += ' ') {
        const std::string payload = exif_payload(block(padded).bytes());
        if (payload.size() % 16 == 0)
            return payload;
    }
}

// The same for block_with_note with the note `make_note` makes.
std::string fenced_note_payload(const std::string& make,
                                const std::function<std::string(const tiff_builder&)>& make_note,
                                bool big_endian = false)
{
    return fenced_payload(make, [&](const std::string& padded) {
        return block_with_note(padded, make_note(tiff_builder(big_endian)), big_endian);
    });
}

struct loading_case {
    std::string name;
    std::function<damaged_file()> make;
    // False where FreeImage's read past the block stays inside a larger
    // allocation (libjpeg keeps an empty segment in its own pool).
    bool fence_shows_the_fault = true;
};

// The files FreeImage reads past (valgrind and the fenced probe show it).
std::vector<loading_case> loading_cases()
{
    const std::string huge = app1(exif_payload(huge_ifd0().bytes()));
    return {
        {"JpegWithIFD0Claiming65535Entries", [huge] { return jpeg_with_block("ifd0_65535\x1b", huge); }},
        {"JpegWithEmptySegment", [] { return jpeg_with_block("empty_segment", app1("")); }, false},
        // libjpeg passes over a code it does not know, and an APPn segment
        // claiming no bytes, to the next marker.
        {"JpegWithUnknownMarkerBeforeTheBlock",
         [huge] { return jpeg_with_block("unknown_marker", std::string("\xFF\x02\0\0", 4) + huge); }},
        {"JpegWithAppSegmentOfLengthZeroBeforeTheBlock",
         [huge] { return jpeg_with_block("app2_length_0", std::string("\xFF\xE2\0\0", 4) + huge); }},
        {"JpegWithThumbnailOffsetAndLengthWrapping",
         [] {
             camera_block c = make_camera_block(thumbnail());
             c.tiff.put32(tiff_builder::value_at(c.ifd1, thumbnail_offset_entry), 0xFFFFFF00);
             c.tiff.put32(tiff_builder::value_at(c.ifd1, thumbnail_length_entry), 0x200);
             return jpeg_with_block("thumbnail_wrap", app1(exif_payload(c.tiff.bytes())));
         }},
        {"JpegWithThumbnailWithADamagedBlock",
         [huge] {
             const std::string inner = xo_test::read_file(jpeg_with_block("inner", huge).path);
             return jpeg_with_block("thumbnail_damaged", app1(exif_payload(make_camera_block(inner).tiff.bytes())));
         }},
        {"ProgressiveJpegWithSegmentBetweenScans", [huge] { return progressive_with_segment_between_scans(huge); }},
        {"WebPWithIFD0Claiming65535Entries",
         [] { return webp_with_block("webp_ifd0_65535", exif_payload(huge_ifd0().bytes())); }},
        {"WebPWithEmptyChunk", [] { return webp_with_block("webp_empty", ""); }},
        // 16 bytes, so that FreeImage's copy ends at the probe's fence.
        {"WebPWithBlockOfTenBytes",
         [] { return webp_with_block("webp_ten", exif_payload(std::string("II*\0\x08\0\0\0\xFF\xFF", 10))); }},
        {"WebPWithNoteRunningPastTheBlock",
         [] {
             return webp_with_block("webp_note_past", fenced_note_payload("Canon", [](const tiff_builder& t) {
                                        return note_directory_running_past(t);
                                    }));
         }},
        {"WebPWithNikonNoteRunningPastTheBlock",
         [] {
             return webp_with_block("webp_nikon_past", fenced_note_payload("NIKON", [](const tiff_builder& t) {
                                        return nikon_note(t, note_directory_running_past(t));
                                    }));
         }},
        {"WebPWithNoteLeadingToADirectoryOnTheBlocksLastByte",
         [] {
             return webp_with_block("webp_note_exif_ifd", fenced_payload("Canon", [](const std::string& make) {
                                        return note_leading_to_exif_ifd(make, [](std::size_t size) {
                                            return static_cast<std::uint32_t>(size - 1);
                                        });
                                    }));
         }},
        {"WebPWithFujiNoteDirectoryPastTheBlock",
         [] {
             tiff_builder t;
             return webp_with_block(
                 "webp_fuji",
                 exif_payload(block_with_note("FUJIFILM", "FUJIFILM" + t.u32(0x40) + note_directory(t)).bytes()));
         }},
    };
}

// Blocks that look damaged but of which FreeImage reads nothing outside:
// the guard lets them through, and FreeImage loads them unguarded with its
// copy of each ending at the probe's fence.
std::vector<loading_case> skipped_cases()
{
    const auto note = [](const std::string& make, std::function<std::string(const tiff_builder&)> make_note,
                         bool big_endian = false) {
        return [=] { return fenced_note_payload(make, make_note, big_endian); };
    };
    const auto webp = [](const std::string& name, const std::function<std::string()>& payload) {
        return [=] { return webp_with_block(name, payload()); };
    };
    return {
        {"CanonNoteInTheOtherByteOrder",
         webp("webp_other_order",
              note("Canon", [](const tiff_builder&) { return canon_maker_note(tiff_builder(true)); }))},
        {"CanonNoteClaiming65535Entries",
         webp("webp_note_65535", note("Canon", [](const tiff_builder& t) { return note_directory(t, 0xFFFF); }))},
        {"CanonNoteValueOutsideTheBlock", webp("webp_note_value", note("Canon",
                                                                       [](const tiff_builder& t) {
                                                                           std::string directory = note_directory(t);
                                                                           return directory.replace(6, 4,
                                                                                                    t.u32(0x10000));
                                                                       }))},
        {"NikonNoteClaiming65535Entries",
         webp("webp_nikon_65535",
              note("NIKON", [](const tiff_builder& t) { return nikon_note(t, note_directory(t, 0xFFFF)); }))},
        {"FujiNoteInABigEndianBlock", webp("webp_fuji_big_endian", note(
                                                                       "FUJIFILM",
                                                                       [](const tiff_builder&) {
                                                                           const tiff_builder little;
                                                                           return "FUJIFILM" + little.u32(12)
                                                                                  + note_directory_running_past(little);
                                                                       },
                                                                       true))},
    };
}

class ExifFreeImageSkips : public testing::TestWithParam<loading_case> {};

TEST_P(ExifFreeImageSkips, IsReadableAndFreeImageReadsNothingOutsideIt)
{
    const damaged_file file = GetParam().make();
    const xo::exif_block* unreadable = first_unreadable(blocks_of(xo_test::read_file(file.path)));
    EXPECT_EQ(unreadable, nullptr) << unreadable->fault;
    const xo_test::command_result unguarded = xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, file.path});
    EXPECT_EQ(unguarded.exit_code, 0) << unguarded.error;
    EXPECT_EQ(unguarded.output, "48 x 32\n48 x 32\n");
}

INSTANTIATE_TEST_SUITE_P(Files, ExifFreeImageSkips, testing::ValuesIn(skipped_cases()), xo_test::case_name());

// A table of files that FreeImage loads.
template <typename Case>
class freeimage_table : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { xo::image_freeimage::init(); }
};

class DamagedExifLoading : public freeimage_table<loading_case> {};

TEST_P(DamagedExifLoading, LoadsTheImageWithOneLine)
{
    const damaged_file file = GetParam().make();
    xo::image_freeimage clean;
    xo::image_freeimage image;
    xo_test::console_of([&] { clean.load(QString::fromStdString(file.clean_path), {}); });
    const xo_test::console_output lines =
        xo_test::console_of([&] { image.load(QString::fromStdString(file.path), {}); });
    ASSERT_TRUE(clean);
    ASSERT_TRUE(image) << lines.err;
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(clean)));

    const std::string line = xo::escape_control_characters(file.path) + " has a damaged EXIF block (";
    EXPECT_THAT(lines.err, HasSubstr(line));
    EXPECT_EQ(lines.err.find(line), lines.err.rfind(line)) << "one line: " << lines.err;
    EXPECT_THAT(lines.err, HasSubstr(". Decoding the image without it.\n"));
}

// FreeImage with every allocation fenced: it reads past the damaged block
// (and dies), and stays inside the bytes loading gives it instead.
TEST_P(DamagedExifLoading, FreeImageReadsNothingOutsideTheBytesItIsGiven)
{
    const damaged_file file = GetParam().make();
    const std::string original = xo_test::read_file(file.path);
    QByteArray given;
    xo_test::console_of([&] { given = xo::bytes_for_freeimage(QByteArray::fromStdString(original), file.path); });
    const std::string guarded = write(GetParam().name + "_guarded", given.toStdString());

    if (GetParam().fence_shows_the_fault) {
        const xo_test::command_result unguarded = xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, file.path});
        EXPECT_EQ(unguarded.exit_code, -1) << "FreeImage no longer reads past this block:\n" << unguarded.output;
    }
    const xo_test::command_result result = xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, guarded});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(result.output, "48 x 32\n48 x 32\n");
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedExifLoading, testing::ValuesIn(loading_cases()), xo_test::case_name());

// ---- sound camera files ---------------------------------------------------------------

// Camera samples whose EXIF block ExifTool rebuilt in either byte order,
// keeping each maker note in its own (tests/fixtures/makernotes), as they
// are and with a long user comment that ExifTool spreads over several APP1
// segments.
struct camera_file_case {
    std::string name;
    std::string fixture;
    bool several_segments;
};


std::vector<camera_file_case> camera_file_cases()
{
    std::vector<camera_file_case> cases;
    const char* const orders[] = {"II", "MM"};
    for (const std::string camera :
         {"Apple", "Canon", "Casio", "GE", "Kodak", "NikonD70", "Nikon", "Olympus", "Pentax", "Sony"})
        for (const std::string order : orders)
            cases.push_back({camera + order, camera + "_" + order + ".jpg", false});
    // ExifTool spreads no block whose maker note points outside it (the
    // NikonD70 and Pentax samples).
    for (const std::string camera : {"Canon", "Casio", "Nikon", "Olympus", "Sony"})
        for (const std::string order : orders)
            cases.push_back({camera + order + "InSeveralSegments", camera + "_" + order + ".jpg", true});
    return cases;
}

// The names of the maker-note tags ExifTool reads in a file. Their values
// may change: writing the tags by name writes maker-note tags of the same
// name too (ISO, ExposureTime, Sharpness).
std::vector<std::string> maker_note_tags_of(const std::string& path)
{
    const xo_test::command_result tags = xo_test::run_command({"exiftool", "-a", "-G0", "-s", "-MakerNotes:all", path});
    EXPECT_EQ(tags.exit_code, 0) << tags.error;
    std::vector<std::string> names;
    for (const QString& line : QString::fromStdString(tags.output).split('\n', Qt::SkipEmptyParts))
        names.push_back(line.section(':', 0, 0).trimmed().toStdString());
    return names;
}

// What ExifTool finds wrong while it reads a file, but for the spread of a
// large EXIF block over several segments.
std::vector<std::string> read_warnings_of(const std::string& path)
{
    const xo_test::command_result check =
        xo_test::run_command({"exiftool", "-warning", "-error", "-a", "-s", "-s", "-s", path});
    EXPECT_EQ(check.exit_code, 0) << check.error;
    std::vector<std::string> warnings;
    for (const QString& line : QString::fromStdString(check.output).split('\n', Qt::SkipEmptyParts))
        if (!line.contains("File contains multi-segment EXIF"))
            warnings.push_back(line.toStdString());
    return warnings;
}

// Loads `source` as the batch does; no line may call its EXIF block damaged.
void load_without_damage(freeimage_image& image, const std::string& source)
{
    const xo_test::console_output lines =
        xo_test::console_of([&] { image.load(QString::fromStdString(source), false, false, true); });
    ASSERT_TRUE(image) << lines.err;
    EXPECT_THAT(lines.err, Not(HasSubstr("damaged EXIF block")));
}

// Writes `image` at its size as the batch does: with `skip_tags` the EXIF
// block FreeImage keeps alone, else with the tags ExifTool writes
// afterwards, whose write must succeed.
void save_at_the_same_size(const freeimage_image& image, const std::string& output, bool skip_tags)
{
    const xo::saving_outcome saved = image.save_with_outcome(QString::fromStdString(output), "", 90,
                                                             xo::save_libraries::freeimage, true, true, skip_tags);
    ASSERT_TRUE(saved.written) << saved.reason;
    EXPECT_TRUE(saved.tags_problem.isEmpty()) << saved.tags_problem.toStdString();
}

// The row's camera file copied into the test's folder; where the row says
// so, with a user comment long enough that ExifTool spreads the EXIF block
// over several segments.
std::string camera_file_copy(const camera_file_case& c)
{
    const std::string path =
        write(c.name + ".jpg", xo_test::read_file(xo_test::source_dir() + "/tests/fixtures/makernotes/" + c.fixture));
    if (c.several_segments) {
        // Not ASCII, so stored as UCS-2: 120000 bytes.
        std::string comment;
        for (int i = 0; i < 60000; ++i)
            comment += "\xC3\xA9";
        run({"exiftool", "-q", "-q", "-overwrite_original", "-UserComment=" + comment, path});
        EXPECT_GE(blocks_of(xo_test::read_file(path)).size(), 2u) << "the block fills more than one segment";
    }
    return path;
}

class SoundCameraFiles : public freeimage_table<camera_file_case> {};

TEST_P(SoundCameraFiles, KeepEveryMakerNoteTagAtTheSameSize)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const camera_file_case& c = GetParam();
    const std::string source = camera_file_copy(c);
    const std::vector<std::string> notes = maker_note_tags_of(source);

    freeimage_image image;
    ASSERT_NO_FATAL_FAILURE(load_without_damage(image, source));
    const xo::exif_block* unreadable = first_unreadable(blocks_of(xo_test::read_file(source)));
    EXPECT_EQ(unreadable, nullptr) << unreadable->fault;
    image.convert_to_32_bits();
    // The notes come in FreeImage's copy of the EXIF block: written by it
    // alone, and with the tags ExifTool writes afterwards.
    for (const bool skip_tags : {true, false}) {
        SCOPED_TRACE(skip_tags ? "pixels alone" : "with the tags");
        const std::string output = path_in_folder(c.name + (skip_tags ? "_pixels.jpg" : "_copy.jpg"));
        ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, skip_tags));
        EXPECT_EQ(maker_note_tags_of(output), notes);
        EXPECT_THAT(read_warnings_of(output), testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SoundCameraFiles, testing::ValuesIn(camera_file_cases()), xo_test::case_name());

class TurnedCameraFiles : public freeimage_table<camera_file_case> {};

// Turned upright as it loads, a camera file's own EXIF block says so
// (orientation 1, the new size) before ExifTool writes anything: the file
// FreeImage writes alone (as when ExifTool's write fails) shows upright, its
// maker note intact.
TEST_P(TurnedCameraFiles, SayUprightBeforeExifToolWrites)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const camera_file_case& c = GetParam();
    const std::string source = camera_file_copy(c);
    run({"exiftool", "-q", "-q", "-overwrite_original", "-Orientation#=6", source});
    const std::vector<std::string> notes = maker_note_tags_of(source);
    const bool sized = !xo_test::run_command({"exiftool", "-s3", "-ExifIFD:ExifImageWidth", source}).output.empty();

    freeimage_image image;
    ASSERT_NO_FATAL_FAILURE(load_without_damage(image, source));
    image.convert_to_32_bits();
    const std::string output = path_in_folder(c.name + "_upright.jpg");
    ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, true));

    const std::string tags = xo_test::run_command({"exiftool", "-a", "-s", "-s", "-s", "-EXIF:Orientation#",
                                                   "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight", output})
                                 .output;
    const std::string size = std::to_string(image.width()) + "\n" + std::to_string(image.height()) + "\n";
    EXPECT_EQ(tags, "1\n" + (sized ? size : std::string()));
    EXPECT_EQ(maker_note_tags_of(output), notes);
    EXPECT_THAT(read_warnings_of(output), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TurnedCameraFiles, testing::ValuesIn(camera_file_cases()), xo_test::case_name());

// IFD0's ImageWidth and ImageLength, as the program's own outputs and some
// phones carry them, SHORT or LONG, in either byte order, beside the
// ExifIFD's pixel dimensions.
struct size_tags_case {
    std::string name;
    unsigned type; // of IFD0's sizes
    bool big_endian;
};

// A block of a 48 x 32 image stored turned (orientation 6).
tiff_builder turned_block_with_sizes(const size_tags_case& c)
{
    tiff_builder t(c.big_endian);
    const auto size = [&](unsigned tag, unsigned value) {
        return c.type == short_type ? t.short_field(tag, value) : t.long_field(tag, value);
    };
    const std::size_t ifd0 =
        t.directory({size(0x0100, 48), size(0x0101, 32), t.short_field(0x0112, 6), t.long_field(0x8769, 0)});
    const std::size_t exif = t.directory({t.short_field(0xA002, 48), t.short_field(0xA003, 32)});
    t.put32(tiff_builder::value_at(ifd0, 3), static_cast<std::uint32_t>(exif));
    return t;
}

class TurnedSizeTags : public freeimage_table<size_tags_case> {};

TEST_P(TurnedSizeTags, GiveTheUprightSizeBeforeExifToolWrites)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const size_tags_case& c = GetParam();
    const std::string source = jpeg_with_block(c.name, app1(exif_payload(turned_block_with_sizes(c).bytes()))).path;
    freeimage_image image;
    ASSERT_NO_FATAL_FAILURE(load_without_damage(image, source));
    ASSERT_EQ(image.width(), 32);
    image.convert_to_32_bits();
    const std::string output = path_in_folder(c.name + "_upright.jpg");
    ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, true));
    const xo_test::command_result tags =
        xo_test::run_command({"exiftool", "-a", "-s", "-s", "-s", "-n", "-IFD0:ImageWidth", "-IFD0:ImageHeight",
                              "-IFD0:Orientation", "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight", output});
    EXPECT_EQ(tags.output, "32\n48\n1\n32\n48\n") << tags.error;
}

INSTANTIATE_TEST_SUITE_P(Types, TurnedSizeTags,
                         testing::Values(size_tags_case{"ShortSizes", short_type, false},
                                         size_tags_case{"LongSizes", long_type, false},
                                         size_tags_case{"ShortSizesBigEndian", short_type, true},
                                         size_tags_case{"LongSizesBigEndian", long_type, true}),
                         xo_test::case_name());

// A size a SHORT cannot hold becomes a LONG; a LONG stays one.
TEST(UprightExifBlock, SizesTooLargeForAShortBecomeLongs)
{
    for (const size_tags_case& c :
         {size_tags_case{"Short", short_type, false}, size_tags_case{"LongBigEndian", long_type, true}}) {
        SCOPED_TRACE(c.name);
        const tiff_builder source = turned_block_with_sizes(c);
        const std::string upright = xo::upright_exif_block(exif_payload(source.bytes()), 70000, 3);
        ASSERT_EQ(upright.size(), source.size() + 6);
        // The same header, then the rest of the structure, to read it by.
        tiff_builder t(c.big_endian);
        t.append(upright.substr(6 + 8));
        const auto entry = [](std::size_t index, std::size_t part) { return 8 + 2 + 12 * index + part; };
        EXPECT_EQ(t.get16(entry(0, 2)), long_type);
        EXPECT_EQ(t.get32(entry(0, 8)), 70000u);
        EXPECT_EQ(t.get16(entry(1, 2)), c.type);
        EXPECT_EQ(c.type == short_type ? t.get16(entry(1, 8)) : t.get32(entry(1, 8)), 3u);
        EXPECT_EQ(t.get16(entry(2, 8)), 1u) << "orientation";
    }
}

// ---- previews FreeImage would decode ------------------------------------------------

// A camera block, upright, whose preview is a JPEG of a few hundred bytes
// claiming 16000 x 16000 pixels: FreeImage decoded it whole in every load,
// header loads included (1.5 GB).
std::string preview_bomb_payload()
{
    const std::string preview = path_in_folder("preview_bomb.jpg");
    loading_fixtures::write_size_bomb_jpeg(preview, 16000, 16000);
    camera_block c = make_camera_block(xo_test::read_file(preview));
    c.tiff.put16(tiff_builder::value_at(c.ifd0, orientation_entry), 1);
    return exif_payload(c.tiff.bytes());
}

struct preview_case {
    std::string name;
    std::function<damaged_file(const std::string& payload)> make;
};

class PreviewBombs : public freeimage_table<preview_case> {};

// FreeImage is given the file without the link to the preview, so no load
// of it, header-only or whole, holds one; nothing is said; the bitmap keeps
// the block as the file holds it, and an output at the same size carries
// the preview on.
TEST_P(PreviewBombs, AreNeitherDecodedNorLost)
{
    const std::string payload = preview_bomb_payload();
    const damaged_file file = GetParam().make(payload);
    const QByteArray bytes = QByteArray::fromStdString(xo_test::read_file(file.path));
    xo::freeimage_input input;
    const xo_test::console_output guarded =
        xo_test::console_of([&] { input = xo::input_for_freeimage(bytes, file.path); });
    EXPECT_EQ(guarded.err, "");
    EXPECT_TRUE(input.exif_block == payload);

    FIMEMORY* stream =
        FreeImage_OpenMemory(reinterpret_cast<BYTE*>(input.bytes.data()), static_cast<DWORD>(input.bytes.size()));
    FIBITMAP* header = FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(stream, 0), stream, FIF_LOAD_NOPIXELS);
    FreeImage_CloseMemory(stream);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(FreeImage_GetThumbnail(header), nullptr) << "FreeImage decoded the preview";
    FreeImage_Unload(header);

    freeimage_image image;
    const xo_test::console_output lines =
        xo_test::console_of([&] { image.load(QString::fromStdString(file.path), false, false, true); });
    ASSERT_TRUE(image) << lines.err;
    EXPECT_THAT(lines.err, Not(HasSubstr(file.path)));
    EXPECT_EQ(image.width(), 48);
    EXPECT_TRUE(xo::exif_raw_of(image.impl.bitmap) == payload);
    if (!xo_test::have_program("exiftool"))
        return;
    image.convert_to_32_bits();
    const std::string output = path_in_folder(GetParam().name + "_output.jpg");
    ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, true));
    EXPECT_EQ(xo_test::run_command({"exiftool", "-b", "-ThumbnailImage", output}).output,
              xo_test::read_file(path_in_folder("preview_bomb.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Files, PreviewBombs,
                         testing::Values(preview_case{"Jpeg",
                                                      [](const std::string& payload) {
                                                          return jpeg_with_block("preview_bomb_jpeg", app1(payload));
                                                      }},
                                         preview_case{"WebP",
                                                      [](const std::string& payload) {
                                                          return webp_with_block("preview_bomb_webp", payload);
                                                      }}),
                         xo_test::case_name());

// ---- JPEG streams in JNG files --------------------------------------------------------

struct jng_case {
    std::string name;
    // A JNG file of the 48 x 32 JPEG `jpeg`.
    std::function<std::string(const std::string& jpeg)> make;
};

loading_fixtures::bitmap_ptr load_jng(std::string& bytes)
{
    FIMEMORY* stream = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    loading_fixtures::bitmap_ptr bitmap(FreeImage_LoadFromMemory(FIF_JNG, stream, 0));
    FreeImage_CloseMemory(stream);
    return bitmap;
}

class JngPreviews : public freeimage_table<jng_case> {};

// FreeImage's JNG loader reads the EXIF of the JPEG stream it joins from the
// JDAT chunks, preview included: the decoder child unlinks the preview in
// the chunks (their CRCs made anew, or the loader refuses them), and gives
// the bitmap its raw block as the file holds it. The pixels stay.
TEST_P(JngPreviews, AreNeitherDecodedNorLost)
{
    const std::string plain = xo_test::read_file(loading_fixtures::camera_like_jpeg("jng_plain.jpg"));
    const std::string payload = exif_payload(make_camera_block(plain).tiff.bytes());
    std::string original = GetParam().make(jpeg_with_segments(plain, app1(payload)));
    const loading_fixtures::bitmap_ptr as_it_is = load_jng(original);
    ASSERT_TRUE(as_it_is);
    ASSERT_NE(FreeImage_GetThumbnail(as_it_is.get()), nullptr) << "FreeImage decodes no preview: the row shows nothing";

    std::string edited = original;
    const xo::jng_exif jng = xo::hide_jng_exif_blocks(reinterpret_cast<unsigned char*>(edited.data()), edited.size());
    EXPECT_TRUE(jng.changed);
    EXPECT_EQ(jng.refusal, "");
    EXPECT_TRUE(jng.exif_block == xo::exif_raw_of(as_it_is.get()));
    EXPECT_TRUE(jng.exif_block == payload);
    const loading_fixtures::bitmap_ptr guarded = load_jng(edited);
    ASSERT_TRUE(guarded);
    EXPECT_EQ(FreeImage_GetThumbnail(guarded.get()), nullptr);
    EXPECT_TRUE(xo_test::images_match(loading_fixtures::view_of_bitmap(guarded.get()),
                                      loading_fixtures::view_of_bitmap(as_it_is.get())));
}

INSTANTIATE_TEST_SUITE_P(Files, JngPreviews,
                         testing::Values(jng_case{"OneChunk",
                                                  [](const std::string& jpeg) { return jng_file(jpeg, 48, 32); }},
                                         // The EXIF segment, its link to the preview among them,
                                         // spread over many chunks.
                                         jng_case{"StreamCutIntoChunksOf7Bytes",
                                                  [](const std::string& jpeg) { return jng_file(jpeg, 48, 32, 7); }},
                                         // FreeImage joins the JDAT chunks up to IEND, past
                                         // another JHDR.
                                         jng_case{"HeaderBetweenTheStreamsChunks",
                                                  [](const std::string& jpeg) {
                                                      std::string file = jng_file(jpeg, 48, 32, 100);
                                                      const std::string header = file.substr(8, 12 + 16);
                                                      const std::size_t second =
                                                          file.find("JDAT", file.find("JDAT") + 4);
                                                      return file.insert(second - 4, header);
                                                  }}),
                         xo_test::case_name());

// FreeImage loads a JNG stream with the loader of the format it holds: one
// that is no JPEG (a Photoshop file or a JNG with a thumbnail or preview of
// their own) is refused.
TEST(JngExifBlocks, StreamsOfOtherFormatsAreRefused)
{
    const std::string plain = xo_test::read_file(loading_fixtures::camera_like_jpeg("jng_inner_plain.jpg"));
    const std::string with_preview =
        jpeg_with_segments(plain, app1(exif_payload(make_camera_block(plain).tiff.bytes())));
    const std::string psd =
        psd_fixtures::photoshop_file(psd_fixtures::resource(1036, psd_fixtures::thumbnail_data(plain)), 48, 32);
    for (const std::string& inner : {psd, jng_file(with_preview, 48, 32)}) {
        std::string file = jng_file(inner, 48, 32);
        const std::string original = file;
        const xo::jng_exif jng = xo::hide_jng_exif_blocks(reinterpret_cast<unsigned char*>(file.data()), file.size());
        EXPECT_EQ(jng.refusal, "its JNG image holds no JPEG stream");
        EXPECT_EQ(file, original);
    }
}

// The streams FreeImage does not load are left alone, and give the bitmap
// no block: those after a PNG image it loads instead, and those past a
// chunk whose CRC is wrong, where it stops.
TEST(JngExifBlocks, StreamsFreeImageDoesNotLoadAreLeftAlone)
{
    const std::string plain = xo_test::read_file(loading_fixtures::camera_like_jpeg("jng_unloaded_plain.jpg"));
    const std::string jng =
        jng_file(jpeg_with_segments(plain, app1(exif_payload(make_camera_block(plain).tiff.bytes()))), 48, 32);
    run({"convert-im6.q16", "-size", "5x3", "xc:red", path_in_folder("mng_first.png")});
    const std::string png = xo_test::read_file(path_in_folder("mng_first.png"));
    const std::string png_first = std::string("\x8AMNG\r\n\x1A\n", 8) + png_chunk("MHDR", std::string(28, '\0'))
                                  + png.substr(8) + jng.substr(8) + png_chunk("MEND", "");
    std::string bad_crc = jng;
    bad_crc[bad_crc.find("JDAT") + 4 + 50] ^= 1;
    for (const std::string& original : {png_first, bad_crc}) {
        std::string file = original;
        const xo::jng_exif jng_result =
            xo::hide_jng_exif_blocks(reinterpret_cast<unsigned char*>(file.data()), file.size());
        EXPECT_FALSE(jng_result.changed);
        EXPECT_EQ(jng_result.exif_block, "");
        EXPECT_EQ(jng_result.refusal, "");
        EXPECT_EQ(file, original);
    }
}

// A damaged block in a JNG stream: FreeImage reads past it (and dies in the
// fenced probe); the child hides it, and FreeImage then reads nothing
// outside the bytes.
TEST(JngExifBlocks, DamagedOneIsHidden)
{
    const std::string plain = xo_test::read_file(loading_fixtures::camera_like_jpeg("jng_damaged_plain.jpg"));
    const std::string original =
        jng_file(jpeg_with_segments(plain, app1(exif_payload(huge_ifd0().bytes()))), 48, 32, 100);
    std::string edited = original;
    const xo::jng_exif jng = xo::hide_jng_exif_blocks(reinterpret_cast<unsigned char*>(edited.data()), edited.size());
    EXPECT_TRUE(jng.changed);
    EXPECT_EQ(jng.exif_block, "");

    const xo_test::command_result unguarded =
        xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, write("jng_damaged.jng", original)});
    EXPECT_EQ(unguarded.exit_code, -1) << "FreeImage no longer reads past this block:\n" << unguarded.output;
    const xo_test::command_result guarded =
        xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, write("jng_damaged_guarded.jng", edited)});
    EXPECT_EQ(guarded.exit_code, 0) << guarded.error;
    EXPECT_EQ(guarded.output, "48 x 32\n48 x 32\n");
}

// ---- blocks ExifTool spreads wherever the split falls --------------------------------

// The bytes after "Exif\0\0" of each APP1 segment before the first scan.
std::vector<std::string> exif_segments_of(const std::string& jpeg)
{
    const std::string signature("Exif\0\0", 6);
    std::vector<std::string> segments;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == '\xFF' && jpeg[at + 1] != '\xDA';) {
        const std::size_t length =
            std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        const std::string payload = jpeg.substr(at + 4, length - 2);
        if (jpeg[at + 1] == '\xE1' && payload.compare(0, signature.size(), signature) == 0)
            segments.push_back(payload.substr(signature.size()));
        at += 2 + length;
    }
    return segments;
}

// What `exiftool -validate` finds wrong in a file's EXIF structure: not the
// spread of a large block over several segments, nor the tags that copying
// a source's tags adds to IFD0 (ExifTool's names for the JPEG's own size and
// chroma, "not allowed in JPEG" there), which any file with EXIF gets.
std::vector<std::string> structure_warnings_of(const std::string& path)
{
    const xo_test::command_result check =
        xo_test::run_command({"exiftool", "-validate", "-warning", "-error", "-a", "-s", path});
    EXPECT_EQ(check.exit_code, 0) << check.error;
    std::vector<std::string> warnings;
    for (const QString& line : QString::fromStdString(check.output).split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith("Validate") && !line.contains("File contains multi-segment EXIF")
            && !line.contains("is not allowed in JPEG"))
            warnings.push_back(line.section(':', 1).trimmed().toStdString());
    return warnings;
}

// A user comment of one character repeated, which ExifTool spreads over
// three segments. With no size of the last segment given, 150,000
// characters; their continuations then start with two of them. The comment
// ends the structure, which ExifTool keeps at an even size: a last segment
// of an odd size needs another layout (the guard's own rows have them).
struct split_case {
    std::string name;
    char fill;                // the comment's character
    bool big_endian;          // the block's byte order
    std::size_t last_segment; // the last segment's bytes after "Exif\0\0"; 0: as they fall
};

// A copy of `clean` with ExifTool's comment of `length` characters.
std::string with_comment(const std::string& clean, const std::string& name, const split_case& c, std::size_t length)
{
    const std::string text = write(name + ".txt", std::string(length, c.fill));
    const std::string path = write(name + ".jpg", xo_test::read_file(clean));
    run({"exiftool", "-q", "-q", "-overwrite_original", c.big_endian ? "-ExifByteOrder=MM" : "-ExifByteOrder=II",
         "-UserComment<=" + text, path});
    return path;
}

std::size_t structure_size(const std::string& path)
{
    std::size_t size = 0;
    for (const std::string& segment : exif_segments_of(xo_test::read_file(path)))
        size += segment.size();
    return size;
}

// The comment's length for the row: the structure's other bytes measured
// with a first comment, so that the last segment gets the bytes asked for.
std::size_t comment_length(const std::string& clean, const split_case& c)
{
    const std::size_t probe = 150000;
    if (c.last_segment == 0)
        return probe;
    const std::size_t other_bytes = structure_size(with_comment(clean, c.name + "_probe", c, probe)) - probe;
    return 2 * exiftool_segment + c.last_segment - other_bytes;
}

class ExifToolSplits : public freeimage_table<split_case> {};

TEST_P(ExifToolSplits, LoadWholeAndAreWrittenBackWholeAtTheSameSize)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const split_case& c = GetParam();
    const std::string clean = loading_fixtures::camera_like_jpeg(c.name + "_clean.jpg");
    const std::string comment(comment_length(clean, c), c.fill);
    const std::string source = with_comment(clean, c.name, c, comment.size());
    const std::vector<std::string> segments = exif_segments_of(xo_test::read_file(source));
    ASSERT_EQ(segments.size(), 3u);
    if (c.last_segment == 0)
        ASSERT_EQ(segments[1].substr(0, 2), std::string(2, c.fill)) << "a continuation starts like a byte order";
    else
        ASSERT_EQ(segments[2].size(), c.last_segment);
    const std::string whole = exif_payload(segments[0] + segments[1] + segments[2]);

    freeimage_image image;
    ASSERT_NO_FATAL_FAILURE(load_without_damage(image, source));
    const std::string loaded = xo::exif_raw_of(image.impl.bitmap);
    EXPECT_TRUE(loaded == whole) << "loaded " << loaded.size() << " bytes of the block's " << whole.size();

    image.convert_to_32_bits();
    const std::vector<std::string> source_warnings = structure_warnings_of(source);
    for (const bool skip_tags : {true, false}) {
        SCOPED_TRACE(skip_tags ? "pixels alone" : "with the tags");
        const std::string output = path_in_folder(c.name + (skip_tags ? "_pixels.jpg" : "_copy.jpg"));
        ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, skip_tags));
        const xo_test::command_result read = xo_test::run_command({"exiftool", "-b", "-UserComment", output});
        EXPECT_TRUE(read.output == comment)
            << "read back " << read.output.size() << " characters of " << comment.size() << "; " << read.error;
        std::vector<std::string> new_warnings;
        for (const std::string& warning : structure_warnings_of(output))
            if (std::find(source_warnings.begin(), source_warnings.end(), warning) == source_warnings.end())
                new_warnings.push_back(warning);
        EXPECT_THAT(new_warnings, testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Comments, ExifToolSplits,
                         testing::Values(split_case{"MFilledBigEndian", 'M', true, 0},
                                         split_case{"IFilledLittleEndian", 'I', false, 0},
                                         split_case{"IFilledBigEndian", 'I', true, 0},
                                         split_case{"LastSegmentOfTwoBytes", 'M', true, 2},
                                         split_case{"LastSegmentOfSixBytes", 'x', false, 6}),
                         xo_test::case_name());

// ---- blocks other writers spread ---------------------------------------------------

// The JPEG without its EXIF segments.
std::string without_exif_segments(const std::string& jpeg)
{
    const std::string signature("Exif\0\0", 6);
    std::string kept = jpeg.substr(0, 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == '\xFF' && jpeg[at + 1] != '\xDA') {
        const std::size_t length =
            std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        if (jpeg[at + 1] != '\xE1' || jpeg.compare(at + 4, signature.size(), signature) != 0)
            kept += jpeg.substr(at, 2 + length);
        at += 2 + length;
    }
    return kept + jpeg.substr(at);
}

// An ExifTool block spread again as other writers spread one: the
// structure cut where the row says, with `between` before each continuation.
struct resplit_case {
    std::string name;
    std::vector<std::size_t> cuts;
    std::string between;
};

class ResplitExifBlocks : public freeimage_table<resplit_case> {};

// ExifTool reads such a file whole; loading neither calls its block damaged
// nor says anything, keeps the block whole, and writes it back whole at the
// same size, where ExifTool then writes the tags.
TEST_P(ResplitExifBlocks, LoadWithoutALineAndAreWrittenBackWhole)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const resplit_case& c = GetParam();
    const split_case comment_case{c.name, 'x', false, 0};
    const std::string clean = loading_fixtures::camera_like_jpeg(c.name + "_clean.jpg");
    const std::string written = with_comment(clean, c.name + "_exiftool", comment_case, 100000);
    const std::vector<std::string> pieces = exif_segments_of(xo_test::read_file(written));
    std::string structure;
    for (const std::string& piece : pieces)
        structure += piece;
    std::string segments;
    std::size_t from = 0;
    for (const std::size_t cut : c.cuts) {
        segments += app1(exif_payload(structure.substr(from, cut - from))) + c.between;
        from = cut;
    }
    segments += app1(exif_payload(structure.substr(from)));
    const std::string source =
        write(c.name + ".jpg", jpeg_with_segments(without_exif_segments(xo_test::read_file(written)), segments));
    const std::string comment = xo_test::run_command({"exiftool", "-b", "-UserComment", written}).output;
    ASSERT_EQ(xo_test::run_command({"exiftool", "-b", "-UserComment", source}).output, comment)
        << "ExifTool reads the block whole";
    // It notes fill bytes as bytes it skipped, and nothing else.
    for (const std::string& warning : read_warnings_of(source))
        ASSERT_THAT(warning, HasSubstr("Skipped unknown 3 bytes after JPEG APP1 segment"));

    freeimage_image image;
    const xo_test::console_output lines =
        xo_test::console_of([&] { image.load(QString::fromStdString(source), false, false, true); });
    ASSERT_TRUE(image) << lines.err;
    EXPECT_THAT(lines.err, Not(HasSubstr(source)));
    EXPECT_TRUE(xo::exif_raw_of(image.impl.bitmap) == exif_payload(structure));

    image.convert_to_32_bits();
    for (const bool skip_tags : {true, false}) {
        SCOPED_TRACE(skip_tags ? "pixels alone" : "with the tags");
        const std::string output = path_in_folder(c.name + (skip_tags ? "_pixels.jpg" : "_copy.jpg"));
        ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, skip_tags));
        EXPECT_EQ(xo_test::run_command({"exiftool", "-b", "-UserComment", output}).output, comment);
        EXPECT_THAT(read_warnings_of(output), testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ResplitExifBlocks,
                         testing::Values(resplit_case{"CutAt60000", {60000}, ""},
                                         resplit_case{"FillBytesBetweenSegments", {50000}, "\xFF\xFF\xFF"},
                                         resplit_case{"ShortFirstSegment", {200, 60000}, ""},
                                         resplit_case{"IFD0InTheSecondSegment", {8, 60000}, ""}),
                         xo_test::case_name());

// ---- TIFF headers where FreeImage's writer cuts ------------------------------------

// A user comment of a TIFF header repeated, placed so that the first cut
// of FreeImage's JPEG writer falls on one: ExifTool writes and reads it
// cleanly, cutting its own segment a byte short there.
struct header_comment_case {
    std::string name;
    std::string header; // "MM\0*" or "II*\0"
    bool big_endian;
};

// A copy of `clean` with `text` as ExifTool's user comment.
std::string with_comment_text(const std::string& clean, const std::string& name, const std::string& text,
                              bool big_endian)
{
    const std::string text_file = write(name + ".txt", text);
    const std::string path = write(name + ".jpg", xo_test::read_file(clean));
    run({"exiftool", "-q", "-q", "-overwrite_original", big_endian ? "-ExifByteOrder=MM" : "-ExifByteOrder=II",
         "-UserComment<=" + text_file, path});
    return path;
}

std::string joined_structure(const std::string& path)
{
    std::string structure;
    for (const std::string& segment : exif_segments_of(xo_test::read_file(path)))
        structure += segment;
    return structure;
}

class TiffHeaderAtTheCut : public freeimage_table<header_comment_case> {};

TEST_P(TiffHeaderAtTheCut, IsWrittenInSegmentsExifToolReadsBackWhole)
{
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const header_comment_case& c = GetParam();
    const std::string clean = loading_fixtures::camera_like_jpeg(c.name + "_clean.jpg");
    const std::size_t repeats = 30000;
    std::string text;
    for (std::size_t i = 0; i < repeats; ++i)
        text += c.header;
    // The comment's text follows its 8-byte character code.
    const std::string code("ASCII\0\0\0", 8);
    const std::size_t text_at =
        joined_structure(with_comment_text(clean, c.name + "_probe", text, c.big_endian)).find(code + c.header)
        + code.size();
    const std::size_t cut = xo::freeimage_exif_segment - 6;
    text.insert(0, (cut - text_at % 4) % 4, 'x');
    const std::string source = with_comment_text(clean, c.name, text, c.big_endian);
    const std::string structure = joined_structure(source);
    ASSERT_EQ(structure.compare(cut, 4, c.header), 0) << "the writer's first cut falls on a TIFF header";
    ASSERT_THAT(read_warnings_of(source), testing::IsEmpty());

    freeimage_image image;
    ASSERT_NO_FATAL_FAILURE(load_without_damage(image, source));
    image.convert_to_32_bits();
    // ExifTool reads the comment's text as far as its first NUL, and copies
    // that much as the tag; FreeImage's copy of the block holds it whole.
    const std::string comment = xo_test::run_command({"exiftool", "-b", "-UserComment", source}).output;
    for (const bool skip_tags : {true, false}) {
        SCOPED_TRACE(skip_tags ? "pixels alone" : "with the tags");
        const std::string output = path_in_folder(c.name + (skip_tags ? "_pixels.jpg" : "_copy.jpg"));
        ASSERT_NO_FATAL_FAILURE(save_at_the_same_size(image, output, skip_tags));
        EXPECT_THAT(read_warnings_of(output), testing::IsEmpty());
        EXPECT_EQ(xo_test::run_command({"exiftool", "-b", "-UserComment", output}).output, comment);
        if (skip_tags) {
            EXPECT_NE(joined_structure(output).find(code + text), std::string::npos) << "the comment is written whole";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Comments, TiffHeaderAtTheCut,
                         testing::Values(header_comment_case{"BigEndianHeaders", std::string("MM\0*", 4), true},
                                         header_comment_case{"LittleEndianHeaders", std::string("II*\0", 4), false},
                                         header_comment_case{"BigEndianHeadersInALittleEndianBlock",
                                                             std::string("MM\0*", 4), false}),
                         xo_test::case_name());

} // namespace
