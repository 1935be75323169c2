// The XMP packet of an image turned upright (xo::upright_xmp_packet): the
// image's own orientation and pixel size properties take the upright values
// whatever prefixes the packet gives their namespaces, as attributes or as
// elements; the same names in text, comments, another namespace or another
// resource's description stay, every other byte stays, and a packet that is
// not well-formed XML comes back as it was. What reaches a written JPEG is
// checked in tests/app/test_batch.cpp (BatchTagsLostOnTurnedPhoto).

#include "support/case_name.h"

#include "xo/xmp_upright.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using xo_test::operator<<;

// The bitmap is 30 x 4000 once upright; the packet says 4000 x 30, turned.
constexpr unsigned upright_width = 30;
constexpr unsigned upright_height = 4000;

// A packet of a table row is a template: {O}, {W} and {H} stand for the
// orientation, width and height; the packet given has the turned values,
// the packet expected the upright ones. Numbers spelled out in a template
// are not the image's values and must stay.
struct xmp_case {
    const char* name;
    std::string packet;
    std::string upright; // the same template as `packet` unless its spelling changes
};

xmp_case row(const char* name, const std::string& packet)
{
    return {name, packet, packet};
}

std::string filled(const std::string& text, const char* orientation, const char* width, const char* height)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char* value = nullptr;
        if (text.compare(at, 3, "{O}") == 0)
            value = orientation;
        else if (text.compare(at, 3, "{W}") == 0)
            value = width;
        else if (text.compare(at, 3, "{H}") == 0)
            value = height;
        if (value) {
            result += value;
            at += 2;
        } else {
            result += text[at];
        }
    }
    return result;
}

const std::string rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
const std::string tiff = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";
const std::string exif = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
const std::string dc = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// The packet as ExifTool and Adobe write it: the xpacket instructions around
// x:xmpmeta, and padding for editing in place.
std::string in_packet(const std::string& descriptions)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF "
           + rdf + ">\n" + descriptions + "</rdf:RDF>\n</x:xmpmeta>\n" + std::string(300, ' ')
           + "\n<?xpacket end=\"w\"?>";
}

std::string description(const std::string& namespaces, const std::string& properties)
{
    return "<rdf:Description rdf:about=\"\" " + namespaces + ">\n" + properties + "</rdf:Description>\n";
}

const std::string elements =
    " <tiff:Orientation>{O}</tiff:Orientation>\n"
    " <tiff:ImageWidth>{W}</tiff:ImageWidth>\n"
    " <tiff:ImageLength>{H}</tiff:ImageLength>\n"
    " <exif:PixelXDimension>{W}</exif:PixelXDimension>\n"
    " <exif:PixelYDimension>{H}</exif:PixelYDimension>\n";

// Text that spells the names and values as XMP would.
const std::string names_in_text =
    "tiff:Orientation=\"8\" and tiff:ImageWidth = \"4000\", "
    "exif:PixelYDimension='30' &lt;tiff:ImageLength&gt;30&lt;/tiff:ImageLength&gt;";

std::string dc_description(const std::string& text)
{
    return " <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + text
           + "</rdf:li></rdf:Alt></dc:description>\n";
}

// A few megabytes: a long description spelling the names, and many
// top-level descriptions (as some writers make one per namespace).
std::string multi_megabyte_packet()
{
    std::string text;
    while (text.size() < (std::size_t(3) << 20))
        text += names_in_text + " ";
    std::string descriptions = description(tiff + " " + exif + " " + dc, elements + dc_description(text));
    for (int i = 0; i < 2000; ++i)
        descriptions += "<rdf:Description rdf:about=\"\" " + tiff + " " + exif
                        + " tiff:Orientation=\"{O}\" exif:PixelXDimension=\"{W}\" exif:PixelYDimension=\"{H}\"/>\n";
    return in_packet(descriptions);
}

class XmpUpright : public testing::TestWithParam<xmp_case> {};

TEST_P(XmpUpright, OnlyTheImagesValuesChange)
{
    const xmp_case& c = GetParam();
    const std::string packet = filled(c.packet, "8", "4000", "30");
    const std::string expected = filled(c.upright, "1", "30", "4000");
    const std::string upright = xo::upright_xmp_packet(packet, upright_width, upright_height);
    // Whole packets are long: the first difference says more.
    std::size_t differs = 0;
    while (differs < upright.size() && differs < expected.size() && upright[differs] == expected[differs])
        ++differs;
    EXPECT_EQ(upright.size(), expected.size());
    EXPECT_EQ(differs, expected.size()) << "first difference: \"" << expected.substr(differs, 80) << "\" expected, \""
                                        << upright.substr(differs, 80) << "\" written";
}

