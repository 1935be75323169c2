// The real program over a batch whose middle image crashes its decoder: the
// image before it (written while the crashing one loads) and the one after
// it are written and right, the crash is one console line, and the program
// ends normally. It finds its decoder program beside itself.

#include "program_run.h"

#include "support/test_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using app_test::expect_output_of;
using app_test::make_image;
using app_test::program_run;
using xo_test::run_command;

namespace {

// The program finds tavrik-decode beside itself, as an installed one does.
class without_decoder_variable {
public:
    without_decoder_variable()
    {
        if (const char* value = std::getenv("XO_DECODER_PROGRAM"))
            saved = value;
        ::unsetenv("XO_DECODER_PROGRAM");
    }
    ~without_decoder_variable()
    {
        if (!saved.empty())
            ::setenv("XO_DECODER_PROGRAM", saved.c_str(), 1);
    }
    without_decoder_variable(const without_decoder_variable&) = delete;
    without_decoder_variable& operator=(const without_decoder_variable&) = delete;

private:
    std::string saved;
};

} // namespace

TEST(BatchOverACrashingDecoder, WritesTheImagesAroundItAndNamesItOnce)
{
    if (!xo_test::decoder_crash_fixture_unusable().empty())
        GTEST_SKIP() << xo_test::decoder_crash_fixture_unusable();
    const std::string dir = xo_test::make_temp_subdir("decoder_crash");
    const std::string in = dir + "/in";
    const std::string out = dir + "/out";
    QDir().mkpath(QString::fromStdString(in));
    QDir().mkpath(QString::fromStdString(out));
    const std::string first = in + "/first.jpg";
    const std::string crash = in + "/crash.psd";
    const std::string last = in + "/last.psd";
    make_image({"-seed", "5", "-size", "640x480", "plasma:red-yellow", first});
    xo_test::write_file(crash, xo_test::read_file(xo_test::decoder_crash_fixture()));
    make_image({"-seed", "6", "-size", "300x200", "plasma:green-blue", "-depth", "8", "-type", "TrueColor", last});

    app_test::use_output_folder(out);

    const without_decoder_variable beside_the_program;
    program_run program({first, crash, last});
    ASSERT_EQ(program.wait(), 0) << program.errors();
    const std::string console = program.output();

    EXPECT_EQ(app_test::count_lines_starting(console, "Skipping "), 1) << console;
    EXPECT_EQ(app_test::skipped_line(console, crash), "Skipping " + crash + ": its decoder failed (Segmentation fault).")
        << console;
    expect_output_of(first, out + "/first_1500x1125.jpg", 1500, 1125);
    expect_output_of(last, out + "/last_1500x1000.jpg", 1500, 1000);
    EXPECT_FALSE(xo_test::file_exists(out + "/crash_1500x1125.jpg"));
}
