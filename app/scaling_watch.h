#pragma once

#include "xo/image_unified.h"
#include "xo/jpeg_decoding.h"

#include <functional>
#include <memory>
#include <optional>

// Starts scaling a photograph while it is still being decoded: told by the
// JPEG decoder that the bitmap exists, it guesses the orientation from the
// file's EXIF block (as FreeImage's header load read it) and starts the
// area average into the output size, each part waiting for the lines it
// reads. The result is used only when loading's own orientation and output
// size turn out the same and the decoded pixels were not converted later;
// otherwise it is dropped.
class scaling_watch : public xo::decode_watch {
public:
    // The output size for a turned source size; nothing when the source is
    // not scaled (kept at its size, or refused).
    using output_size = std::function<std::optional<std::pair<int, int>>(int width, int height)>;

    explicit scaling_watch(output_size size_) : size(std::move(size_)) {}
    scaling_watch(const scaling_watch&) = delete;
    scaling_watch& operator=(const scaling_watch&) = delete;

    // Gives the watch up when it goes: before the source it reads.
    class stopper {
    public:
        explicit stopper(scaling_watch& watch_) : watch(watch_) {}
        ~stopper() { watch.give_up(); }
        stopper(const stopper&) = delete;
        stopper& operator=(const stopper&) = delete;

    private:
        scaling_watch& watch;
    };

    void started(FIBITMAP* bitmap, FIBITMAP* header) override;
    void lines_done(unsigned lines) override;
    void given_up() override { give_up(); }

    // Stops the scaling, if any, and waits for its workers: before the
    // source's pixels go.
    void give_up();
    // The output scaled while decoding, when it was made with this
    // orientation code and size; else nothing.
    std::optional<xo::image_unified<xo::image_freeimage>> take(int code, int width, int height);

private:
    output_size size;
    std::unique_ptr<xo::streamed_scaling> scaling;
    int guessed_code = 0;
    int width = 0;
    int height = 0;
};

// Loads an image for the batch with `watch` told about a JPEG's decoding.
xo::image_unified<xo::image_freeimage> load_watched(const QString& path, bool auto_rotate, scaling_watch& watch);
