// The request protocol against a fake ExifTool (tests/fixtures/fake_exiftool.pl)
// that can answer late, split its marker, print stray output, exit in the
// middle of a request or never answer.

#include "exiftool/exiftool_test_support.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/exiftool_worker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using exiftool_test::message_log;
using clock_type = std::chrono::steady_clock;

namespace {

// What "at once" means here: far above any answer or restart of the fake,
// even on a busy machine, and half of the default time-out, which is what a
// request that is not ended at once would wait for.
constexpr auto at_once = 30s;
// How long a request meant to be answered may take: the same margin.
constexpr int answer_wait_ms = 30000;

// Waits for an event, up to a limit that only a failure reaches.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = clock_type::now() + limit;
    while (clock_type::now() < deadline) {
        if (predicate())
            return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return predicate();
}

QString fake_path(const QString& words)
{
    return QStringLiteral("/fake/%1.jpg").arg(words);
}

int id_of(const xo::exif_tag_map& answer)
{
    return answer.count("Id") ? answer.at("Id").toInt() : -1;
}

xo::exiftool_request read_request(const QString& words)
{
    xo::exiftool_request request;
    request.file(fake_path(words));
    return request;
}

// A tag read, as loading makes it, with why it got no answer.
xo::tags_read read_with_problem(const QString& words)
{
    return xo::exiftool::tags_of(xo::exiftool::start_reading_tags(fake_path(words)));
}

class ExiftoolProtocol : public testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName("Tavrik v2");
        xo::exiftool::set_script_path(exiftool_test::fake_script());
    }

    void TearDown() override
    {
        xo::exiftool::shutdown();
        xo::exiftool::set_script_path(QString());
        xo::set_exiftool_timeout_ms(xo::exiftool_default_timeout_ms);
    }
};

} // namespace

TEST_F(ExiftoolProtocol, NumbersRequestsFromZeroAcrossRestartsOfTheBridge)
{
    const xo::exif_tag_map first = xo::exiftool::read_tags(fake_path("plain"));
    EXPECT_EQ(first.at("Id"), "0");
    EXPECT_EQ(first.at("Arg1"), fake_path("plain"));
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("Id"), "1");

    xo::exiftool::shutdown();
    const xo::exif_tag_map after_restart = xo::exiftool::read_tags(fake_path("plain"));
    EXPECT_EQ(after_restart.at("Id"), "2");
    EXPECT_NE(after_restart.at("Pid"), first.at("Pid"));
}

TEST_F(ExiftoolProtocol, StartsTheChildWithTheCommonArguments)
{
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("CommandLine"),
              "-stay_open|1|-@|-|-common_args|-charset|filename=utf8|-args|-sort|-fast|-userParam|"
              "processOwner=Tavrik v2");
}

TEST_F(ExiftoolProtocol, SendsTheRequestTextsOfEachOperation)
{
    const xo::exif_tag_map grouped = xo::exiftool::read_tags(fake_path("plain"), true);
    EXPECT_EQ(grouped.at("Arg1"), "-G1");
    EXPECT_EQ(grouped.at("Arg2"), fake_path("plain"));
    EXPECT_EQ(grouped.count("Arg3"), 0u);

    const xo::exif_tag_map specific =
        xo::exiftool::read_specific_tags(fake_path("plain"), {"Artist", "IFD0:Orientation"});
    EXPECT_EQ(specific.at("Arg1"), "-Artist");
    EXPECT_EQ(specific.at("Arg2"), "-IFD0:Orientation");
    EXPECT_EQ(specific.at("Arg3"), fake_path("plain"));

    message_log log;
    xo::exiftool::verbose(true);
    EXPECT_TRUE(xo::exiftool::write_tags(fake_path("plain"), {{"B", "2"}, {"A", "1"}, {"Orientation#", "1"}}));
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("bool xo::exiftool_worker::write(const QString &): Writing "
                                                   "'/fake/plain.jpg\n-overwrite_original_in_place\n-m\n-A=1\n-B=2\n"
                                                   "-Orientation#=1\n\n-execute%1\n' to process.")
                                        .arg(id_of(specific) + 1)),
              1);
}

