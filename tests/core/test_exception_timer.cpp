/*
 * Checks three pieces of the toolkit: XO_ASSERT and assert_or_throw, which throw a plain
 * std::string describing the failed condition; xo::exception, which writes its message to standard
 * error as soon as it is constructed; and xo::timer, whose report of elapsed time and checkpoint
 * marks appears on standard output. Output is read through captured_stdout and captured_stderr
 * objects made before the code under test. Each timer is left to go out of scope in an inner block
 * before the captured text is read. The last two tests run writers on four threads at once and
 * check that every report and every line arrives whole.
 */
#include "support/capture.h"
#include "support/timer_report.h"

#include "xo/exception.h"
#include "xo/timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;

namespace {

using xo_test::lines_of;

// Asserts inside a named function of this file so the thrown text can be checked for this file and
// this function's name; if nothing is thrown it returns an empty string, which then fails the
// caller's regex match.
std::string failed_assertion_text()
{
    try {
        const int bpp_ = 3;
        // The condition appears in the message exactly as written, spaces included, which is why
        // the expected text is "bpp_ == 4".
        XO_ASSERT(bpp_ == 4);
    } catch (const std::string& text) {
        return text;
    }
    return {};
}

} // namespace

// Both streams are captured to show that a true condition neither throws nor prints anything.
TEST(AssertOrThrow, TrueConditionHasNoEffect)
{
    xo_test::captured_stderr captured_err;
    xo_test::captured_stdout captured_out;
    EXPECT_NO_THROW(XO_ASSERT(1 + 1 == 2));
    EXPECT_EQ(captured_out.text(), "");
    EXPECT_EQ(captured_err.text(), "");
}

TEST(AssertOrThrow, FalseConditionThrowsTextNamingExpressionAndPlace)
{
    xo_test::captured_stderr captured_err;
    const std::string text = failed_assertion_text();
    EXPECT_EQ(captured_err.text(), "") << "a failed assertion prints nothing";
    // assert "<expr>" failed at <file>:<line> in <function>\n
    const std::regex shape(R"(assert "bpp_ == 4" failed at (.+):([0-9]+) in (.+)\n)");
    std::smatch match;
    // regex_match must cover the whole text, trailing newline included; the three groups capture
    // the file, the line number and the function.
    ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
    EXPECT_EQ(match[1].str(), "../tests/core/test_exception_timer.cpp")
        << "the file is named relative to the project, never with the build machine's path";
    // Only a substring of the function group is required, since the function text can carry more
    // than the bare name, as the signature in the next test shows.
    EXPECT_THAT(match[3].str(), HasSubstr("failed_assertion_text"));
}

TEST(AssertOrThrow, ExplicitArgumentsAreCopiedVerbatim)
{
    try {
        // Each argument is placed in the message unchanged: the expression in quotes, then
        // file:line, then the function text, then a newline.
        xo::assert_or_throw(false, "../xo_toolkit/xo/image_simple.h", 1021,
                            "xo::pixel_argb &xo::image_freeimage::get(int, int) const", "bpp_==4");
        FAIL() << "no throw";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "assert \"bpp_==4\" failed at ../xo_toolkit/xo/image_simple.h:1021 in "
                        "xo::pixel_argb &xo::image_freeimage::get(int, int) const\n");
    }
}

TEST(AssertOrThrow, IsNotAStdException)
{
    bool caught_as_std_exception = false;
    bool caught_as_text = false;
    // The inner handler takes std::exception, so the outer one is reached only if the thrown text
    // is not derived from it.
    try {
        try {
            XO_ASSERT(false);
        } catch (const std::exception&) {
            caught_as_std_exception = true;
        }
    } catch (const std::string&) {
        caught_as_text = true;
    }
    EXPECT_FALSE(caught_as_std_exception);
    EXPECT_TRUE(caught_as_text);
}

