#pragma once

class QString;

namespace xo {

// Loading and saving use helpers outside this process: ExifTool for the tags
// and the decoder program for formats decoded in a child. A program that is
// stopping ends their work in flight through these, and needs nothing else
// of how loading and saving are made.

// The decoder child at work ends at once and no other starts: its image
// fails to load. Safe in a signal handler.
void abandon_decoding_in_child() noexcept;

// Memory made ready ahead of the next images (pixel buffers faulted in)
// is no longer prepared: none will come. Safe in a signal handler.
void stop_preparing_pixel_memory() noexcept;

// The output being written is given up unless it is done within a second:
// its encode then stops at the next block it writes, its temporary file goes
// and its save fails with "the program is stopping"; no later save begins.
// An output encoded by then is still written. Safe in a signal handler.
void abandon_writing() noexcept;

// Removes the temporary files of the outputs being written, for a program
// that a signal is about to end (their writers will never remove them):
// only unlink() on paths kept in fixed buffers. Safe in a signal handler.
void remove_unfinished_outputs() noexcept;

// Ends the tag request ExifTool works on, whoever waits for it, and every
// later one, so that a stop never waits for ExifTool (a slow file, or a busy
// machine): those images go on without their tags, `reason` saying why.
// Any thread.
void end_tag_request_in_flight(const QString& reason);

// Stops ExifTool and the thread that talks to it; a later load or save
// starts them again.
void shut_down_tag_helper();

} // namespace xo