TEST_F(ExiftoolProtocol, WaitsForALateAnswer)
{
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("late-300")).at("Arg1"), fake_path("late-300"));
}

TEST_F(ExiftoolProtocol, FindsAMarkerSplitOverTwoWrites)
{
    const xo::exif_tag_map tags = xo::exiftool::read_tags(fake_path("split"));
    EXPECT_EQ(tags.at("Arg1"), fake_path("split"));
    EXPECT_EQ(id_of(xo::exiftool::read_tags(fake_path("plain"))), id_of(tags) + 1);
}

TEST_F(ExiftoolProtocol, MarkerTextInsideAValueDoesNotEndTheAnswer)
{
    const xo::exif_tag_map tags = xo::exiftool::read_tags(fake_path("inner-marker"));
    const QString marker = QStringLiteral("{ready%1}").arg(id_of(tags));
    EXPECT_EQ(tags.at("Note"), "value " + marker);
    EXPECT_EQ(tags.at("Other"), marker + "x");
    EXPECT_EQ(tags.at("Arg1"), fake_path("inner-marker"));

    const xo::exif_tag_map next = xo::exiftool::read_tags(fake_path("plain"));
    EXPECT_EQ(id_of(next), id_of(tags) + 1);
    EXPECT_EQ(next.count("Note"), 0u);
}

TEST_F(ExiftoolProtocol, StrayOutputAfterAnAnswerNeverAnswersTheNextRequest)
{
    message_log log;
    const int stray_id = id_of(xo::exiftool::read_tags(fake_path("stray")));
    // Some of the stray output comes with the marker, the rest later: the
    // next request goes out once that rest has been read and dropped.
    ASSERT_TRUE(eventually([&] {
        return log.count(QtWarningMsg, "Discarding output that answers no request: '-Stray2=1\n'") > 0;
    })) << "the late stray output never arrived";
    const xo::exif_tag_map next = xo::exiftool::read_tags(fake_path("plain"));
    EXPECT_EQ(id_of(next), stray_id + 1);
    EXPECT_EQ(next.at("Arg1"), fake_path("plain"));
    EXPECT_EQ(next.count("Stray"), 0u);
    EXPECT_EQ(next.count("Stray2"), 0u);
    EXPECT_EQ(log.count(QtWarningMsg, "Discarding output that follows an answer: '-Stray=1\nstray text\n'"), 1);
    EXPECT_EQ(log.count(QtWarningMsg, "Discarding output that answers no request: '-Stray2=1\n'"), 1);
}

TEST_F(ExiftoolProtocol, ReadsALargeAnswerWhole)
{
    const xo::exif_tag_map tags = xo::exiftool::read_tags(fake_path("big"));
    EXPECT_EQ(tags.count("Big00001"), 1u);
    EXPECT_EQ(tags.count("Big01100"), 1u);
    EXPECT_EQ(tags.at("Big00550"), QString(90, 'x'));
}

TEST_F(ExiftoolProtocol, WriteFailsWhenExiftoolReportsErrors)
{
    message_log log;
    const xo::tags_written failed = xo::exiftool::write_tags_with_outcome(fake_path("errors"), {{"Artist", "Me"}});
    EXPECT_FALSE(failed.written);
    EXPECT_EQ(log.count(QtWarningMsg, "static bool xo::exiftool::write_tags(const QString &, const xo::exif_tag_map &): "
                                      "Failed to execute command on '/fake/errors.jpg': '"),
              1);
    EXPECT_EQ(log.count(QtWarningMsg, "1 files weren't updated due to errors"), 1);
    // The caller names the file whose tags were lost.
    EXPECT_EQ(failed.problem, "ExifTool reported an error writing them");
    const xo::tags_written done = xo::exiftool::write_tags_with_outcome(fake_path("plain"), {});
    EXPECT_TRUE(done.written);
    EXPECT_EQ(done.problem, "");
}

