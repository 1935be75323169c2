// The display profile lookup over a display layer the test controls, and the
// built-in layer on the offscreen platform (which has no display profiles).

#include "core/display_profile_fixtures.h"

#include "xo/display_colour_space.h"
#include "xo/monitor_profile_helper.h"

#include <QWidget>

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using display_test::not_a_profile;
using display_test::profile_bytes;

// Displays, their profiles and the screen a widget is on, as the test says.
class fake_displays : public xo::display_colour_space {
public:
    // Every asked rectangle is recorded, and shown_on is returned whatever the rectangle is.
    std::vector<int> displays_with_rect(const QRect& global) override
    {
        asked_rects.push_back(global);
        return shown_on;
    }
    int main_display() override { return main; }
    QByteArray icc_data(int display) override
    {
        // The counter lets a test see whether any profile was looked up at all. A display missing
        // from icc gives empty bytes.
        ++icc_lookups;
        const auto found = icc.find(display);
        return found == icc.end() ? QByteArray() : found->second;
    }
    // The same configured screen is given for every widget.
    int screen_number(QWidget*) override { return screen; }

    std::vector<int> shown_on;
    int main = 0;
    std::map<int, QByteArray> icc;
    int screen = 0;
    std::vector<QRect> asked_rects;
    int icc_lookups = 0;
};

// This is a global because a Qt message handler is a plain function with no context.
std::vector<std::string> logged;

void keep_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    logged.push_back(message.toStdString());
}

bool was_logged(const std::string& line)
{
    return std::find(logged.begin(), logged.end(), line) != logged.end();
}

class DisplayProfile : public testing::Test {
protected:
    void SetUp() override
    {
        // The fake is installed before each lookup, so the helper gets displays only from this
        // fixture.
        xo::display_colour_space::install(&displays);
        logged.clear();
        previous_handler = qInstallMessageHandler(keep_message);
        // A child placed at (10,20) in this window lies at (110,70) on the desktop.
        window.setGeometry(100, 50, 300, 200);
    }
    void TearDown() override
    {
        // The fake is uninstalled before the fixture member it points to is destroyed.
        qInstallMessageHandler(previous_handler);
        xo::display_colour_space::install(nullptr);
    }

    // The description of a looked-up profile, which is closed here.
    static QString description_of(void* profile)
    {
        // The text is read before the profile is closed. A null profile gives an empty description
        // and is not closed.
        const QString text = xo::monitor_profile_helper::get_profile_description(profile);
        if (profile)
            cmsCloseProfile(profile);
        return text;
    }

    fake_displays displays;
    xo::monitor_profile_helper helper;
    QWidget window;
    QtMessageHandler previous_handler = nullptr;
};

struct choice_case {
    const char* name;
    std::vector<int> shown_on;
    int main;
    std::map<int, QByteArray> icc;
    const char* description; // empty: no profile
    bool found;
    const char* logged_line; // empty: none required
};

class DisplayChoice : public DisplayProfile, public testing::WithParamInterface<choice_case> {};

TEST_P(DisplayChoice, GivesTheProfileOfTheRightDisplay)
{
    const choice_case& c = GetParam();
    displays.shown_on = c.shown_on;
    displays.main = c.main;
    displays.icc = c.icc;
    bool found = false;
    // Each call opens a new profile, and description_of closes it.
    EXPECT_EQ(description_of(helper.get_display_profile(&window, &found)), c.description);
    EXPECT_EQ(found, c.found);
    if (*c.logged_line) {
        EXPECT_TRUE(was_logged(c.logged_line)) << c.logged_line;
    }
}

// A listed main display wins even when it comes second ({1,0} gives "main"). Otherwise the first
// listed display is used ({2,1} gives "two"). With a profile Little CMS rejects, found is still
// true but no profile comes back.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayChoice,
    testing::Values(
        choice_case{"MainAmongTheDisplaysWins", {1, 0}, 0, {{0, profile_bytes("main")}, {1, profile_bytes("other")}},
                    "main", true, "The requested widget is displayed on 2 displays"},
        choice_case{"OtherwiseTheFirstDisplay", {2, 1}, 0,
                    {{0, profile_bytes("main")}, {1, profile_bytes("one")}, {2, profile_bytes("two")}}, "two", true,
                    ""},
        choice_case{"NoDisplay", {}, 0, {{0, profile_bytes("main")}}, "", false,
                    "Window is not displayed on any displays...?"},
        choice_case{"DisplayWithoutProfile", {0}, 0, {}, "", false,
                    "Requested screen has no ICC profile assocciated"},
        choice_case{"ProfileLittleCmsRejects", {0}, 0, {{0, not_a_profile()}}, "", true,
                    "cmsOpenProfileFromMem failed"}),
    xo_test::case_name());

TEST_F(DisplayProfile, AsksForTheWidgetsDesktopRectangle)
{
    QWidget child(&window);
    child.setGeometry(10, 20, 30, 40);
    displays.shown_on = {0};
    displays.icc = {{0, profile_bytes("main")}};
    EXPECT_EQ(description_of(helper.get_display_profile(&child)), "main");
    ASSERT_EQ(displays.asked_rects.size(), 1u);
    // The window at (100,50) plus the child at (10,20) gives (110,70), with the child's 30x40
    // size.
    EXPECT_EQ(displays.asked_rects[0], QRect(110, 70, 30, 40));
    EXPECT_TRUE(was_logged("Rect is QRect(110,70 30x40)"));
}

