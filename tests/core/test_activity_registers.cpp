/*
 * Tests an app_nap_manager against a recording process_activity installed for each test, then the
 * activity built in when none is installed, and finally the text forms of 128-bit and 256-bit
 * integer registers. Each activity case runs its actions on a manager that is destroyed inside the
 * test, so the activities it still holds are ended before the recorded call lines are compared.
 * The built-in activity is checked through the lines it sends to Qt's message handler. The
 * register tests capture standard output where a printer writes to it, and the 256-bit test runs
 * its AVX2 code only after checking that the machine has AVX2.
 */
#include "xo/app_nap_manager.h"
#include "xo/avx2_target.h"
#include "xo/process_activity.h"
#include "xo/register_print.h"
#include "xo/simd_availability.h"

#include "support/case_name.h"
#include "support/capture.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// --- activity tokens ------------------------------------------------------------------

// Records what the manager asks of the system, one line per call, and checks
// that every end is for a token that was begun and is still running.
class recording_activity : public xo::process_activity {
public:
    xo::activity_token* begin_activity(unsigned long long options, const QString& reason) override
    {
        // The token is owned by this recorder from here until end_activity deletes it.
        auto* token = new xo::activity_token{options, reason};
        running.push_back(token);
        calls.push_back(line("begin", *token));
        return token;
    }

    void end_activity(xo::activity_token* token) override
    {
        const auto found = std::find(running.begin(), running.end(), token);
        // An end for an unknown or already ended token fails the test and returns without deleting
        // anything, so a double end cannot free the same token twice.
        EXPECT_NE(found, running.end()) << "ended a token that is not running";
        if (found == running.end())
            return;
        running.erase(found);
        calls.push_back(line("end", *token));
        delete token;
    }

    std::vector<std::string> calls;
    std::vector<xo::activity_token*> running;

private:
    static std::string line(const char* what, const xo::activity_token& token)
    {
        char options[32];
        // Options appear as uppercase hex without a prefix, so 0xFF is recorded as "FF".
        std::snprintf(options, sizeof options, "%llX", token.options);
        return std::string(what) + " " + options + " " + token.reason.toStdString();
    }
};

struct activity_case {
    const char* name;
    std::function<void(xo::app_nap_manager&)> actions; // the manager is destroyed afterwards
    // The expected lines, in the order the manager should call the system.
    std::vector<std::string> calls;
};

class ActivityTokens : public testing::TestWithParam<activity_case> {
protected:
    // TearDown uninstalls the recorder because it is a fixture member that is destroyed after
    // TearDown, and later tests must not reach it.
    void SetUp() override { xo::process_activity::install(&system); }
    void TearDown() override { xo::process_activity::install(nullptr); }

    recording_activity system;
};

TEST_P(ActivityTokens, AskTheSystemOnlyWhatIsNeeded)
{
    {
        // The inner scope destroys the manager before the checks, so the ends it makes on
        // destruction are part of the recorded calls.
        xo::app_nap_manager manager;
        GetParam().actions(manager);
    }
    EXPECT_EQ(system.calls, GetParam().calls);
    // Every begun token must have been ended, including those left running by the actions.
    EXPECT_TRUE(system.running.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityTokens,
    testing::Values(
        activity_case{"StopWithoutRunningActivityDoesNothing",
                      [](xo::app_nap_manager& m) {
                          m.stop_user();
                          m.stop_background();
                      },
                      {}},
        activity_case{"UserActivityBeginsOnce",
                      [](xo::app_nap_manager& m) {
                          m.start_user("export");
                          // A second start while the user activity runs begins nothing and keeps
                          // "export". The second stop then has nothing to end.
                          m.start_user("second");
                          m.stop_user();
                          m.stop_user();
                      },
                      {"begin EFFFFF export", "end EFFFFF export"}},
        activity_case{"BackgroundKeepsTheFirstReasonAndLeavesTheUserActivity",
                      [](xo::app_nap_manager& m) {
                          m.start_user("user job");
                          // Stopping the background activity leaves the user activity running, and
                          // "again" begins nothing. At destruction the user activity ends before
                          // the background one.
                          m.start_background("first");
                          m.start_background("second");
                          m.stop_background();
                          m.start_user("again");
                      },
                      {"begin EFFFFF user job", "begin FF first", "end FF first", "end EFFFFF user job"}},
        activity_case{"RunningActivitiesEndWithTheManager",
                      [](xo::app_nap_manager& m) {
                          m.start_user("user job");
                          m.start_background("background job");
                      },
                      {"begin EFFFFF user job", "begin FF background job", "end EFFFFF user job",
                       "end FF background job"}},
        activity_case{"StartAfterStopBeginsANewActivity",
                      [](xo::app_nap_manager& m) {
                          m.start_user("one");
                          m.stop_user();
                          // After a stop, a start begins a new activity under the new reason.
                          m.start_user("two");
                      },
                      {"begin EFFFFF one", "end EFFFFF one", "begin EFFFFF two", "end EFFFFF two"}}),
    xo_test::case_name());

// This is a global because a Qt message handler is a plain function with no context.
std::vector<std::string> logged;

void keep_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    logged.push_back(message.toStdString());
}