TEST_F(ExiftoolProtocol, LogsStandardError)
{
    message_log log;
    xo::exiftool::read_tags(fake_path("stderr"));
    EXPECT_TRUE(eventually([&] {
        return log.count(QtDebugMsg, "exiftool cerr: 'Warning: fake warning for /fake/stderr.jpg\n'") == 1;
    }));
}

TEST_F(ExiftoolProtocol, ProcessExitingMidRequestFailsItAtOnceAndIsStartedAgain)
{
    message_log log;
    const xo::exif_tag_map first = xo::exiftool::read_tags(fake_path("plain"));

    const auto start = clock_type::now();
    EXPECT_TRUE(xo::exiftool::read_tags(fake_path("exit-mid")).empty());
    EXPECT_LT(clock_type::now() - start, at_once);
    EXPECT_EQ(log.count(QtWarningMsg, "ExifTool stopped with exit code 3; 1 pending requests failed"), 1);

    const xo::exif_tag_map next = xo::exiftool::read_tags(fake_path("plain"));
    EXPECT_EQ(id_of(next), id_of(first) + 2);
    EXPECT_NE(next.at("Pid"), first.at("Pid"));
    EXPECT_EQ(next.count("Partial"), 0u);
}

// The short limit holds for the silent request only: the request that is
// meant to be answered (by a new process, started on a busy machine) has the
// default one.
TEST_F(ExiftoolProtocol, SilentProcessIsReplacedAfterTheTimeOut)
{
    xo::set_exiftool_timeout_ms(400);
    message_log log;
    const auto start = clock_type::now();
    EXPECT_TRUE(xo::exiftool::read_tags(fake_path("silent")).empty());
    EXPECT_GE(clock_type::now() - start, 350ms);

    xo::set_exiftool_timeout_ms(xo::exiftool_default_timeout_ms);
    const xo::tags_read read = read_with_problem("plain");
    const xo::exif_tag_map& answer = read.tags;
    ASSERT_EQ(answer.count("Arg1"), 1u) << read.problem.toStdString();
    EXPECT_EQ(answer.at("Arg1"), fake_path("plain"));
    EXPECT_EQ(log.count(QtWarningMsg, "within 400 ms; 1 pending requests failed"), 1);
}

TEST_F(ExiftoolProtocol, ProcessIsStartedAgainHoweverOftenItIsLost)
{
    // One slow file after another: every loss costs only its own request.
    // The short limit holds while a silent request is asked only, so the
    // process that exits is lost by its exit, however slowly it starts.
    message_log log;
    xo::set_exiftool_timeout_ms(300);
    EXPECT_TRUE(xo::exiftool::read_tags(fake_path("silent")).empty());
    xo::set_exiftool_timeout_ms(xo::exiftool_default_timeout_ms);
    const xo::tags_read lost = read_with_problem("exit-mid");
    EXPECT_TRUE(lost.tags.empty());
    EXPECT_EQ(lost.problem.toStdString(), "ExifTool stopped with exit code 3");
    xo::set_exiftool_timeout_ms(300);
    EXPECT_TRUE(xo::exiftool::read_tags(fake_path("silent")).empty());

    xo::set_exiftool_timeout_ms(xo::exiftool_default_timeout_ms);
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("Arg1"), fake_path("plain"));
    EXPECT_TRUE(xo::exiftool::write_tags(fake_path("plain"), {{"Artist", "Me"}}));
    EXPECT_EQ(log.count(QtWarningMsg, "ExifTool is started again for the next request"), 3);
    EXPECT_TRUE(log.texts(QtCriticalMsg).empty());
}