TEST(Exception, AnnouncesItselfOnStandardErrorWhenMade)
{
    xo_test::captured_stderr captured_err;
    {
        // The message is written when the object is constructed, not when thrown; calling what()
        // twice shows it adds no second line.
        xo::exception never_thrown("ERROR: unsupported image conversion.");
        EXPECT_STREQ(never_thrown.what(), "ERROR: unsupported image conversion.");
        EXPECT_STREQ(never_thrown.what(), "ERROR: unsupported image conversion.");
    }
    EXPECT_EQ(captured_err.text(), "ERROR: unsupported image conversion.\n")
        << "written once, when made; what() has no side effect";
}

TEST(Exception, IsCaughtAsStdException)
{
    xo_test::captured_stderr captured_err;
    try {
        throw xo::exception("boom");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    captured_err.text();
}

TEST(Timer, DisabledTimerPrintsNothing)
{
    xo_test::captured_stdout captured_out;
    {
        // The arguments are the name, whether the report is printed, and a byte count; when
        // disabled, neither the end line nor any checkpoint prints, even one with a label and
        // bytes.
        xo::timer t("quiet", false, 1000);
        t.checkpoint("a", 10);
        t.checkpoint("", 0);
    }
    EXPECT_EQ(captured_out.text(), "");
}

TEST(Timer, UnnamedTimerPrintsOneLineAndNoThroughput)
{
    xo_test::captured_stdout captured_out;
    {
        // With an empty name the line is "timer time: <seconds>", and even a 1 GiB byte count
        // yields no GB/s rate.
        xo::timer t("", true, 1u << 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto lines = lines_of(captured_out.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(timer time: [0-9.e+-]+)"))) << lines[0];
}

TEST(Timer, NamedTimerWithBytesPrintsThroughput)
{
    xo_test::captured_stdout captured_out;
    {
        // A name together with a nonzero byte count adds a tab-separated rate in GB/s after the
        // name.
        xo::timer t("scaled_bilinear", true, 1u << 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto lines = lines_of(captured_out.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"([0-9.e+-]+ \t<- scaled_bilinear \t[0-9.e+-]+ GB/s)")))
        << lines[0];
}

TEST(Timer, NamedTimerWithoutBytesHasNoRate)
{
    xo_test::captured_stdout captured_out;
    {
        xo::timer t("gamma", true, 0);
    }
    const auto lines = lines_of(captured_out.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"([0-9.e+-]+ \t<- gamma)"))) << lines[0];
}

TEST(Timer, MarksPrintOneLineEachAndAFinalToEndLine)
{
    xo_test::captured_stdout captured_out;
    {
        xo::timer t("shadow", true, 0);
        t.checkpoint("blur shadow and mask", 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t.checkpoint("", 1 << 20);
        t.checkpoint("blur shadow and mask", 0);
        // Each mark's label is its index, then a space and the text; an empty text leaves just the
        // index, and a repeated text stays apart by its index.
        EXPECT_EQ(t.marks[0].label, "0 blur shadow and mask");
        EXPECT_EQ(t.marks[1].label, "1");
        EXPECT_EQ(t.marks[2].label, "2 blur shadow and mask");
    }
    const auto lines = lines_of(captured_out.text());
    // Five lines: the timer's own total, one indented line per mark (only the mark given bytes has
    // a rate), and a closing "to end" line.
    ASSERT_EQ(lines.size(), 5u);
    const std::string number = "[0-9.e+-]+";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(number + " \t<- shadow")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("  " + number + " \t<- 0 blur shadow and mask")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("  " + number + " \t<- 1 \t" + number + " GB/s")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("  " + number + " \t<- 2 blur shadow and mask")));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("  " + number + " to end")));
}

