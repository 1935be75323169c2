// The resource sets: every listed path, the sizes the widgets rely on, the
// typeface, the ICC profiles and the toolkit's catalogues.

#include "child_process.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>

#include <lcms2.h>

#include <cmath>
#include <memory>

namespace {

// One row of the image test: a resource path and its expected size in pixels; the height is
// compared only when the width is positive.
struct image_case {
    const char* path;
    int width; // 0: the size is ours to choose
    int height;
};

// Lets gtest print a row as its path in failure messages instead of dumping the struct's raw
// bytes.
std::ostream& operator<<(std::ostream& out, const image_case& c)
{
    return out << c.path;
}

// Turns a resource path into a test name through camel_case_name; the image and profile
// instantiations both name their cases this way.
std::string test_name(const char* path)
{
    return xo_test::camel_case_name(path);
}

class ResourceImages : public testing::TestWithParam<image_case> {};

TEST_P(ResourceImages, ExistAndHaveTheirSize)
{
    // The ':' prefix makes QImage read from the compiled-in Qt resources rather than the file
    // system.
    const QImage image(QString::fromLatin1(GetParam().path));
    // A null image means the resource is missing or cannot be decoded; ASSERT stops the case
    // before the size check.
    ASSERT_FALSE(image.isNull()) << GetParam().path;
    // Rows with width 0, such as logo.png, only have to load and pass at any size.
    if (GetParam().width > 0) {
        EXPECT_EQ(image.size(), QSize(GetParam().width, GetParam().height));
    }
}

// Every row becomes one test case, and gtest requires the names derived from the paths to be
// unique.
const image_case images[] = {
    // resources
    {":/images/Head.png", 800, 97},
    {":/images/background_de.png", 510, 400},
    {":/images/background_en.png", 510, 400},
    {":/images/icon_about.png", 5, 11},
    {":/images/icon_help.png", 7, 11},
    {":/images/icon_settings.png", 14, 13},
    {":/images/icon_open.png", 13, 12},
    {":/images/logo.png", 0, 0},
    {":/images/icon.png", 0, 0},
    {":/images/border.png", 0, 0},
    {":/images/border_topless.png", 0, 0},
    {":/images/scrollbar_top.png", 0, 0},
    {":/images/scrollbar_middle.png", 0, 0},
    {":/images/scrollbar_bottom.png", 0, 0},
    {":/images/scrollbar_arrow_up.png", 0, 0},
    {":/images/scrollbar_arrow_down.png", 0, 0},
    // gui: frames, indicators, faders
    {":/gui/button/dark_normal.png", 9, 9},
    {":/gui/button/dark_pressed.png", 9, 9},
    {":/gui/button/blank_normal.png", 9, 9},
    {":/gui/button/blank_pressed.png", 9, 9},
    {":/gui/button/header_normal.png", 9, 9},
    {":/gui/button/header_pressed.png", 9, 9},
    {":/gui/checkbox/checked.png", 16, 16},
    {":/gui/checkbox/unchecked.png", 16, 16},
    {":/gui/checkbox/disabled_checked.png", 16, 16},
    {":/gui/checkbox/disabled_unchecked.png", 16, 16},
    {":/gui/checkbox/icon_check.png", 0, 0},
    {":/gui/checkbox/icon_arrow_up_2.png", 0, 0},
    {":/gui/checkbox/icon_arrow_down_2.png", 0, 0},
    {":/gui/radio/checked.png", 13, 13},
    {":/gui/radio/unchecked.png", 13, 13},
    {":/gui/radio/disabled_checked.png", 13, 13},
    {":/gui/radio/disabled_unchecked.png", 13, 13},
    {":/gui/fader/fader_small.png", 85, 3872},
    {":/gui/fader/fader_small_disabled.png", 85, 3872},
    {":/gui/fader/fader_small_vertical.png", 0, 0},
    {":/gui/fader/fader_medium_no_center_mark.png", 0, 0},
    {":/gui/fader/fader_long_no_center_mark.png", 0, 0},
    {":/gui/fader/fader_normal_center_mark.png", 0, 0},
    {":/gui/fader/fader_normal_no_center_mark.png", 0, 0},
    {":/gui/fader/fader_normal_center_mark_vertical.png", 4840, 250},
    {":/gui/fader/fader_normal_no_center_mark_vertical.png", 4840, 250},
    {":/gui/fader/slider_knob.png", 0, 0},
    {":/gui/panel/border.png", 9, 9},
    {":/gui/panel/border_topless.png", 9, 9},
    {":/gui/combobox/arrow.png", 0, 0},
    // gui: the other toolkit images
    {":/gui/poti/background.png", 0, 0},
    {":/gui/poti/raster.png", 0, 0},
    {":/gui/poti/gui.png", 0, 0},
    {":/gui/color_cone/color_cone.png", 0, 0},
    {":/gui/graphics_view/background.png", 0, 0},
    {":/gui/graphics_view/external_view.png", 0, 0},
    {":/graphics_view/background.png", 0, 0},
    {":/gui/icons_round_buttons/trash.png", 0, 0},
    {":/gui/warning_yellow.png", 0, 0},
    {":/gui/ball.png", 0, 0},
    {":/gui/icon_arrow_up.png", 0, 0},
    {":/gui/icon_arrow_down.png", 0, 0},
    {":/gui/fold_open.png", 0, 0},
    {":/gui/fold_closed.png", 0, 0},
    {":/gui/background_histogram_b_w.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/plus.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/copy.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/paste.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/diskette.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/rename.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/pipette.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/pfeil_hoch.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/pfeil_runter.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/pfeil_links.png", 0, 0},
    {":/icons_for_small_Buttons_23x22or27x27/pfeil_rechts.png", 0, 0},
};

// The lambda names each case after its path instead of gtest's default numeric index.
INSTANTIATE_TEST_SUITE_P(Services, ResourceImages, testing::ValuesIn(images),
                         [](const testing::TestParamInfo<image_case>& row) { return test_name(row.param.path); });

// The icons the dark buttons recolour must load as 32-bit pixels with alpha.
TEST(ResourceImages, ButtonIconsCarryAlpha)
{
    // These four icons must decode directly to Format_ARGB32, so any other format fails even if it
    // is transparent.
    for (const char* path : {":/images/icon_settings.png", ":/images/icon_about.png", ":/images/icon_help.png",
                             ":/images/icon_open.png"}) {
        const QImage icon(QString::fromLatin1(path));
        EXPECT_EQ(icon.format(), QImage::Format_ARGB32) << path;
        EXPECT_TRUE(icon.hasAlphaChannel()) << path;
    }
}

// Position k of a sprite sheet shows the handle further along than k - 1.
TEST(ResourceImages, FaderCellsMoveTheHandle)
{
    // The sheet is 85 wide and 3872 tall, so 32-pixel cells give positions 0 to 120.
    const QImage sheet(QStringLiteral(":/gui/fader/fader_small.png"));
    ASSERT_FALSE(sheet.isNull());
    // Returns the x of the brightest mostly opaque pixel in row 13 of cell k, or -1 when no pixel
    // in range is opaque enough.
    auto handle_x = [&sheet](int k) {
        // The handle is the brightest column of the cell's middle row.
        int best = -1, best_x = -1;
        // Cell k starts at 32 * k and row 13 of it is read; for example, k = 40 reads y = 1293.
        const int y = 32 * k + 10 + 3;
        // Columns 2 to 82 leave two pixels unread on each side of the 85-wide sheet.
        for (int x = 2; x < 83; ++x) {
            const int grey = qGray(sheet.pixel(x, y));
            // Alpha above 200 skips near-transparent pixels, and the strict greater-than keeps the
            // leftmost of equally bright columns.
            if (qAlpha(sheet.pixel(x, y)) > 200 && grey > best) {
                best = grey;
                best_x = x;
            }
        }
        return best_x;
    };
    // The first cell puts the handle at the left and the last cell near the right edge, and a
    // middle pair must be in order.
    EXPECT_LT(handle_x(0), 10);
    EXPECT_GT(handle_x(120), 72);
    EXPECT_LT(handle_x(40), handle_x(80));
}

TEST(ResourceFont, FreeSansLoads)
{
    // addApplicationFont returns -1 when the font cannot be loaded; otherwise it returns an id
    // used for the family lookup.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/images/FreeSans.ttf"));
    ASSERT_GE(id, 0);
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("FreeSans")));
}