TEST_F(ExiftoolProtocol, WaiterThatGivesUpStopsTheProcessWorkingOnItsRequest)
{
    xo::set_exiftool_timeout_ms(300);
    message_log log;
    const auto start = clock_type::now();
    EXPECT_TRUE(xo::exiftool::read_tags(fake_path("silent")).empty());
    // By the time the waiter returns, nothing works on the file any more.
    EXPECT_TRUE(exiftool_test::perl_children().empty());
    EXPECT_LT(clock_type::now() - start, at_once + 300ms);
}

// The late answer comes two seconds after the request: a stall of the test
// on a busy machine cannot make the short wait below see it.
TEST_F(ExiftoolProtocol, LateAnswerAfterTheWaiterGaveUpStillFillsTheResponse)
{
    const std::shared_ptr<xo::exif_response> late = xo::exiftool::start_task(read_request("late-2000"));
    const std::shared_ptr<xo::exif_response> queued = xo::exiftool::start_task(read_request("plain"));
    int timeouts = 0;
    int late_ready = 0;
    QObject::connect(late.get(), &xo::exif_response::error, [&](xo::exif_error e) {
        timeouts += e == xo::exif_error::timed_out;
    });
    QObject::connect(late.get(), &xo::exif_response::ready, [&](xo::exif_response* r) {
        late_ready += r == late.get();
    });

    EXPECT_FALSE(late->await(50));
    EXPECT_EQ(timeouts, 1);
    // The queued request is only written once the late answer is in.
    EXPECT_TRUE(queued->await(answer_wait_ms));
    EXPECT_TRUE(late->is_ready());
    EXPECT_EQ(late_ready, 1);
    EXPECT_EQ(xo::exiftool::parse_answer(late->get_data()).at("Id"), QString::number(late->id));
    EXPECT_EQ(xo::exiftool::parse_answer(queued->get_data()).at("Id"), QString::number(queued->id));
}

TEST_F(ExiftoolProtocol, AbortedResponseGetsTheDataButNeverReports)
{
    const std::shared_ptr<xo::exif_response> response = xo::exiftool::start_task(read_request("late-100"));
    int signals_seen = 0;
    QObject::connect(response.get(), &xo::exif_response::finished, [&] { ++signals_seen; });
    response->abort();
    EXPECT_TRUE(eventually([&] { return !response->get_data().isEmpty(); }));
    EXPECT_FALSE(response->is_ready());
    EXPECT_FALSE(response->await(100));
    EXPECT_EQ(signals_seen, 0);
}

TEST_F(ExiftoolProtocol, AwaitWithoutTimeReturnsAtOnce)
{
    // Answered two seconds later: not yet when the test asks, however busy.
    const std::shared_ptr<xo::exif_response> response = xo::exiftool::start_task(read_request("late-2000"));
    int timeouts = 0;
    QObject::connect(response.get(), &xo::exif_response::error, [&](xo::exif_error) { ++timeouts; });
    EXPECT_FALSE(response->await(0));
    EXPECT_EQ(timeouts, 1);
    EXPECT_TRUE(eventually([&] { return response->is_ready(); }));
    EXPECT_TRUE(response->await(-1));
}

TEST_F(ExiftoolProtocol, RequestsFromSeveralThreadsEachGetTheirOwnAnswer)
{
    xo::exiftool_worker_init();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 10; ++i) {
                const QString path = fake_path(QStringLiteral("thread%1-%2").arg(t).arg(i));
                const xo::exif_tag_map tags = xo::exiftool::read_tags(path);
                wrong += tags.count("Arg1") == 0 || tags.at("Arg1") != path;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(exiftool_test::perl_children().size(), 1u);
}

