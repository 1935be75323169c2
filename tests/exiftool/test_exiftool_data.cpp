// The bridge's constant tables and the parts that need no ExifTool process:
// the tag filter, the answer parser and the request builder.

#include "support/case_name.h"
#include "exiftool/exiftool_test_support.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/exiftool_data.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

using xo_test::operator<<; // case tables print as their rows' names

namespace {

using xo::exiftool_data::forbidden_tags;

// The cast keeps bytes above 0x7f from reaching isalnum as negative values, which would be
// undefined when char is signed.
bool is_alnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Runs exiftool with a list option and collects the words of the indented lines under the heading
// equal to title. Any other unindented line ends the section. For the output "Available tags:", "
// A B", "  C", "Other:", "  D", the result is {A, B, C}.
std::set<std::string> exiftool_list_section(const char* option, const std::string& title)
{
    std::istringstream lines(exiftool_test::exiftool_cli({option}));
    std::set<std::string> names;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // An unindented non-empty line is a heading. Empty lines are split below, give no words,
        // and leave the current section open.
        if (!line.empty() && line[0] != ' ') {
            inside = line == title;
            continue;
        }
        std::istringstream words(line);
        // inside is tested first, so lines outside the section are never split.
        for (std::string word; inside && words >> word;)
            names.insert(word);
    }
    return names;
}

} // namespace

TEST(ExiftoolForbiddenTags, AreDistinctPlainTagNamesInByteOrder)
{
    ASSERT_GT(forbidden_tags.size(), 0u);
    // The predicate is true when a name is not smaller than the one after it. A duplicate or an
    // out-of-order pair is found, and end() means every name is strictly greater than the one
    // before, in string_view byte order.
    EXPECT_TRUE(std::adjacent_find(forbidden_tags.begin(), forbidden_tags.end(),
                                   [](std::string_view a, std::string_view b) { return !(a < b); }) ==
                forbidden_tags.end())
        << "names must be strictly increasing";
    for (std::string_view name : forbidden_tags) {
        EXPECT_GE(name.size(), 2u) << name;
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '-' || c == '_'; }))
            << name;
        // The length is passed explicitly because a string_view need not end in a nul. Each name
        // must also pass the bridge's own tag-name check.
        EXPECT_TRUE(xo::exiftool::is_tag_name(QString::fromLatin1(name.data(), int(name.size())))) << name;
    }
    // Pins the start of the table, so a change in its content or order shows here.
    EXPECT_EQ(forbidden_tags[0], "A100DataOffset");
    EXPECT_EQ(forbidden_tags[5], "AB_UID");
}

TEST(ExiftoolForbiddenTags, HoldTheTagsThatDescribeTheSourceFile)
{
    for (const char* name : {"FileSize", "FileType", "FileTypeExtension", "MIMEType", "ExifToolVersion",
                             "Megapixels", "FileAccessDate", "EncodingProcess", "ColorComponents",
                             "ProfileDescription", "CurrentIPTCDigest", "Warning", "Error"})
        EXPECT_TRUE(forbidden_tags.contains(name)) << name;
}

TEST(ExiftoolForbiddenTags, LeaveTheTagsTheBatchWrites)
{
    for (const char* name : {"Orientation", "ExifImageWidth", "ExifImageHeight", "ImageWidth", "ImageHeight",
                             "ImageSize", "FileName", "Directory", "FileModifyDate", "FileCreateDate",
                             "Software", "CreatorTool", "ColorSpace", "InteropIndex", "ICC_Profile",
                             "ThumbnailImage", "PreviewImage", "DateTimeOriginal", "BitsPerSample",
                             "Compression", "SamplesPerPixel"})
        EXPECT_FALSE(forbidden_tags.contains(name)) << name;
}

TEST(ExiftoolForbiddenTags, AreKnownButNotWritableToTheInstalledExiftool)
{
    const std::set<std::string> all = exiftool_list_section("-list", "Available tags:");
    const std::set<std::string> writable = exiftool_list_section("-listw", "Writable tags:");
    // Guards against a missing section: with an empty writable set, the checks below would pass
    // for any name.
    ASSERT_FALSE(writable.empty());
    for (std::string_view name : forbidden_tags) {
        EXPECT_EQ(all.count(std::string(name)), 1u) << name << " is unknown to ExifTool";
        // A forbidden name must be known to ExifTool and must not be writable.
        EXPECT_EQ(writable.count(std::string(name)), 0u) << name << " is writable";
    }
    // Every known name that cannot be written is in the table.
    for (const std::string& name : all) {
        // Together with the loop above, this makes the table exactly the set of known names that
        // cannot be written, checked in both directions.
        if (!writable.count(name)) {
            EXPECT_TRUE(forbidden_tags.contains(name)) << name;
        }
    }
}

