/*
 * Each stop call is passed on to the part that owns that work: the child decoder's abandoned flag,
 * the file-replacing writer, or ExifTool's request and shutdown calls.
 */
#include "xo/image_io_stop.h"

#include "xo/exiftool.h"
#include "xo/file_replace.h"
#include "xo/image_freeimage_child_decode.h"

namespace xo {

void abandon_decoding_in_child() noexcept
{
    child_decoding::abandoned.store(true);
}

void abandon_writing() noexcept
{
    abandon_writes();
}

void remove_unfinished_outputs() noexcept
{
    remove_unfinished_files();
}

void end_tag_request_in_flight(const QString& reason)
{
    exiftool::end_request_in_flight(reason, false);
}

void shut_down_tag_helper()
{
    exiftool::shutdown();
}

} // namespace xo