TEST_F(DisplayProfile, PrimaryDisplay)
{
    // The primary profile follows main, not shown_on, which is left empty here.
    displays.main = 1;
    displays.icc = {{0, profile_bytes("zero")}, {1, profile_bytes("primary")}};
    EXPECT_EQ(description_of(helper.get_primary_display_profile()), "primary");
    // Without bytes for the main display there is no profile.
    displays.icc.erase(1);
    EXPECT_EQ(helper.get_primary_display_profile(), nullptr);
}

// --- screen changes ---------------------------------------------------------------

struct received_profile {
    // A profile received from the signal is owned here and closed by whoever replaces it or by
    // TearDown.
    void* profile = nullptr;
    QString description;
    int count = 0;
};

class ScreenChange : public DisplayProfile {
protected:
    // Screen 0 gets a profile so that a first report has something to look up. ScreenMove replaces
    // these bytes.
    void SetUp() override
    {
        DisplayProfile::SetUp();
        displays.shown_on = {0};
        displays.icc = {{0, profile_bytes("first screen")}};
    }
    void TearDown() override
    {
        if (received.profile)
            cmsCloseProfile(received.profile);
        DisplayProfile::TearDown();
    }

    void listen()
    {
        // The previous profile is closed before the new one is kept, so each received profile is
        // closed exactly once.
        QObject::connect(&helper, &xo::monitor_profile_helper::profile_changed,
                         [this](void* profile, const QString& description) {
                             if (received.profile)
                                 cmsCloseProfile(received.profile);
                             received.profile = profile;
                             received.description = description;
                             ++received.count;
                         });
    }

    received_profile received;
};

TEST_F(ScreenChange, NoSignalUntilTheScreenChanges)
{
    listen();
    displays.screen = 3;
    helper.window_moved(&window); // the first report only records the screen
    helper.window_moved(&window); // a move within the same screen
    EXPECT_EQ(received.count, 0);
    // No profile is looked up while the screen stays the same.
    EXPECT_EQ(displays.icc_lookups, 0);
}

struct move_case {
    const char* name;
    bool connected;            // somebody listens to profile_changed
    QByteArray icc;            // the new screen's ICC bytes (empty: none)
    int signals_expected;
    bool profile_expected;     // the signal carries a profile
    const char* description;   // what the signal says
    bool logged_not_changed;   // "Profile not changed or nobody cares about it..."
};

class ScreenMove : public ScreenChange, public testing::WithParamInterface<move_case> {};

// The window is first seen on screen 0, then on screen 1. Without a receiver
// the looked-up profile is closed (an ASan build reports a leak otherwise).
TEST_P(ScreenMove, SignalsTheNewScreensProfile)
{
    const move_case& c = GetParam();
    if (c.connected)
        listen();
    // The lookup goes through the displays the window is shown on ({0} from SetUp), not through
    // the screen number, so the new screen's bytes are stored under display 0.
    displays.icc = {{0, c.icc}};
    helper.window_moved(&window);
    displays.screen = 1;
    helper.window_moved(&window);
    // Only the second report, the one that changes the screen, looks up a profile.
    EXPECT_EQ(displays.icc_lookups, 1);
    EXPECT_EQ(received.count, c.signals_expected);
    EXPECT_EQ(received.profile != nullptr, c.profile_expected);
    EXPECT_EQ(received.description, c.description);
    EXPECT_EQ(was_logged("Profile not changed or nobody cares about it..."), c.logged_not_changed);
}

// A rejected profile still signals, but with a null profile and an empty description. A screen
// without bytes signals nothing and logs the not-changed line, as it does when nobody listens.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenMove,
    testing::Values(
        move_case{"ProfileToTheReceiver", true, profile_bytes("second screen"), 1, true, "second screen", false},
        move_case{"NobodyListens", false, profile_bytes("second screen"), 0, false, "", true},
        move_case{"RejectedProfileIsSignalledAsNull", true, not_a_profile(), 1, false, "", false},
        move_case{"ScreenWithoutProfile", true, QByteArray(), 0, false, "", true}),
    xo_test::case_name());

TEST_F(ScreenChange, EveryFurtherChangeSignals)
{
    listen();
    helper.window_moved(&window);
    // Starting from screen 0, the reports 1, 0 and 2 each differ from the one before, so a return
    // to an earlier screen signals too.
    for (const int screen : {1, 0, 2}) {
        displays.screen = screen;
        helper.window_moved(&window);
    }
    EXPECT_EQ(received.count, 3);
}

// --- the built-in layer offscreen, and the profile texts -------------------------------

TEST(BuiltInDisplays, OffscreenHasNoDisplayProfile)
{
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_message);
    xo::monitor_profile_helper helper;
    QWidget window;
    window.setGeometry(0, 0, 200, 100);
    bool found = false;
    void* profile = helper.get_display_profile(&window, &found);
    void* primary = helper.get_primary_display_profile();
    // The handler is restored before the checks so that a failure message is not swallowed.
    qInstallMessageHandler(previous);
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(primary, nullptr);
    EXPECT_FALSE(found);
    // Even offscreen, one display is reported, and it has no profile.
    EXPECT_TRUE(was_logged("The requested widget is displayed on 1 displays"));
    EXPECT_TRUE(was_logged("Requested screen has no ICC profile assocciated"));
}

TEST(ProfileTexts, EachGetterGivesItsOwnField)
{
    const QByteArray bytes = profile_bytes("A description", "Copyright by nobody");
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(xo::monitor_profile_helper::get_profile_description(profile), "A description");
    EXPECT_EQ(xo::monitor_profile_helper::get_profile_copyright(profile), "Copyright by nobody");
    cmsCloseProfile(profile);
    EXPECT_EQ(xo::monitor_profile_helper::get_profile_copyright(nullptr), "");
}

} // namespace