TEST(ExiftoolData, WritableExtensionsAreSortedLowerCaseAndHoldTheCommonKinds)
{
    const auto& extensions = xo::exiftool_data::writable_file_extensions;
    // is_sorted compares with <, so it checks ascending order but lets duplicates pass.
    EXPECT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
    for (std::string_view e : extensions) {
        // Only letters and digits, none of them upper case, so an entry never carries a leading
        // dot.
        EXPECT_TRUE(std::all_of(e.begin(), e.end(), [](char c) { return is_alnum(c) && !std::isupper(c); })) << e;
    }
    for (const char* e : {"jpg", "jpeg", "tif", "tiff", "png", "dng", "cr2", "heic", "xmp"})
        EXPECT_TRUE(extensions.contains(e)) << e;
    // contains matches exactly: "JPG" and ".jpg" are absent although "jpg" is present, and "bmp"
    // is left out.
    for (const char* e : {"bmp", "JPG", ".jpg"})
        EXPECT_FALSE(extensions.contains(e)) << e;
    // Pins positions in the filesystem tag list.
    EXPECT_EQ(xo::exiftool_data::filesystem_tags[0], "FileAccessDate");
    EXPECT_EQ(xo::exiftool_data::filesystem_tags[2], "FileModifyDate");
}

// --- the tag filter ---------------------------------------------------------

struct filter_case {
    const char* key;
    // Whether the key survives remove_nonwriteable_tags when its second argument is true.
    bool kept_with_file_name;
    // Whether the key survives when that argument is false.
    bool kept_without_file_name;
};

std::ostream& operator<<(std::ostream& out, const filter_case& c)
{
    return out << c.key;
}

class ExiftoolFilter : public testing::TestWithParam<filter_case> {};

TEST_P(ExiftoolFilter, KeepsOnlyWhatMayBeWrittenBack)
{
    const filter_case& c = GetParam();
    const xo::exif_tag_map tags{{QString::fromUtf8(c.key), QStringLiteral("value")}};
    // Each map holds a single key, so count is 1 when the key is kept and 0 when it is removed.
    EXPECT_EQ(xo::exiftool::remove_nonwriteable_tags(tags, true).count(c.key), c.kept_with_file_name ? 1u : 0u);
    EXPECT_EQ(xo::exiftool::remove_nonwriteable_tags(tags, false).count(c.key), c.kept_without_file_name ? 1u : 0u);
}

// The rows show that the filter matches bare names exactly. "File:FileSize" and "filesize" are
// kept although "FileSize" is removed, "Orientation#" is kept, and "FileName" and "Directory" are
// kept only when the second argument is true.
INSTANTIATE_TEST_SUITE_P(
    Keys, ExiftoolFilter,
    testing::Values(filter_case{"Artist", true, true}, filter_case{"Orientation#", true, true},
                    filter_case{"ExifImageWidth", true, true}, filter_case{"ExifImageHeight", true, true},
                    filter_case{"ICC_Profile", true, true}, filter_case{"FileName", true, false},
                    filter_case{"Directory", true, false}, filter_case{"FileSize", false, false},
                    filter_case{"MIMEType", false, false}, filter_case{"Warning", false, false},
                    filter_case{"LookName", false, false}, filter_case{"OverrideLookVignette", false, false},
                    filter_case{"SamplesPerPixel", false, false}, filter_case{"Compression", false, false},
                    filter_case{"RowsPerStrip", false, false}, filter_case{"BitsPerSample", false, false},
                    filter_case{"ThumbnailLength", false, false}, filter_case{"ThumbnailOffset", false, false},
                    filter_case{"PhotoshopThumbnail", false, false}, filter_case{"IFD0:Orientation", true, true},
                    filter_case{"File:FileSize", true, true}, filter_case{"filesize", true, true}),
    [](const testing::TestParamInfo<filter_case>& row) { return xo_test::camel_case_name(row.param.key); });

