// The packet is read as XML, so that names are matched by namespace and only
// real properties count; it is not written back through an XML writer, which
// would change quoting, empty elements, namespace declarations and the
// xpacket padding. The reader locates each value (its character offsets),
// the packet's own bytes are copied around them, and only the values are
// replaced.

#include "xo/xmp_upright.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringRef>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>

#include <climits>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace xo {

namespace {

const QLatin1String rdf_namespace("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QLatin1String tiff_namespace("http://ns.adobe.com/tiff/1.0/");
const QLatin1String exif_namespace("http://ns.adobe.com/exif/1.0/");

struct upright_values {
    QString orientation;
    QString width;
    QString height;

    // The upright value of the property `name` in the namespace `uri`;
    // none for a property the turn leaves alone.
    const QString* of(const QStringRef& uri, const QStringRef& name) const
    {
        if (uri == tiff_namespace) {
            if (name == QLatin1String("Orientation"))
                return &orientation;
            if (name == QLatin1String("ImageWidth"))
                return &width;
            if (name == QLatin1String("ImageLength"))
                return &height;
        } else if (uri == exif_namespace) {
            if (name == QLatin1String("PixelXDimension"))
                return &width;
            if (name == QLatin1String("PixelYDimension"))
                return &height;
        }
        return nullptr;
    }
};

// The characters [from, to) of the packet's text become `value`.
struct value_edit {
    int from;
    int to;
    const QString* value;
};

bool is_xml_space(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Finds the values to change in one pass of the reader over `text`.
class upright_pass {
public:
    upright_pass(const QString& packet_text, const upright_values& upright)
        : reader(packet_text), text(packet_text), values(upright)
    {
    }

    // The edits in packet order; none at all when the text is not
    // well-formed XML.
    std::optional<std::vector<value_edit>> run()
    {
        while (sound && !reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                start_element();
                break;
            case QXmlStreamReader::EndElement:
                end_element();
                break;
            case QXmlStreamReader::Characters:
                if (!open.empty() && open.back() == element::property && !reader.isWhitespace())
                    property.has_text = true;
                break;
            case QXmlStreamReader::DTD:
                // XMP has none. The entities it declares could bring in
                // elements whose offsets do not say where their text is.
                sound = false;
                break;
            default:
                break;
            }
        }
        if (!sound || reader.hasError())
            return std::nullopt;
        return std::move(edits);
    }

private:
    // What an open element is to the pass. The image's own properties are
    // those of the descriptions directly inside rdf:RDF; deeper ones
    // (xmpMM:DerivedFrom, a Pantry's entries) describe other resources.
    enum class element { rdf, top_description, property, other };

    // A property element whose value changes, while it is open.
    struct open_property {
        int content_from = 0;
        const QString* value = nullptr;
        bool has_text = false;
        bool has_child = false;
    };

    // Where the tag just read ends (after its '>'); -1, and the pass
    // abandoned, when the reader's offset says otherwise.
    int tag_end()
    {
        const qint64 at = reader.characterOffset();
        if (at < 1 || at > text.size() || text[static_cast<int>(at - 1)] != QLatin1Char('>')) {
            sound = false;
            return -1;
        }
        return static_cast<int>(at);
    }

    void start_element()
    {
        const element parent = open.empty() ? element::other : open.back();
        if (parent == element::property)
            property.has_child = true;
        const QStringRef uri = reader.namespaceUri();
        const QStringRef name = reader.name();
        element kind = element::other;
        if (uri == rdf_namespace && name == QLatin1String("RDF")) {
            kind = element::rdf;
        } else if (parent == element::rdf && uri == rdf_namespace && name == QLatin1String("Description")) {
            kind = element::top_description;
            edit_attributes();
        } else if (parent == element::top_description) {
            if (const QString* value = values.of(uri, name)) {
                kind = element::property;
                property = open_property{tag_end(), value, false, false};
            }
        }
        open.push_back(kind);
    }

    // A property element holding text gets the upright value in place of
    // all it holds; an empty one, or one holding elements (a qualified
    // value), is left alone.
    void end_element()
    {
        if (open.empty()) {
            sound = false;
            return;
        }
        if (open.back() == element::property && property.has_text && !property.has_child) {
            const int end = tag_end();
            // An end tag holds no '<' of its own.
            const int end_tag = end < 0 ? -1 : text.lastIndexOf(QLatin1Char('<'), end - 1);
            if (end_tag < property.content_from)
                sound = false;
            else
                edits.push_back({property.content_from, end_tag, property.value});
        }
        open.pop_back();
    }

    // The values of the description's attributes that change, found in its
    // start tag as the packet spells it. An attribute value holds no '<',
    // so the tag starts at the last one before its end; names are unique
    // within a tag.
    void edit_attributes()
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        std::vector<std::pair<QStringRef, const QString*>> wanted;
        for (const QXmlStreamAttribute& attribute : attributes)
            if (const QString* value = values.of(attribute.namespaceUri(), attribute.name()))
                wanted.emplace_back(attribute.qualifiedName(), value);
        if (wanted.empty())
            return;
        const int end = tag_end();
        if (end < 0)
            return;
        int at = text.lastIndexOf(QLatin1Char('<'), end - 1) + 1;
        const auto skip = [&](auto&& while_this) {
            while (at < end && while_this(text[at]))
                ++at;
        };
        skip([](QChar c) { return !is_xml_space(c) && c != QLatin1Char('>') && c != QLatin1Char('/'); });
        std::size_t found = 0;
        for (;;) {
            skip(is_xml_space);
            if (at >= end || text[at] == QLatin1Char('>') || text[at] == QLatin1Char('/'))
                break;
            const int name_from = at;
            skip([](QChar c) { return !is_xml_space(c) && c != QLatin1Char('='); });
            const QStringRef name = text.midRef(name_from, at - name_from);
            skip(is_xml_space);
            if (at >= end || text[at] != QLatin1Char('='))
                break;
            ++at;
            skip(is_xml_space);
            if (at >= end || (text[at] != QLatin1Char('"') && text[at] != QLatin1Char('\'')))
                break;
            const int value_from = at + 1;
            const int value_to = text.indexOf(text[at], value_from);
            if (value_to < 0 || value_to >= end)
                break;
            for (const auto& [qualified_name, value] : wanted)
                if (qualified_name == name) {
                    edits.push_back({value_from, value_to, value});
                    ++found;
                }
            at = value_to + 1;
        }
        // Every attribute the reader reported, located: else the tag is not
        // what the scan took it for.
        if (found != wanted.size())
            sound = false;
    }

    QXmlStreamReader reader;
    const QString& text;
    const upright_values& values;
    std::vector<element> open; // outermost first
    open_property property;
    std::vector<value_edit> edits;
    bool sound = true;
};

} // namespace