TEST(Timer, SecondsHaveMicrosecondResolution)
{
    xo_test::captured_stdout captured_out;
    {
        xo::timer t("", true, 0);
        // start is counted in nanoseconds, so moving it back by 1234567891 makes the timer appear
        // to have run for over 1.23 s.
        t.start -= 1234567891; // 1.234567891 s ago
    }
    const std::string line = captured_out.text();
    // 1.234567 plus whatever elapsed (on a busy machine, milliseconds or
    // more) in at most six significant digits, never the nanosecond digits.
    std::smatch number;
    ASSERT_TRUE(std::regex_match(line, number, std::regex(R"(timer time: ([0-9]+\.[0-9]+)\n)"))) << line;
    // Seven characters allow six significant digits and the point, such as 1.23457; nanosecond
    // digits would make the number longer.
    EXPECT_LE(number[1].length(), 7) << line;
    // The lower bound 1.2345 still holds after the elapsed time is rounded to six digits.
    EXPECT_GE(std::stod(number[1].str()), 1.2345) << line;
}

TEST(Timer, RestartKeepsNameAndMarks)
{
    xo::timer t("open documents", false, 0);
    t.checkpoint("x", 0);
    const auto before = t.start;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // restart only moves start forward; the name and the one mark stay, and the disabled timer
    // prints nothing.
    t.restart();
    EXPECT_GT(t.start, before);
    EXPECT_EQ(t.name, "open documents");
    EXPECT_EQ(t.marks.size(), 1u);
}

// --- Lines of several threads at once ---------------------------------------------------

namespace {

// Calls write(thread, k) for every k below `count` on each of `threads`
// threads, all starting together.
void on_threads_at_once(int threads, int count, const std::function<void(int, int)>& write)
{
    // Each thread bumps ready and spins until all have arrived, so the writes start together and
    // overlap as much as possible; everything but t is captured by reference.
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int k = 0; k < count; ++k)
                write(t, k);
        });
    // Every thread is joined before returning, so the caller reads the captured output only after
    // the last write.
    for (std::thread& writer : writers)
        writer.join();
}

constexpr int writing_threads = 4;
constexpr int writes_per_thread = 1000;

} // namespace

// Timers ending on several threads at once: the reports may come in any
// order, but each one whole and once, none of its lines split by another's.
TEST(TimerReports, OfSeveralThreadsAtOnceStayWhole)
{
    xo_test::captured_stdout captured_out;
    on_threads_at_once(writing_threads, writes_per_thread, [](int t, int k) {
        // The name is unique for each thread and k, so a report printed twice shows up as a
        // repeated name.
        xo::timer timer("thread " + std::to_string(t) + " report " + std::to_string(k), true, 1u << 20);
        timer.checkpoint("first", 1 << 10);
        timer.checkpoint("", 0);
    });
    std::vector<xo_test::timer_report> reports;
    std::string fault;
    // read_timer_reports turns the captured lines into reports and returns false with a fault text
    // if they do not form whole reports.
    ASSERT_TRUE(xo_test::read_timer_reports(lines_of(captured_out.text()), reports, fault)) << fault;
    std::set<std::string> names;
    for (const xo_test::timer_report& report : reports) {
        EXPECT_EQ(report.labels, (std::vector<std::string>{"0 first", "1"})) << report.name;
        names.insert(report.name);
    }
    // Four threads times 1000 writes give 4000 reports; the count shows none was lost and the set
    // of names that none was doubled.
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(writing_threads * writes_per_thread));
    EXPECT_EQ(names.size(), reports.size()) << "a report printed twice";
}

// Exceptions made on several threads at once: each announces itself in one
// whole line on standard error.
TEST(Exception, LinesOfSeveralThreadsAtOnceStayWhole)
{
    xo_test::captured_stderr captured_err;
    on_threads_at_once(writing_threads, writes_per_thread, [](int t, int k) {
        // Constructed and never thrown: construction alone writes the line.
        const xo::exception made("thread " + std::to_string(t) + " exception " + std::to_string(k));
    });
    const std::vector<std::string> lines = lines_of(captured_err.text());
    const std::regex whole("thread [0-9]+ exception [0-9]+");
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        // A line made from parts of two messages fails the whole-line match.
        ASSERT_TRUE(std::regex_match(line, whole)) << "a split line: \"" << line << "\"";
        seen.insert(line);
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(writing_threads * writes_per_thread));
    // As many distinct lines as lines in all, so no message was written twice.
    EXPECT_EQ(seen.size(), lines.size());
}
