#pragma once

// What FreeImage 3.18's PSD loader is given of a Photoshop file (PSD or
// PSB). In the header load as in the decode, and whatever size they claim,
// it decodes whole the JPEG thumbnail of image resource 1033 or 1036 and
// the preview (IFD1) that the first directory of the EXIF resource (1058)
// leads to: a file of a few KB can so take gigabytes and a minute. The
// program uses neither, so the decoder child (tavrik-decode) hides them in
// its own copy of the bytes: a thumbnail resource gets an ID no reader
// knows, and IFD0's link to IFD1 is cut. Plain C++ over bytes.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace xo {

// A change to the file: `length` bytes at `at` (2 for a thumbnail's ID, 4
// for a link), and what they were.
struct psd_edit {
    std::size_t at = 0;
    std::size_t length = 0;
    std::array<unsigned char, 4> was{};
};

// The bytes of an EXIF resource as FreeImage reads them: its size rounded
// up to even, as far as the file holds them.
struct psd_exif_data {
    std::size_t at = 0;
    std::size_t size = 0;
};

struct psd_edits {
    std::vector<psd_edit> changes;
    std::vector<psd_exif_data> exif; // every EXIF resource FreeImage could read
};

// Hides, in `file`, the thumbnails and EXIF previews FreeImage would decode;
// says what it changed. Nothing when the bytes are not a Photoshop file.
// FreeImage reads some resources by the size of what they hold rather than
// the size they claim, so its walk through the resources can land where a
// plain walk does not: every resource header it could reach counts. Where
// resources overlap so that cutting one link moves another's, again and
// again, the EXIF resources are hidden too.
psd_edits hide_psd_previews(unsigned char* file, std::size_t size);

// The raw EXIF block FreeImage keeps ("Exif\0\0" and an EXIF resource's
// bytes) as it would be without the edits: where `raw` is the block of such
// a resource in the edited `file`, with the bytes `edits` changed in it as
// they were (the link to the preview, mostly), else `raw` itself. An output
// at the same size so carries the preview on.
std::string with_psd_preview_links(std::string raw, const unsigned char* file, std::size_t size,
                                   const psd_edits& edits);

} // namespace xo