std::string upright_xmp_packet(const std::string& packet, unsigned width, unsigned height)
{
    // Some writers end the packet with NUL bytes, which are no part of its XML.
    const std::size_t body_size = packet.find_last_not_of('\0') + 1;
    if (body_size > static_cast<std::size_t>(INT_MAX))
        return packet;
    const QByteArray body = QByteArray::fromRawData(packet.data(), static_cast<int>(body_size));
    const QString text = QString::fromUtf8(body);
    const upright_values values{QStringLiteral("1"), QString::number(width), QString::number(height)};
    const std::optional<std::vector<value_edit>> edits = upright_pass(text, values).run();
    // Characters of a packet that is not UTF-8 do not map back to its bytes.
    if (!edits || edits->empty() || text.toUtf8() != body)
        return packet;
    std::string upright;
    upright.reserve(packet.size());
    const auto append = [&upright](const QStringRef& characters) {
        const QByteArray bytes = characters.toUtf8();
        upright.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
    int at = 0;
    for (const value_edit& edit : *edits) {
        if (edit.from < at || edit.to < edit.from)
            return packet;
        append(text.midRef(at, edit.from - at));
        append(QStringRef(edit.value));
        at = edit.to;
    }
    append(text.midRef(at));
    upright.append(packet, body_size, std::string::npos);
    return upright;
}

} // namespace xo
