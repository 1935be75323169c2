// A photograph loaded to be scaled: the output scaled while it decoded is
// handed over only when it is exactly what is asked for, and the scaling's
// threads end before the pixels they read can change or go.

#include "../exiftool/exiftool_test_support.h"
#include "support/case_name.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/image_freeimage_library.h"
#include "xo/image_scaled_load.h"
#include "xo/jpeg_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using freeimage_image = xo::image_unified<xo::image_freeimage>;

namespace xo {

// Lets the tests act as the JPEG decoder on an image the object holds.
struct scaled_load_test_access {
    static decode_watch& watch(scaled_load& loaded) { return loaded.watch(); }
    static freeimage_image& image(scaled_load& loaded) { return loaded.image; }
};

} // namespace xo

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using access = xo::scaled_load_test_access;

// A quarter of the upright size, in both directions.
std::optional<std::pair<int, int>> quarter_size(int width, int height)
{
    return std::make_pair(width / 4, height / 4);
}

// A textured 400 x 300 photograph with 4:2:0 chroma and the given EXIF
// Orientation value (1: none written).
std::string photo_with_orientation(int exif_value)
{
    static const std::string dir = xo_test::make_temp_subdir("scaled_load");
    const std::string path = dir + "/oriented_" + std::to_string(exif_value) + ".jpg";
    if (xo_test::file_exists(path))
        return path;
    const xo_test::command_result made =
        xo_test::run_command({"convert-im6.q16", "-seed", "11", "-size", "400x300", "plasma:fractal",
                              "-sampling-factor", "2x2", "-quality", "90", "-strip", path});
    EXPECT_EQ(made.exit_code, 0) << made.error;
    if (exif_value != 1)
        exiftool_test::exiftool_cli({"-q", "-overwrite_original", "-Orientation#=" + std::to_string(exif_value), path});
    return path;
}

struct hand_over_case {
    const char* name;
    int exif_value;
    int code;       // correct_orientation's code loading reads from the tags
    int asked_code; // what the caller asks for
    int width_less; // the caller asks for this much less width
};

class ScaledLoadHandOver : public testing::TestWithParam<hand_over_case> {};

// Whether the output comes from the scaling made while decoding or is made
// afresh, its bytes are those of scaled_bilinear_turned of the loaded image.
TEST_P(ScaledLoadHandOver, OutputEqualsScalingTheLoadedImage)
{
    const hand_over_case& c = GetParam();
    xo::scaled_load loaded(quarter_size);
    ASSERT_TRUE(loaded.load(QString::fromStdString(photo_with_orientation(c.exif_value)), false));
    ASSERT_EQ(xo::orientation_code_of(loaded.source().tags), c.code);
    const bool transposed = c.code >= 5;
    const int upright_w = transposed ? loaded.source().height() : loaded.source().width();
    const int upright_h = transposed ? loaded.source().width() : loaded.source().height();
    const int w = upright_w / 4;
    const int h = upright_h / 4;
    // The photograph was scaled as it decoded, for the turn its tags name.
    ASSERT_TRUE(loaded.scaling_for(c.code, w, h));

    const int asked_w = w - c.width_less;
    const freeimage_image expected = loaded.source().scaled_bilinear_turned(c.asked_code, asked_w, h);
    const freeimage_image output = loaded.scaled(c.asked_code, asked_w, h);
    EXPECT_FALSE(loaded.scaling_for(c.code, w, h)) << "handing over ends the scaling";
    ASSERT_TRUE(output);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(output), xo_test::view_of(expected)));
    EXPECT_EQ(loaded.source().width(), 400) << "the loaded image stays as it is";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledLoadHandOver,
    testing::Values(hand_over_case{"UprightAsMade", 1, 0, 0, 0}, hand_over_case{"HalfTurnAsMade", 3, 3, 3, 0},
                    hand_over_case{"Exif6AsMade", 6, 8, 8, 0}, hand_over_case{"Exif8AsMade", 8, 6, 6, 0},
                    hand_over_case{"OtherCode", 6, 8, 6, 0}, hand_over_case{"UprightAskedTurned", 1, 0, 3, 0},
                    hand_over_case{"OtherSize", 3, 3, 3, 1}),
    xo_test::case_name());

