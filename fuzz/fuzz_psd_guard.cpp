// libFuzzer target for the Photoshop guard (xo/psd_guard.h): any bytes are
// edited as the decoder child edits them, the file ending where a page that
// cannot be read begins, so that a read or write past it ends the run.
// Checks that the edits change nothing but what they name (a thumbnail's
// ID after "8BIM", a link inside an EXIF resource), that they leave nothing
// to hide, and that every EXIF resource's raw block comes back as the file
// held it.

#include "guarded_copy.h"

#include "xo/psd_guard.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "psd guard: %s\n", what);
    std::abort();
}

bool inside_exif(const xo::psd_edits& edits, const xo::psd_edit& edit)
{
    for (const xo::psd_exif_data& data : edits.exif)
        if (edit.at >= data.at && edit.at + edit.length <= data.at + data.size)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const guarded_copy file(data, size);
    const xo::psd_edits edits = xo::hide_psd_previews(file.bytes, size);

    std::string undone(reinterpret_cast<const char*>(file.bytes), size);
    for (auto edit = edits.changes.rbegin(); edit != edits.changes.rend(); ++edit) {
        if (edit->at + edit->length > size)
            fail("a change outside the file");
        const unsigned id = unsigned(edit->was[0]) << 8 | edit->was[1];
        const bool thumbnail = edit->length == 2 && edit->at >= 4
                               && std::memcmp(undone.data() + edit->at - 4, "8BIM", 4) == 0
                               && (id == 1033 || id == 1036);
        if (!thumbnail && !(edit->length == 4 && inside_exif(edits, *edit)))
            fail("a change that is neither a thumbnail's ID nor a link in an EXIF resource");
        undone.replace(edit->at, edit->length, reinterpret_cast<const char*>(edit->was.data()), edit->length);
    }
    if (undone.compare(0, std::string::npos, reinterpret_cast<const char*>(data), size) != 0)
        fail("the changes undone give other bytes than the file's");

    // Nothing is left to hide.
    guarded_copy again(file.bytes, size);
    if (!xo::hide_psd_previews(again.bytes, size).changes.empty())
        fail("a thumbnail or preview link left in the edited bytes");

    // Two resources the edits made alike come back as either of them.
    for (const xo::psd_exif_data& exif : edits.exif) {
        if (exif.at + exif.size > size)
            fail("an EXIF resource outside the file");
        const std::string raw =
            "Exif" + std::string(2, '\0') + std::string(reinterpret_cast<const char*>(file.bytes + exif.at), exif.size);
        const std::string restored = xo::with_psd_preview_links(raw, file.bytes, size, edits);
        bool as_it_was = false;
        for (const xo::psd_exif_data& other : edits.exif)
            as_it_was =
                as_it_was
                || (other.size == exif.size && std::memcmp(file.bytes + other.at, file.bytes + exif.at, exif.size) == 0
                    && restored.compare(6, std::string::npos, reinterpret_cast<const char*>(data + other.at),
                                        other.size)
                           == 0);
        if (!as_it_was)
            fail("an EXIF resource's raw block that does not come back as it was");
    }
    return 0;
}