TEST_F(ExiftoolProtocol, ShutdownStopsTheProcessAndFailsPendingRequests)
{
    message_log log;
    ASSERT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("Arg1"), fake_path("plain"));
    ASSERT_EQ(exiftool_test::perl_children().size(), 1u);

    xo::exiftool::verbose(true); // logs every request as it is written
    std::atomic<bool> waiter_done{false};
    std::thread waiter([&] {
        EXPECT_TRUE(xo::exiftool::read_tags(fake_path("silent")).empty());
        waiter_done = true;
    });
    const bool in_flight = eventually([&] { return log.count(QtDebugMsg, fake_path("silent")) > 0; });
    xo::exiftool::verbose(false);
    EXPECT_TRUE(in_flight) << "the silent request was never written";
    EXPECT_FALSE(waiter_done);
    const auto start = clock_type::now();
    xo::exiftool::shutdown();
    waiter.join();
    EXPECT_LT(clock_type::now() - start, at_once);
    EXPECT_EQ(log.count(QtInfoMsg, "static void xo::exiftool::shutdown(): Worker shutdown: Ok"), 1);
    // A busy machine may need the second try, after the termination signal:
    // the process ends either way.
    EXPECT_EQ(log.count(QtDebugMsg, "bool xo::exiftool_worker::shutdown(): Process finished on iteration "), 1);
    EXPECT_TRUE(exiftool_test::perl_children().empty());
}

// --- Losses that cost one request, and say why --------------------------------

TEST_F(ExiftoolProtocol, ProcessThatRunsOutOfMemoryCostsOnlyItsOwnRequest)
{
    if (xo_test::running_emulated())
        GTEST_SKIP() << "qemu-user does not apply ExifTool's address-space limit, so it never runs out of memory";
    message_log log;
    // Two in a row at the start, each killing a process before it ever
    // answered: still processes that ran, not ones that cannot start.
    const std::shared_ptr<xo::exif_response> first = xo::exiftool::start_task(read_request("hog"));
    const std::shared_ptr<xo::exif_response> second = xo::exiftool::start_task(read_request("hog"));
    const std::shared_ptr<xo::exif_response> queued = xo::exiftool::start_task(read_request("plain"));
    for (const auto& bomb : {first, second}) {
        EXPECT_FALSE(bomb->await(answer_wait_ms));
        EXPECT_EQ(bomb->failure_reason().toStdString(), "ExifTool ran out of memory (it may use 256 MB)");
    }
    ASSERT_TRUE(queued->await(answer_wait_ms)) << "a request queued behind the lost ones is answered";
    EXPECT_EQ(xo::exiftool::parse_answer(queued->get_data()).at("Arg1"), fake_path("plain"));
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("Arg1"), fake_path("plain"));
    EXPECT_TRUE(log.texts(QtCriticalMsg).empty()) << "the bridge stays available";
}

TEST_F(ExiftoolProtocol, AnswerLargerThanTheLimitIsRefusedAndNamed)
{
    const xo::tags_read huge = read_with_problem("huge");
    EXPECT_TRUE(huge.tags.empty());
    EXPECT_EQ(huge.problem.toStdString(), "its tags take more than 64 MB");
    const xo::tags_read next = read_with_problem("plain");
    EXPECT_EQ(next.tags.at("Arg1"), fake_path("plain"));
    EXPECT_EQ(next.tags.count("Huge"), 0u);
    EXPECT_TRUE(next.problem.isEmpty());
}

TEST_F(ExiftoolProtocol, ProcessLostMidRequestFailsOnlyThatRequest)
{
    const std::shared_ptr<xo::exif_response> lost = xo::exiftool::start_task(read_request("exit-mid"));
    const std::shared_ptr<xo::exif_response> queued = xo::exiftool::start_task(read_request("plain"));
    EXPECT_FALSE(lost->await(answer_wait_ms));
    EXPECT_EQ(lost->failure_reason().toStdString(), "ExifTool stopped with exit code 3");
    ASSERT_TRUE(queued->await(answer_wait_ms));
    EXPECT_EQ(xo::exiftool::parse_answer(queued->get_data()).count("Partial"), 0u);
}