TEST(BuiltInActivity, LogsBeginAndEndWithOptionsAndReason)
{
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_message);
    {
        xo::app_nap_manager manager;
        manager.start_background("thumbnails");
    }
    // The old handler is restored before ASSERT_EQ, which can return early and would otherwise
    // leave keep_message installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 2u);
    // The built-in log writes the options with a 0x prefix, unlike the recorder's lines.
    EXPECT_EQ(logged[0], "xo::process_activity: begin activity 0xFF: thumbnails");
    EXPECT_EQ(logged[1], "xo::process_activity: end activity 0xFF: thumbnails");
}

// --- register printing ------------------------------------------------------------------

__m128i lanes_128(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return _mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d));
}

TEST(RegisterText, Of128BitRegister)
{
    // The hex part shows each lane's bytes in memory order, so lane 1 reads 0x01000000. The
    // decimal part reads each lane as an integer.
    EXPECT_EQ(stringify_m128i(lanes_128(1, 2, 3, 4294967295u)),
              "0x01000000,0x02000000,0x03000000,0xFFFFFFFF 1,2,3,4294967295");
    // The bytes 00 01 02 03 show as 0x00010203 in hex, while that lane's decimal value is
    // 0x03020100, which is 50462976.
    EXPECT_EQ(stringify_m128i(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
              "0x00010203,0x04050607,0x08090A0B,0x0C0D0E0F 50462976,117835012,185207048,252579084");
}

TEST(RegisterText, NamedZeroRegister)
{
    // The named form adds a "v: " prefix and ends with a space.
    EXPECT_EQ(stringify_m128i("v", _mm_setzero_si128()),
              "v: 0x00000000,0x00000000,0x00000000,0x00000000 0,0,0,0 ");
}

TEST(RegisterText, PrintedWithLineEnd)
{
    xo_test::captured_stdout captured_out;
    // 0xABCDEF01 shows as 0x01EFCDAB in hex and as 2882400001 in decimal. print_m128i adds a line
    // end.
    print_m128i(lanes_128(0xABCDEF01u, 0, 0, 7));
    EXPECT_EQ(captured_out.text(), "0x01EFCDAB,0x00000000,0x00000000,0x07000000 2882400001,0,0,7\n");
}

// The 256-bit printers take AVX2 registers; these helpers are the only AVX2
// code of the test and run only when the machine has AVX2.
XO_AVX2 void stringify_256(const std::uint32_t* lanes, const char* name, std::string* text, std::string* named)
{
    // An unaligned load lets a plain uint32 array feed the register.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
    *text = stringify_m256i(v);
    *named = stringify_m256i(name, v);
    print_m256i(v);
}

TEST(RegisterText, Of256BitRegister)
{
    // The check comes before any call into XO_AVX2 code, which needs AVX2 to run.
    if (!simd_availability::instance().avx2)
        GTEST_SKIP() << "no AVX2 on this machine";
    const std::uint32_t lanes[8] = {1, 2, 3, 4294967295u, 0x11223344u, 0, 255, 256};
    const std::string expected = "0x01000000,0x02000000,0x03000000,0xFFFFFFFF,0x44332211,0x00000000,0xFF000000,"
                                 "0x00010000 1,2,3,4294967295,287454020,0,255,256";
    std::string text;
    std::string named;
    // Capturing starts before stringify_256 because that function also prints the register.
    xo_test::captured_stdout captured_out;
    stringify_256(lanes, "w", &text, &named);
    EXPECT_EQ(captured_out.text(), expected + "\n");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(named, "w: " + expected + " ");
}

} // namespace
