// libFuzzer target for the TIFF guard (xo/tiff_guard.h): any bytes are
// planned and edited as the decoder child does, the file ending where a page
// that cannot be read begins and the edited copy holding exactly what the
// plan says it needs, so that a read past the file or a write past the copy
// ends the run. Checks that the edits change nothing of the file but the
// header's offset of the first directory, that the edited file's first
// directory holds nothing the guard hides and leads to no other (no
// thumbnail), and that a file the program keeps for itself
// (is_plain_tiff) is one the guard accepts and hides nothing of.

#include "guarded_copy.h"

#include "xo/tiff_guard.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "tiff guard: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const guarded_copy file(data, size);
    const xo::tiff_edits edits = xo::plan_tiff_edits(file.bytes, size);
    const bool plain = xo::is_plain_tiff(file.bytes, size);
    if (!edits.refusal.empty()) {
        if (edits.changes_anything() || plain)
            fail("a refused file with edits, or kept by the program");
        return 0;
    }
    if (edits.edited_size() < size || edits.edited_size() - size > xo::most_appended_tiff_bytes)
        fail("edits that cut the file or append more than they may");

    const auto edited_size = static_cast<std::size_t>(edits.edited_size());
    const guarded_copy edited(file.bytes, size, edited_size);
    xo::apply_tiff_edits(edits, edited.bytes);
    const std::size_t field_end = static_cast<std::size_t>(edits.first_offset_at + edits.first_offset_width);
    if (edits.changes_anything()
        && (std::memcmp(edited.bytes, file.bytes, static_cast<std::size_t>(edits.first_offset_at)) != 0
            || std::memcmp(edited.bytes + field_end, file.bytes + field_end, size - field_end) != 0))
        fail("edits that change the file elsewhere than the first directory's offset");
    if (!edits.changes_anything() && std::memcmp(edited.bytes, file.bytes, size) != 0)
        fail("a file changed without edits");

    // Where a value the SamplesPerPixel repair reads lies on the header's
    // offset or past the file, the edited file gives another: only that
    // repair may differ.
    const xo::tiff_edits again = xo::plan_tiff_edits(edited.bytes, edited_size);
    if (!again.refusal.empty() || again.entries_hidden != 0 || again.next_directory_cut)
        fail("an edited file that is refused, or whose first directory still has entries to hide or a next one");
    // A plain file's first directory is given as it is, but for its link to
    // the next one.
    if (plain && edits.changes_anything()) {
        const std::uint32_t first = std::uint32_t(file.bytes[4]) | std::uint32_t(file.bytes[5]) << 8
                                    | std::uint32_t(file.bytes[6]) << 16 | std::uint32_t(file.bytes[7]) << 24;
        const std::size_t entries = 2 + 12 * (std::size_t(file.bytes[first]) | std::size_t(file.bytes[first + 1]) << 8);
        if (edits.directory.size() != entries + 4
            || std::memcmp(edits.directory.data(), file.bytes + first, entries) != 0
            || std::memcmp(edits.directory.data() + entries, "\0\0\0\0", 4) != 0)
            fail("a plain file's first directory changed");
    }
    return 0;
}