// --- ICC profiles ------------------------------------------------------------------

class ResourceProfiles : public testing::TestWithParam<const char*> {};

// The header illuminant must be exactly Little CMS's D50 in s15.16, as the
// image loader's D50 test reads it (bytes 68 to 79, big-endian).
TEST_P(ResourceProfiles, AreRgbDisplayProfilesWithTheD50Illuminant)
{
    QFile file(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The ICC header is 128 bytes long, so passing this check guarantees that bytes 68 to 79
    // exist.
    ASSERT_GT(bytes.size(), 128);
    // Each component is converted to s15.16 by scaling by 65536 and rounding half up; for example,
    // 0.5 must be stored as 32768.
    const double d50[3] = {cmsD50_XYZ()->X, cmsD50_XYZ()->Y, cmsD50_XYZ()->Z};
    for (int i = 0; i < 3; ++i) {
        // Component i occupies the four bytes starting at 68 + 4 * i: X at 68, Y at 72 and Z at
        // 76.
        const auto* field = reinterpret_cast<const unsigned char*>(bytes.constData()) + 68 + 4 * i;
        // The bytes are joined most significant first as unsigned values and then read as signed,
        // because s15.16 is a signed format.
        const std::int32_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(field[0]) << 24 |
                                                             static_cast<std::uint32_t>(field[1]) << 16 |
                                                             static_cast<std::uint32_t>(field[2]) << 8 | field[3]);
        EXPECT_EQ(value, static_cast<std::int32_t>(std::floor(d50[i] * 65536 + 0.5))) << "component " << i;
    }
    // The deleter closes the profile on every exit, including a failed assertion below, and a null
    // result is never passed to it.
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(
        cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size())), cmsCloseProfile);
    ASSERT_TRUE(profile);
    // Besides the illuminant, each profile must be a display-class RGB profile whose connection
    // space is XYZ.
    EXPECT_EQ(cmsGetDeviceClass(profile.get()), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(profile.get()), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(profile.get()), cmsSigXYZData);
}