TEST(ExiftoolFilterMap, LeavesTheInputAndKeepsValues)
{
    const xo::exif_tag_map tags{{"Artist", "Me"}, {"FileSize", "3 kB"}, {"Orientation#", "1"}};
    const xo::exif_tag_map kept = xo::exiftool::remove_nonwriteable_tags(tags, false);
    // Kept entries keep their values, and the removed "FileSize" is absent.
    EXPECT_EQ(kept, (xo::exif_tag_map{{"Artist", "Me"}, {"Orientation#", "1"}}));
    // The input map is left with all three entries.
    EXPECT_EQ(tags.size(), 3u);
}

// --- answers ----------------------------------------------------------------

TEST(ExiftoolAnswer, ParsesArgumentLines)
{
    // The parser splits each line at its first '=' ("a=b" stays one value) and allows an empty
    // value. It drops lines without the leading dash or without '=', as well as empty lines. A
    // repeated key keeps its last value ("later" replaces "  padded  "). Values are decoded as
    // UTF-8, and group prefixes such as "IFD0:" stay in the key.
    const QByteArray answer = "-Comment=a=b\n-Name=\nName2=x\nno equals sign\n\n"
                              "-Artist=  padded  \n-Artist=later\n-Title=Gr\xc3\xbc\xc3\x9f" "e\n"
                              "-IFD0:Orientation=Horizontal (normal)\n";
    const xo::exif_tag_map expected{{"Comment", "a=b"},
                                    {"Name", ""},
                                    {"Artist", "later"},
                                    {"Title", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                                "e")},
                                    {"IFD0:Orientation", "Horizontal (normal)"}};
    EXPECT_EQ(xo::exiftool::parse_answer(answer), expected);
}

// A line that does not start with the "-" of "-Name=value" holds no tag,
// whatever its first character (four bytes of UTF-8 are two of a QString).
TEST(ExiftoolAnswer, LineWithoutTheDashHoldsNoTag)
{
    // Lines that begin with '=' or with a multi-byte character lack the dash and give no tag; only
    // "-A=1" does.
    EXPECT_EQ(xo::exiftool::parse_answer("=No=name\n-A=1\n= \n\xf1\xb0\xb0\xb0Name=2\n"),
              (xo::exif_tag_map{{"A", "1"}}));
}

TEST(ExiftoolAnswer, StopsAtTheFirstNulByte)
{
    // The explicit length keeps the bytes after the embedded nul, which a plain C-string
    // constructor would cut off. "-B=2" still counts although no newline follows it: the nul ends
    // that line, and "-C=3" after it is ignored.
    const QByteArray answer("-A=1\n-B=2\0-C=3\n", 16);
    EXPECT_EQ(xo::exiftool::parse_answer(answer), (xo::exif_tag_map{{"A", "1"}, {"B", "2"}}));
}

// --- requests and their safety ----------------------------------------------

TEST(ExiftoolRequest, BuildsOneArgumentPerLine)
{
    xo::exiftool_request request;
    // Each call adds one line in call order: the option as given, the tag with a "-" in front, the
    // file path unchanged, and "-key=value" for the assignment.
    request.option(QLatin1String("-G1")).tag("Artist").file("/photos/a b.jpg").assignment("Orientation#", "1");
    EXPECT_FALSE(request.is_refused());
    EXPECT_EQ(request.arguments(), QByteArray("-G1\n-Artist\n/photos/a b.jpg\n-Orientation#=1\n"));
}

TEST(ExiftoolRequest, SendsRelativePathsAsAbsolutePaths)
{
    xo::exiftool_request request;
    request.file("-if.jpg");
    // A relative path that starts with "-" is sent as an absolute path, so the line cannot begin
    // with a dash.
    EXPECT_EQ(QString::fromUtf8(request.arguments()), QDir::current().absoluteFilePath("-if.jpg") + "\n");
}

TEST(ExiftoolRequest, TurnsLineBreaksInValuesIntoSpaces)
{
    xo::exiftool_request request;
    // "\r\n" becomes a single space, while a lone "\n", a lone "\r" and the nul each become one
    // space. This gives "a -if 1 b c" on one line.
    request.assignment("Comment", QStringLiteral("a\r\n-if\n1\rb") + QChar(0) + "c");
    EXPECT_EQ(request.arguments(), QByteArray("-Comment=a -if 1 b c\n"));
}

struct refusal_case {
    const char* name;
    QString path;
    QString key;
};

class ExiftoolRequestRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(ExiftoolRequestRefusal, RefusesInputThatWouldAddArguments)
{
    const refusal_case& c = GetParam();
    xo::exiftool_request request;
    // Each row spoils only one of the two inputs, yet the whole request is refused.
    request.file(c.path).assignment(c.key, "value");
    EXPECT_TRUE(request.is_refused());
    EXPECT_FALSE(request.refusal().isEmpty());

    // Created before start_task so that the refusal warning is recorded.
    exiftool_test::message_log log;
    const std::shared_ptr<xo::exif_response> response = xo::exiftool::start_task(request);
    // A refused request is failed at once: await(0) returns false and the response reports a
    // failure.
    EXPECT_FALSE(response->await(0));
    EXPECT_TRUE(response->has_failed());
    EXPECT_EQ(log.count(QtWarningMsg, "Not sending a request to ExifTool"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ExiftoolRequestRefusal,
    testing::Values(refusal_case{"PathWithLineFeed", "/tmp/a.jpg\n-if\nsystem('x')", "Artist"},
                    refusal_case{"PathWithCarriageReturn", "/tmp/a.jpg\r", "Artist"},
                    refusal_case{"PathWithNul", QString("/tmp/a") + QChar(0) + ".jpg", "Artist"},
                    refusal_case{"EmptyPath", "", "Artist"},
                    refusal_case{"KeyWithLineFeed", "/tmp/a.jpg", "Artist\n-if"},
                    refusal_case{"KeyReadingAFile", "/tmp/a.jpg", "ICC_Profile<"},
                    refusal_case{"KeyWithEquals", "/tmp/a.jpg", "Artist=x"},
                    refusal_case{"KeyLikeAnOption", "/tmp/a.jpg", "-if"},
                    refusal_case{"KeyWithSpace", "/tmp/a.jpg", "Make Model"},
                    refusal_case{"EmptyKey", "/tmp/a.jpg", ""}),
    xo_test::case_name());

// A name may carry a group prefix, an internal '-', or one trailing '#'. Leading '-', ':' or '#',
// empty names, spaces, '=', '<', '+' and a doubled '#' are rejected.
TEST(ExiftoolChecks, TellTagNamesAndPlaceholders)
{
    for (const char* key : {"Artist", "IFD0:Orientation", "XMP-dc:Title", "Orientation#", "AB_UID", "3DPreview",
                            "Title-de"})
        EXPECT_TRUE(xo::exiftool::is_tag_name(key)) << key;
    for (const char* key : {"", "#", "-Artist", ":Artist", "Artist<", "A=b", "A b", "A+", "Artist##"})
        EXPECT_FALSE(xo::exiftool::is_tag_name(key)) << key;

    EXPECT_TRUE(xo::exiftool::is_binary_placeholder("(Binary data 286 bytes, use -b option to extract)"));
    EXPECT_TRUE(xo::exiftool::is_binary_placeholder("(Binary data 5 bytes)"));
    // A placeholder needs the byte count and the word "bytes", and it must start the value: the
    // text with "My " in front is not one.
    EXPECT_FALSE(xo::exiftool::is_binary_placeholder("(Binary data follows)"));
    EXPECT_FALSE(xo::exiftool::is_binary_placeholder("My (Binary data 5 bytes, use -b option to extract)"));

    // A relative path whose part starts with "-" is accepted here, while a line break makes any
    // path unsafe.
    EXPECT_TRUE(xo::exiftool::is_safe_path("relative/-x.jpg"));
    EXPECT_FALSE(xo::exiftool::is_safe_path("a\nb.jpg"));
}

TEST(ExiftoolApplicationInfo, ReplacesSoftwareAndCreatorTool)
{
    QCoreApplication::setOrganizationName("Corvelle");
    QCoreApplication::setApplicationName("Tavrik v2");
    xo::exif_tag_map tags{{"Software", "Old"}, {"Artist", "Me"}};
    xo::exiftool::set_application_info(tags);
    // Software is replaced and CreatorTool is added, both set to "organisation - application".
    // Artist is untouched, and the map lists its keys in sorted order.
    EXPECT_EQ(tags, (xo::exif_tag_map{{"Artist", "Me"}, {"CreatorTool", "Corvelle - Tavrik v2"},
                                      {"Software", "Corvelle - Tavrik v2"}}));
}