// Turned while it loads, the photograph is no longer what the scaling read:
// the scaling ended before the turn, and the output is made afresh.
TEST(ScaledLoad, TurningWhileLoadingEndsTheScalingFirst)
{
    xo::scaled_load loaded(quarter_size);
    ASSERT_TRUE(loaded.load(QString::fromStdString(photo_with_orientation(6)), true));
    ASSERT_EQ(loaded.source().width(), 300);
    ASSERT_EQ(loaded.source().height(), 400);
    EXPECT_FALSE(loaded.scaling_for(8, 75, 100)) << "the guessed turn's scaling outlived the turn";
    const freeimage_image expected = loaded.source().scaled_bilinear_turned(0, 75, 100);
    const freeimage_image output = loaded.scaled(0, 75, 100);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(output), xo_test::view_of(expected)));
}

// A large image the object holds, with a scaling to a quarter started on it
// as the decoder starts one, and `lines` of its rows said to be final.
constexpr int big_width = 1600;
constexpr int big_height = 1200;

void start_scaling_on_held_image(xo::scaled_load& loaded, int lines)
{
    freeimage_image& image = access::image(loaded);
    image.impl = xo::image_freeimage(big_width, big_height, xo::pixel_argb(0xFF285078u));
    ASSERT_TRUE(image);
    // No header: the file is taken as upright.
    access::watch(loaded).started(image.impl.bitmap, nullptr);
    ASSERT_TRUE(loaded.scaling_for(0, big_width / 4, big_height / 4));
    access::watch(loaded).lines_done(static_cast<unsigned>(lines));
}

class ScaledLoadWhileBandsRun : public testing::TestWithParam<int> {};

// The source taken out to be changed and freed while the bands still read
// it: they have ended first (under the sanitizers, a read of the freed or
// changed pixels is reported).
TEST_P(ScaledLoadWhileBandsRun, TakingTheSourceEndsTheBands)
{
    xo::scaled_load loaded(quarter_size);
    start_scaling_on_held_image(loaded, GetParam());
    {
        freeimage_image taken = loaded.take_source();
        EXPECT_FALSE(loaded.scaling_for(0, big_width / 4, big_height / 4));
        ASSERT_EQ(taken.width(), big_width);
        taken.correct_orientation(3);
    }
    EXPECT_FALSE(loaded.source());
}

TEST_P(ScaledLoadWhileBandsRun, ChangingTheSourceEndsTheBands)
{
    xo::scaled_load loaded(quarter_size);
    start_scaling_on_held_image(loaded, GetParam());
    loaded.source_to_change().correct_orientation(6);
    EXPECT_FALSE(loaded.scaling_for(0, big_width / 4, big_height / 4));
    EXPECT_EQ(loaded.source().width(), big_height);
}

// A new load that fails (here before it reads a byte) replaces the held
// image: the bands reading it have ended before it goes.
TEST_P(ScaledLoadWhileBandsRun, AFailedLoadEndsTheBandsBeforeThePixelsGo)
{
    xo::scaled_load loaded(quarter_size);
    start_scaling_on_held_image(loaded, GetParam());
    EXPECT_FALSE(loaded.load(QStringLiteral("/nonexistent folder/photo.jpg"), false));
    EXPECT_FALSE(loaded.scaling_for(0, big_width / 4, big_height / 4));
    EXPECT_FALSE(loaded.source());
}

// The object goes with its bands running, or waiting for rows that never
// come: they end before the pixels go, and promptly.
TEST_P(ScaledLoadWhileBandsRun, GoingEndsTheBandsFirst)
{
    std::optional<xo::scaled_load> loaded(std::in_place, quarter_size);
    start_scaling_on_held_image(*loaded, GetParam());
    loaded.reset();
}

INSTANTIATE_TEST_SUITE_P(Lines, ScaledLoadWhileBandsRun, testing::Values(big_height / 3, big_height),
                         [](const testing::TestParamInfo<int>& row) {
                             return row.param == big_height ? std::string("AllRowsFinal")
                                                            : std::string("ThirdOfRowsFinal");
                         });

} // namespace