// Each profile path is one case, named after its path in the same way as the image cases.
INSTANTIATE_TEST_SUITE_P(Services, ResourceProfiles,
                         testing::Values(":/data/icc/AdobeRGB1998.icc", ":/data/icc/ITU-R_BT709.icc",
                                         ":/data/icc/ITU-R_BT2020.icc"),
                         [](const testing::TestParamInfo<const char*>& row) { return test_name(row.param); });

// --- Catalogues ----------------------------------------------------------------------

struct catalogue_entry {
    // Translation context, passed unchanged to QTranslator::translate.
    const char* context;
    // Source text, which must match the catalogue's key exactly, including line breaks and
    // placeholders.
    const char* source;
    // Expected German text, written as UTF-8.
    const char* german;
};

// The texts every catalogue is checked against; both catalogue tests loop over the whole table.
const catalogue_entry toolkit_entries[] = {
    {"QObject", "Fatal error", "Nicht behebbarer Fehler"},
    {"QObject", "%1 encountered a fatal error and must be terminated:\n%2",
     "Es ist ein nicht behebbarer Fehler in %1 aufgetreten. Die Anwendung wird jetzt Beendet.\n%2"},
    {"QObject", "Application language changed", "Anwendungssprache geändert"},
    {"QObject", "The application language has been changed.\nThe application needs to be restarted to use the new language.",
     "Die Sprache der Benutzeroberfläche wurde geändert.\nDie Anwendung muss neu gestartet werden um die neue Sprache zu verwenden."},
    {"QObject", "Continue working", "Weiterarbeiten"},
    {"QObject", "Quit now", "Anwendung jetzt Beenden"},
    {"xo::application_log", "Application Log", "Anwendungsprotokoll"},
    {"xo::application_log", "Save to disk", "Speichern"},
    {"xo::application_log", "Clear log", "Leeren"},
    {"xo::application_log", "Network report", "Netzwerkbericht"},
    {"xo::application_log", "Clear application logs", "Anwendugsprotokolle leeren"},
    {"xo::application_log", "Do you really want to clear the application logs?",
     "Möchtest du die Anwendungsprotokolle wirklich leeren?"},
    {"xo::application_log", "Application logs saved", "Anwendugsprotokolle gespeichert"},
    {"xo::application_log", "The application logs were saved to\n%1", "Die Anwendungsprotokolle wurden gespeichert unter:\n%1"},
    {"xo::application_log", "Failed to save application logs", "Anwendungsprotokolle konnten nicht gespeichert werden"},
    {"xo::application_log",
     "Can't save the application logs to\n%1\n\nYou might not have write permission or the disk might be full.",
     "Die Anwendungsprotokolle konnten nicht nach\n%1\ngeschrieben werden.\n\nMöglicherweise fehlt die Berechtigung dort zu "
     "schreiben oder die Festplatte ist voll."},
    {"xo::application_log",
     "Failed to write the complete application logs to\n%1\n\nCould only write %2/%3 bytes. The disk might be full.",
     "Die Anwendungsprotokolle konnten nicht nach\n%1\ngeschrieben werden.\n\nEs konnten nur %2 von %3 Zeichen geschrieben "
     "weden. Möglicherweise ist die Festplatte voll."},
};

