#include "xo/app_nap_manager.h"
#include "xo/process_activity.h"
#include "xo/register_print.h"
#include "xo/simd_availability.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// --- activity tokens ------------------------------------------------------------------

// Records what the manager asks of the system.
class recording_activity : public xo::process_activity {
public:
    struct call {
        std::string what; // "begin" or "end"
        unsigned long long options;
        QString reason;
        xo::activity_token* token;
    };

    xo::activity_token* begin_activity(unsigned long long options, const QString& reason) override
    {
        auto* token = new xo::activity_token{options, reason};
        calls.push_back({"begin", options, reason, token});
        return token;
    }

    void end_activity(xo::activity_token* token) override
    {
        calls.push_back({"end", token->options, token->reason, token});
        delete token;
    }

    std::vector<call> calls;
};

class ActivityTokens : public testing::Test {
protected:
    void SetUp() override { xo::process_activity::install(&system); }
    void TearDown() override { xo::process_activity::install(nullptr); }

    recording_activity system;
};

constexpr unsigned long long user_options = 0x00EFFFFF;
constexpr unsigned long long background_options = 0xFF;

TEST_F(ActivityTokens, StopWithoutRunningActivityDoesNothing)
{
    xo::app_nap_manager manager;
    manager.stop_user();
    manager.stop_background();
    EXPECT_TRUE(system.calls.empty());
}

TEST_F(ActivityTokens, UserActivityBeginsOnceAndEndsItsOwnToken)
{
    xo::app_nap_manager manager;
    manager.start_user("export");
    manager.start_user("second");
    manager.stop_user();
    manager.stop_user();
    ASSERT_EQ(system.calls.size(), 2u);
    EXPECT_EQ(system.calls[0].what, "begin");
    EXPECT_EQ(system.calls[0].options, user_options);
    EXPECT_EQ(system.calls[0].reason, "export");
    EXPECT_EQ(system.calls[1].what, "end");
    EXPECT_EQ(system.calls[1].token, system.calls[0].token);
}

TEST_F(ActivityTokens, SlotsAreIndependent)
{
    xo::app_nap_manager manager;
    manager.start_user("user job");
    manager.start_background("first");
    manager.start_background("second");
    manager.stop_background();
    ASSERT_EQ(system.calls.size(), 3u);
    EXPECT_EQ(system.calls[1].options, background_options);
    EXPECT_EQ(system.calls[1].reason, "first");
    EXPECT_EQ(system.calls[2].what, "end");
    EXPECT_EQ(system.calls[2].reason, "first");
    // The user activity still runs: stopping it now ends it.
    manager.stop_user();
    ASSERT_EQ(system.calls.size(), 4u);
    EXPECT_EQ(system.calls[3].token, system.calls[0].token);
}

TEST_F(ActivityTokens, RunningActivitiesEndWithTheManager)
{
    {
        xo::app_nap_manager manager;
        manager.start_user("user job");
        manager.start_background("background job");
    }
    ASSERT_EQ(system.calls.size(), 4u);
    EXPECT_EQ(system.calls[2].what, "end");
    EXPECT_EQ(system.calls[3].what, "end");
    EXPECT_NE(system.calls[2].token, system.calls[3].token);
}

TEST_F(ActivityTokens, StartAgainAfterStopBeginsANewActivity)
{
    xo::app_nap_manager manager;
    manager.start_user("one");
    manager.stop_user();
    manager.start_user("two");
    manager.stop_user();
    ASSERT_EQ(system.calls.size(), 4u);
    EXPECT_EQ(system.calls[2].what, "begin");
    EXPECT_EQ(system.calls[2].reason, "two");
}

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
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 2u);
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
    EXPECT_EQ(stringify_m128i(lanes_128(1, 2, 3, 4294967295u)),
              "0x01000000,0x02000000,0x03000000,0xFFFFFFFF 1,2,3,4294967295");
    EXPECT_EQ(stringify_m128i(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
              "0x00010203,0x04050607,0x08090A0B,0x0C0D0E0F 50462976,117835012,185207048,252579084");
}

TEST(RegisterText, NamedZeroRegister)
{
    EXPECT_EQ(stringify_m128i("v", _mm_setzero_si128()),
              "v: 0x00000000,0x00000000,0x00000000,0x00000000 0,0,0,0 ");
}

TEST(RegisterText, PrintedWithLineEnd)
{
    testing::internal::CaptureStdout();
    print_m128i(lanes_128(0xABCDEF01u, 0, 0, 7));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0x01EFCDAB,0x00000000,0x00000000,0x07000000 2882400001,0,0,7\n");
}

// The 256-bit printers take AVX2 registers; these helpers are the only AVX2
// code of the test and run only when the machine has AVX2.
__attribute__((target("avx2"))) void stringify_256(const std::uint32_t* lanes, const char* name,
                                                   std::string* text, std::string* named)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
    *text = stringify_m256i(v);
    *named = stringify_m256i(name, v);
    print_m256i(v);
}

TEST(RegisterText, Of256BitRegister)
{
    if (!simd_availability::instance().avx2)
        GTEST_SKIP() << "no AVX2 on this machine";
    const std::uint32_t lanes[8] = {1, 2, 3, 4294967295u, 0x11223344u, 0, 255, 256};
    const std::string expected = "0x01000000,0x02000000,0x03000000,0xFFFFFFFF,0x44332211,0x00000000,0xFF000000,"
                                 "0x00010000 1,2,3,4294967295,287454020,0,255,256";
    std::string text;
    std::string named;
    testing::internal::CaptureStdout();
    stringify_256(lanes, "w", &text, &named);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(named, "w: " + expected + " ");
}

} // namespace