INSTANTIATE_TEST_SUITE_P(
    Packets, XmpUpright,
    testing::Values(
        row("Elements", in_packet(description(tiff + " " + exif, elements))),
        row("Attributes", in_packet("<rdf:Description rdf:about=\"\" " + tiff + " " + exif
                                    + "\n  tiff:Orientation=\"{O}\" tiff:ImageWidth='{W}' tiff:ImageLength = \"{H}\"\n"
                                      "  exif:PixelXDimension=\"{W}\" exif:PixelYDimension=\"{H}\"/>\n")),
        row("OtherPrefixesElements",
            in_packet(description("xmlns:t=\"http://ns.adobe.com/tiff/1.0/\"",
                                  " <t:Orientation>{O}</t:Orientation>\n <t:ImageWidth>{W}</t:ImageWidth>\n")
                      + description("xmlns:e=\"http://ns.adobe.com/exif/1.0/\"",
                                    " <e:PixelXDimension>{W}</e:PixelXDimension>\n"
                                    " <e:PixelYDimension>{H}</e:PixelYDimension>\n"))),
        row("OtherPrefixesAttributes",
            in_packet("<rdf:Description rdf:about=\"\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" "
                      "xmlns:e=\"http://ns.adobe.com/exif/1.0/\" t:Orientation=\"{O}\" t:ImageLength=\"{H}\" "
                      "e:PixelXDimension=\"{W}\"/>\n")),
        // No x:xmpmeta around rdf:RDF, and namespaces without prefixes.
        row("DefaultNamespaces", "<rdf:RDF " + rdf
                                     + "><rdf:Description rdf:about=\"\">"
                                       "<Orientation xmlns=\"http://ns.adobe.com/tiff/1.0/\">{O}</Orientation>"
                                       "<PixelYDimension xmlns=\"http://ns.adobe.com/exif/1.0/\">{H}</PixelYDimension>"
                                       "</rdf:Description></rdf:RDF>"),
        row("NamesInsideText",
            in_packet(description(tiff + " " + exif + " " + dc,
                                  elements + dc_description(names_in_text)
                                      + " <!-- was <tiff:Orientation>8</tiff:Orientation> -->\n"
                                        " <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"><![CDATA["
                                        "<exif:PixelXDimension>4000</exif:PixelXDimension>]]></rdf:li></rdf:Alt>"
                                        "</dc:title>\n"))),
        row("PrefixOfAnotherNamespace",
            in_packet(description("xmlns:tiff=\"http://example.com/not-tiff/\" " + exif,
                                  " <tiff:Orientation>8</tiff:Orientation>\n <exif:PixelXDimension>{W}"
                                  "</exif:PixelXDimension>\n"))),
        // Another resource's description (what an image was derived from,
        // the documents placed in it) keeps its own values.
        row("OtherResources",
            in_packet(description(
                tiff + " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"",
                " <tiff:Orientation>{O}</tiff:Orientation>\n"
                " <xmpMM:DerivedFrom rdf:parseType=\"Resource\"><tiff:Orientation>8</tiff:Orientation>"
                "</xmpMM:DerivedFrom>\n"
                " <xmpMM:Pantry><rdf:Bag><rdf:li><rdf:Description tiff:Orientation=\"6\" tiff:ImageWidth=\"4000\">"
                "<tiff:ImageLength>30</tiff:ImageLength></rdf:Description></rdf:li></rdf:Bag></xmpMM:Pantry>\n"))),
        row("EmptyOrQualifiedValues",
            in_packet(description(tiff + " " + exif,
                                  " <tiff:Orientation/>\n <tiff:ImageWidth> </tiff:ImageWidth>\n"
                                  " <tiff:ImageLength rdf:parseType=\"Resource\"><rdf:value>30</rdf:value>"
                                  "</tiff:ImageLength>\n"
                                  " <exif:PixelXDimension>4000<rdf:value>4000</rdf:value></exif:PixelXDimension>\n"))),
        // A value's spelling goes with it: whitespace, CDATA, a character
        // reference.
        xmp_case{"ValuesSpelledOtherWays",
                 in_packet(description(tiff + " " + exif,
                                       " <tiff:Orientation>\n   {O}\n </tiff:Orientation>\n"
                                       " <tiff:ImageWidth><![CDATA[{W}]]></tiff:ImageWidth>\n"
                                       " <tiff:ImageLength>&#51;0</tiff:ImageLength>\n")),
                 in_packet(description(tiff + " " + exif,
                                       " <tiff:Orientation>{O}</tiff:Orientation>\n"
                                       " <tiff:ImageWidth>{W}</tiff:ImageWidth>\n"
                                       " <tiff:ImageLength>{H}</tiff:ImageLength>\n"))},
        // Single quotes, CR LF, comments, an empty element, an entity in
        // text, space inside tags and NUL bytes after the packet.
        row("EverythingElseKept",
            std::string("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\r\n"
                        "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\r\n"
                        "<!-- a comment -->\r\n<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\r\n"
                        " <rdf:Description rdf:about=''\r\n  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\r\n"
                        "  xmlns:dc='http://purl.org/dc/elements/1.1/'\r\n  tiff:Orientation = '{O}' >\r\n"
                        "  <dc:rights/>\r\n  <dc:source >A &amp; B &#x3c; C</dc:source >\r\n"
                        "  <tiff:ImageWidth\r\n>{W}</tiff:ImageWidth  >\r\n </rdf:Description>\r\n</rdf:RDF>\r\n"
                        "</x:xmpmeta>\r\n                    \r\n<?xpacket end='w'?>")
                + std::string(2, '\0')),
        row("NotWellFormed",
            in_packet(description(tiff + " " + dc, " <tiff:Orientation>8</tiff:Orientation>\n <dc:title>"))),
        // XMP has no document type; its entities are not followed.
        row("DocumentTypeDeclaration",
            "<!DOCTYPE x:xmpmeta [<!ENTITY turn \"8\">]>\n"
                + in_packet(description(tiff, " <tiff:Orientation>&turn;</tiff:Orientation>\n"))),
        row("UndeclaredPrefix",
            in_packet(description(tiff,
                                  " <tiff:Orientation>8</tiff:Orientation>\n <t:ImageWidth>4000</t:ImageWidth>\n"))),
        row("NotUtf8", in_packet(description(tiff + " " + dc,
                                             " <tiff:Orientation>8</tiff:Orientation>\n"
                                             " <dc:source>caf\xE9</dc:source>\n"))),
        row("MultiMegabyte", multi_megabyte_packet())),
    xo_test::case_name());

} // namespace