TEST(ToolkitCatalogue, GermanHasEveryText)
{
    QTranslator german;
    // QTranslator::load also tries the name with .qm appended, so the resource toolkit_de.qm is
    // found.
    ASSERT_TRUE(german.load(QStringLiteral(":/translations/toolkit_de")));
    // translate returns an empty string for a missing text, and that empty string then fails the
    // comparison with the German text.
    for (const catalogue_entry& entry : toolkit_entries)
        EXPECT_EQ(german.translate(entry.context, entry.source), QString::fromUtf8(entry.german)) << entry.source;
}

// Collects the distinct %digit markers of a text; for example, "%1 of %2, %1" gives {%1, %2},
// order and repeats are ignored, and %12 counts as %1.
QSet<QString> placeholders(const QString& text)
{
    QSet<QString> found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%[0-9]")).globalMatch(text);
    while (it.hasNext())
        found.insert(it.next().captured());
    return found;
}

class OtherCatalogues : public testing::TestWithParam<const char*> {};

// Spanish, French and Italian carry every source text, with its placeholders.
TEST_P(OtherCatalogues, TranslateEveryTextKeepingPlaceholders)
{
    QTranslator catalogue;
    // The parameter is the language code, so "es" loads toolkit_es.
    ASSERT_TRUE(catalogue.load(QStringLiteral(":/translations/toolkit_%1").arg(QLatin1String(GetParam()))));
    for (const catalogue_entry& entry : toolkit_entries) {
        const QString translated = catalogue.translate(entry.context, entry.source);
        // An empty result means the text is missing, and a result equal to the source means it was
        // left untranslated.
        EXPECT_FALSE(translated.isEmpty()) << entry.source;
        EXPECT_NE(translated, QString::fromUtf8(entry.source)) << entry.source;
        // Placeholders are compared as sets, so a translation may reorder them but cannot drop or
        // add one.
        EXPECT_EQ(placeholders(translated), placeholders(QString::fromUtf8(entry.source))) << entry.source;
    }
}

// Without a name generator, these cases are named by index.
INSTANTIATE_TEST_SUITE_P(Services, OtherCatalogues, testing::Values("es", "fr", "it"));

// --- Help pages and registration ---------------------------------------------------

TEST(HelpPages, AreUtf8AndNameNoShortcutWordsTheOpenerWouldChange)
{
    for (const char* path : {":/help/index_en.html", ":/help/index_de.html"}) {
        QFile file(QString::fromLatin1(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        const QByteArray bytes = file.readAll();
        // fromUtf8 replaces invalid sequences, so re-encoding reproduces the original bytes only
        // when the file is valid UTF-8.
        const QString text = QString::fromUtf8(bytes);
        EXPECT_EQ(text.toUtf8(), bytes) << path;
        // None of these four words may appear anywhere in either page.
        for (const char* word : {"Ctrl", "Strg", "StXrg", "CtXrl"})
            EXPECT_FALSE(text.contains(QLatin1String(word))) << path << " " << word;
        // Each page must contain every one of these escaped placeholders and colour codes.
        for (const char* keyword : {"&lt;size&gt;", "&lt;x&gt;", "&lt;width&gt;", "&lt;y&gt;", "&lt;height&gt;",
                                    "&lt;quality&gt;", "&lt;longedge&gt;", "#222222", "#b8c4bf", "#728a84"})
            EXPECT_TRUE(text.contains(QLatin1String(keyword))) << path << " " << keyword;
    }
}

TEST(ResourceRegistration, HappensBeforeMain)
{
    // Runs the helper program with the argument "resources" as a separate process and collects its
    // exit code, output and error text.
    const auto result = services_test::run_child({services_test::helper_program(), "resources"});
    ASSERT_EQ(result.exit_code, 0) << result.error;
    // The output must match exactly: these four lines, in this order, each ending with a newline.
    EXPECT_EQ(result.output,
              ":/help/index_en.html readable\n"
              ":/gui/button/dark_normal.png readable\n"
              ":/data/icc/AdobeRGB1998.icc readable\n"
              ":/translations/toolkit_de.qm readable\n");
}

} // namespace
