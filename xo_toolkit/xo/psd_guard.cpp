// What FreeImage is given of a Photoshop file (see psd_guard.h).
//
// How FreeImage 3.18 reads one (found by loading crafted files): the header
// (26 bytes, "8BPS" and version 1, or 2 for PSB), the colour mode data (a
// 32-bit length and its bytes), then the image resources section (a 32-bit
// length): resource after resource while it is inside the section, each
// "8BIM" (any other signature fails the load), a 16-bit ID, a Pascal name
// padded to an even length, a 32-bit size and the data, padded to an even
// size. It reads some resources (resolution, display info, copyright flag)
// by the size of its own structure rather than the size they claim, and goes
// on from there. The EXIF resource holds a TIFF structure without the
// "Exif\0\0" JPEG segments have; FreeImage keeps it, with that prefix, as
// the raw EXIF block.

#include "xo/psd_guard.h"

#include "xo/exif_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace xo {

namespace {

constexpr unsigned thumbnail_resource_v4 = 1033;
constexpr unsigned thumbnail_resource = 1036;
constexpr unsigned exif_resource = 1058;
// In the range of plug-in resources, which FreeImage skips by their size.
constexpr unsigned hidden_resource = 4095;

constexpr std::size_t header_size = 26;
// A sound file settles in one pass (and one more to see it has); each
// further one follows a cut that moved another resource's link.
constexpr int most_passes = 8;
constexpr char resource_signature[4] = {'8', 'B', 'I', 'M'};

std::uint32_t be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

unsigned be16(const unsigned char* p)
{
    return unsigned(p[0]) << 8 | p[1];
}

struct section {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The image resources section, as far as the file holds it; empty when the
// bytes are not a Photoshop file.
section resources_of(const unsigned char* file, std::size_t size)
{
    if (size < header_size + 4 || std::memcmp(file, "8BPS", 4) != 0)
        return {};
    const unsigned version = be16(file + 4);
    if (version != 1 && version != 2)
        return {};
    // FreeImage takes the length for a signed number and skips nothing for
    // a negative one.
    const std::uint64_t colour_data = (file[header_size] & 0x80) != 0 ? 0 : be32(file + header_size);
    const std::uint64_t length_at = header_size + 4 + colour_data;
    if (length_at + 4 > size)
        return {};
    const std::uint64_t begin = length_at + 4;
    const std::uint64_t end = std::min<std::uint64_t>(begin + be32(file + length_at), size);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

void change(unsigned char* file, std::size_t at, const unsigned char* to, std::size_t length, psd_edits& edits)
{
    psd_edit edit;
    edit.at = at;
    edit.length = length;
    std::memcpy(edit.was.data(), file + at, length);
    std::memcpy(file + at, to, length);
    edits.changes.push_back(edit);
}

// Cuts IFD0's link to IFD1 in the EXIF resource whose header starts at
// `at`, where the resource holds a TIFF structure and the link lies in it.
void cut_preview_link(unsigned char* file, std::size_t size, std::size_t at, psd_edits& edits)
{
    if (at + 7 > size)
        return;
    const std::size_t name_length = file[at + 6];
    const std::size_t size_at = at + 6 + 1 + name_length + (name_length % 2 == 0 ? 1 : 0);
    if (size_at + 4 > size)
        return;
    const std::uint64_t claimed = be32(file + size_at);
    const std::size_t data_at = size_at + 4;
    const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(claimed + (claimed & 1), size - data_at));
    edits.exif.push_back({data_at, held});
    const std::size_t link = exif_preview_link(file + data_at, held);
    if (link == 0)
        return;
    const unsigned char none[4] = {0, 0, 0, 0};
    change(file, data_at + link, none, 4, edits);
}

// Every "8BIM" that starts inside the section, whatever walk leads there;
// with `exif_too`, the EXIF resources are hidden like the thumbnails.
void hide_in_section(unsigned char* file, std::size_t size, const section& resources, psd_edits& edits, bool exif_too)
{
    for (std::size_t at = resources.begin; at < resources.end && at + 6 <= size; ++at) {
        const void* found = std::memchr(file + at, '8', resources.end - at);
        if (!found)
            break;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - file);
        if (at + 6 > size || std::memcmp(file + at, resource_signature, 4) != 0)
            continue;
        const unsigned id = be16(file + at + 4);
        if (id == thumbnail_resource || id == thumbnail_resource_v4 || (exif_too && id == exif_resource)) {
            const unsigned char hidden[2] = {hidden_resource >> 8, hidden_resource & 0xFF};
            change(file, at + 4, hidden, 2, edits);
        } else if (id == exif_resource) {
            cut_preview_link(file, size, at, edits);
        }
    }
}

} // namespace

psd_edits hide_psd_previews(unsigned char* file, std::size_t size)
{
    psd_edits edits;
    const section resources = file ? resources_of(file, size) : section{};
    // A cut can change what another header says (the count before its
    // link): the search goes on until it changes nothing more. A file
    // crafted so that it never does loses its EXIF resources instead.
    bool settled = false;
    for (int pass = 0; pass < most_passes && !settled; ++pass) {
        const std::size_t changes = edits.changes.size();
        hide_in_section(file, size, resources, edits, false);
        settled = edits.changes.size() == changes;
    }
    if (!settled)
        hide_in_section(file, size, resources, edits, true);
    // Each pass meets the same resources again.
    const auto by_place = [](const psd_exif_data& a, const psd_exif_data& b) {
        return a.at != b.at ? a.at < b.at : a.size < b.size;
    };
    std::sort(edits.exif.begin(), edits.exif.end(), by_place);
    edits.exif.erase(std::unique(edits.exif.begin(), edits.exif.end(),
                                 [](const psd_exif_data& a, const psd_exif_data& b) {
                                     return a.at == b.at && a.size == b.size;
                                 }),
                     edits.exif.end());
    return edits;
}

std::string with_psd_preview_links(std::string raw, const unsigned char* file, std::size_t size, const psd_edits& edits)
{
    constexpr std::size_t prefix = 6;
    if (raw.size() < prefix || raw.compare(0, prefix, "Exif\0\0", prefix) != 0)
        return raw;
    for (const psd_exif_data& data : edits.exif) {
        if (data.at + data.size > size || raw.size() != prefix + data.size
            || std::memcmp(raw.data() + prefix, file + data.at, data.size) != 0)
            continue;
        // Any change inside, the resource's own link or a header the search
        // found in its bytes.
        for (auto edit = edits.changes.rbegin(); edit != edits.changes.rend(); ++edit)
            for (std::size_t i = 0; i < edit->length; ++i)
                if (edit->at + i >= data.at && edit->at + i < data.at + data.size)
                    raw[prefix + edit->at + i - data.at] = static_cast<char>(edit->was[i]);
        return raw;
    }
    return raw;
}

} // namespace xo