TEST_F(ExiftoolProtocol, TimeOutIsNamedAsTheReason)
{
    xo::set_exiftool_timeout_ms(300);
    const xo::tags_read read = read_with_problem("silent");
    EXPECT_TRUE(read.tags.empty());
    EXPECT_EQ(read.problem.toStdString(), "ExifTool did not answer within 300 ms");
    const xo::tags_written written = xo::exiftool::write_tags_with_outcome(fake_path("silent"), {{"Artist", "Me"}});
    EXPECT_FALSE(written.written);
    EXPECT_EQ(written.problem.toStdString(), "ExifTool did not answer within 300 ms");
}

namespace {

struct slow_and_queued {
    std::shared_ptr<xo::exif_response> slow, queued;
};

// A request ExifTool answers only after two minutes (the time-out comes
// after one), in flight, and one queued behind it; no slow request when it
// was never written. The bridge logs every request it sends while verbose,
// which only a running bridge takes.
slow_and_queued start_slow_then_queued(const message_log& log)
{
    if (xo::exiftool::read_tags(fake_path("plain")).at("Arg1") != fake_path("plain"))
        return {};
    xo::exiftool::verbose(true);
    slow_and_queued requests;
    requests.slow = xo::exiftool::start_task(read_request("late-120000"));
    requests.queued = xo::exiftool::start_task(read_request("plain"));
    const bool in_flight = eventually([&] { return log.count(QtDebugMsg, fake_path("late-120000")) > 0; });
    xo::exiftool::verbose(false);
    if (!in_flight)
        requests.slow.reset();
    return requests;
}

} // namespace

// A stop must not wait for the file ExifTool is slow on.
TEST_F(ExiftoolProtocol, EndingTheRequestInFlightReturnsAtOnceAndKeepsTheQueue)
{
    message_log log;
    const auto [slow, queued] = start_slow_then_queued(log);
    ASSERT_TRUE(slow) << "the slow request was never written";
    const auto start = clock_type::now();
    xo::exiftool::end_request_in_flight("the program is stopping");
    EXPECT_FALSE(slow->await(0));
    EXPECT_EQ(slow->failure_reason().toStdString(), "the program is stopping");
    EXPECT_TRUE(queued->await(answer_wait_ms));
    EXPECT_LT(clock_type::now() - start, at_once);
    xo::exiftool::end_request_in_flight("nothing is in flight"); // idle: nothing happens
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("Arg1"), fake_path("plain"));
}

// A stopping program waits for no ExifTool work: the request in flight, the
// queued one and a later one fail at once, saying why, until a shutdown.
TEST_F(ExiftoolProtocol, EndingTheRequestsForGoodTakesNoMore)
{
    message_log log;
    const auto [slow, queued] = start_slow_then_queued(log);
    ASSERT_TRUE(slow) << "the slow request was never written";
    const auto start = clock_type::now();
    xo::exiftool::end_request_in_flight("the program is stopping", false);
    EXPECT_EQ(slow->failure_reason().toStdString(), "the program is stopping");
    EXPECT_FALSE(queued->await(0));
    EXPECT_EQ(queued->failure_reason().toStdString(), "the program is stopping");
    const xo::tags_read later = read_with_problem("plain");
    EXPECT_TRUE(later.tags.empty());
    EXPECT_EQ(later.problem.toStdString(), "the program is stopping");
    EXPECT_LT(clock_type::now() - start, at_once);
    xo::exiftool::shutdown();
    EXPECT_EQ(xo::exiftool::read_tags(fake_path("plain")).at("Arg1"), fake_path("plain")) << "a shutdown ends it";
    // Idle, it takes no more either.
    xo::exiftool::end_request_in_flight("the program is stopping", false);
    EXPECT_EQ(read_with_problem("plain").problem.toStdString(), "the program is stopping");
}
