// What turning an image upright costs its XMP packet (xo::set_metadata_upright
// on a bitmap that carries one): the packet says orientation 1 and the new
// pixel size afterwards. Packets of 1, 2 and 4 MB, of three kinds:
//
//   Plain     one description with a long dc:description and the five values
//   TopLevel  thousands of top-level descriptions, each with the five values
//             (as elements and as attributes), every one of them rewritten
//   InText    one description whose dc:description spells the names and
//             values thousands of times ("tiff:ImageWidth = "6400"")
//
// The values change length (6400 x 4800 becomes 48 x 64), as for a photo
// whose sides have different numbers of digits.
//
//   build/bench/bench_xmp_upright --benchmark_min_time=1

#include "xo/image_freeimage_library.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

enum class packet_kind { plain, top_level, in_text };

constexpr const char* xmp_key = "XMLPacket";

const std::string header =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string footer = " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
const std::string namespaces =
    " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
    " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

std::string values_as_elements()
{
    return "   <tiff:Orientation>6</tiff:Orientation>\n"
           "   <tiff:ImageWidth>6400</tiff:ImageWidth>\n"
           "   <tiff:ImageLength>4800</tiff:ImageLength>\n"
           "   <exif:PixelXDimension>6400</exif:PixelXDimension>\n"
           "   <exif:PixelYDimension>4800</exif:PixelYDimension>\n";
}

std::string description(const std::string& text)
{
    return "  <rdf:Description rdf:about=\"\"" + namespaces + ">\n" + values_as_elements()
           + "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + text
           + "</rdf:li></rdf:Alt></dc:description>\n  </rdf:Description>\n";
}

std::string repeated(const std::string& piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

std::string packet(packet_kind kind, std::size_t bytes)
{
    switch (kind) {
    case packet_kind::plain:
        return header + description(repeated("A harbour at dusk, boats and gulls. ", bytes)) + footer;
    case packet_kind::top_level:
        return header
             + repeated("  <rdf:Description rdf:about=\"\"" + namespaces
                            + " tiff:Orientation=\"6\" exif:PixelXDimension=\"6400\""
                              " exif:PixelYDimension=\"4800\">\n"
                            + values_as_elements() + "  </rdf:Description>\n",
                        bytes)
             + footer;
    case packet_kind::in_text:
        return header
               + description(repeated("tiff:Orientation=\"6\" and tiff:ImageWidth = \"6400\", "
                                      "exif:PixelYDimension='4800'. ",
                                      bytes))
               + footer;
    }
    return {};
}

void give_packet(FIBITMAP* bitmap, const std::string& text)
{
    FITAG* tag = FreeImage_CreateTag();
    const auto size = static_cast<DWORD>(text.size());
    FreeImage_SetTagKey(tag, xmp_key);
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagLength(tag, size);
    FreeImage_SetTagCount(tag, size);
    FreeImage_SetTagValue(tag, text.data());
    FreeImage_SetMetadata(FIMD_XMP, bitmap, xmp_key, tag);
    FreeImage_DeleteTag(tag);
}

std::size_t packet_size(FIBITMAP* bitmap)
{
    FITAG* tag = nullptr;
    return FreeImage_GetMetadata(FIMD_XMP, bitmap, xmp_key, &tag) && tag ? FreeImage_GetTagLength(tag) : 0;
}

void upright_xmp(benchmark::State& state, packet_kind kind)
{
    const std::string text = packet(kind, static_cast<std::size_t>(state.range(0)) << 20);
    FIBITMAP* bitmap = FreeImage_Allocate(48, 64, 32);
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        give_packet(bitmap, text);
        state.ResumeTiming();
        xo::set_metadata_upright(bitmap);
        written = packet_size(bitmap);
    }
    FreeImage_Unload(bitmap);
    state.counters["packet_MB"] = static_cast<double>(text.size()) / double(1 << 20);
    state.counters["written_MB"] = static_cast<double>(written) / double(1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_UprightXmp_Plain(benchmark::State& state)
{
    upright_xmp(state, packet_kind::plain);
}

void BM_UprightXmp_TopLevel(benchmark::State& state)
{
    upright_xmp(state, packet_kind::top_level);
}

void BM_UprightXmp_InText(benchmark::State& state)
{
    upright_xmp(state, packet_kind::in_text);
}

} // namespace

BENCHMARK(BM_UprightXmp_Plain)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UprightXmp_TopLevel)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UprightXmp_InText)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
