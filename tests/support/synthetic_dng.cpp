/*
 * Writes a DNG through libtiff. With a preview JPEG, the first directory holds the preview, the
 * camera tags and a SubIFD entry, and the sensor image follows as its sub-directory. Without one,
 * the sensor image is the only directory and carries the camera tags itself. Each libtiff step
 * that fails throws std::runtime_error, and tiff_closer closes the handle on every way out. Sensor
 * values come from synthetic_dng_sample(), so a test can recompute any raw value it expects.
 */
#include "support/synthetic_dng.h"

#include <tiffio.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace xo_test {

namespace {

constexpr std::uint16_t photometric_cfa = 32803;

struct tiff_closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

void check(int result, const char* what)
{
    // TIFFSetField, TIFFWriteDirectory and TIFFWriteScanline report success as 1, so any other
    // result names the failed step in the exception.
    if (result != 1)
        throw std::runtime_error(std::string("synthetic DNG: cannot write ") + what);
}

// Camera description every DNG reader needs: versions, a model name, the
// colour matrix for D65 and the white balance at capture.
void write_camera_tags(TIFF* tiff, const synthetic_dng& dng)
{
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    static const std::uint8_t backward_version[4] = {1, 1, 0, 0};
    static const float colour_matrix[9] = {1.0f, -0.3f, -0.1f, -0.2f, 1.1f, 0.1f, 0.0f, 0.2f, 0.8f};
    static const float as_shot_neutral[3] = {0.5f, 1.0f, 0.7f};
    check(TIFFSetField(tiff, TIFFTAG_MAKE, "Tavrik"), "Make");
    check(TIFFSetField(tiff, TIFFTAG_MODEL, "Synthetic"), "Model");
    check(TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(dng.orientation)), "Orientation");
    check(TIFFSetField(tiff, TIFFTAG_DNGVERSION, version), "DNGVersion");
    check(TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward_version), "DNGBackwardVersion");
    check(TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Tavrik Synthetic"), "UniqueCameraModel");
    check(TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, colour_matrix), "ColorMatrix1");
    check(TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, static_cast<std::uint16_t>(21)), "illuminant");
    check(TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, as_shot_neutral), "AsShotNeutral");
    if (!dng.icc_profile.empty())
        check(TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(dng.icc_profile.size()),
                           dng.icc_profile.data()),
              "ICC profile");
}

// The preview JPEG is stored as it is, as the single strip of a reduced-size
// image; its own pixel size does not matter to the readers.
void write_preview(TIFF* tiff, const synthetic_dng& dng)
{
    // Placeholder for the offset of the one sub-directory; libtiff writes the directory that
    // follows as that sub-directory and fills in its offset.
    std::uint64_t raw_ifd_offset[1] = {0};
    check(TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE), "SubfileType");
    check(TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, dng.width / 4), "ImageWidth");
    check(TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, dng.height / 4), "ImageLength");
    check(TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8), "BitsPerSample");
    check(TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3), "SamplesPerPixel");
    check(TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR), "Photometric");
    check(TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "Compression");
    check(TIFFSetField(tiff, TIFFTAG_JPEGTABLESMODE, 0), "JPEGTablesMode");
    check(TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "PlanarConfig");
    // Rows per strip equal to the declared height makes the whole preview a single strip, strip 0,
    // which the raw JPEG bytes then fill.
    check(TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, dng.height / 4), "RowsPerStrip");
    check(TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, raw_ifd_offset), "SubIFDs");
    // The camera tags go into the preview directory when there is one, because it is the file's
    // first directory; write_sensor_image skips them in that case.
    write_camera_tags(tiff, dng);
    // TIFFWriteRawStrip takes a non-const buffer, but the preview bytes belong to a const
    // synthetic_dng, hence the copy.
    std::vector<char> bytes(dng.preview_jpeg.begin(), dng.preview_jpeg.end());
    if (TIFFWriteRawStrip(tiff, 0, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
        throw std::runtime_error("synthetic DNG: cannot write the preview");
    // Finishing this directory starts a fresh set of fields, so no preview tag leaks into the
    // sensor image.
    check(TIFFWriteDirectory(tiff), "the preview directory");
}

void write_sensor_image(TIFF* tiff, const synthetic_dng& dng)
{
    static const std::uint16_t pattern_size[2] = {2, 2};
    static const std::uint8_t pattern_rggb[4] = {0, 1, 1, 2};
    const float black[1] = {synthetic_dng::black_level};
    const std::uint32_t white[1] = {synthetic_dng::white_level};
    check(TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0), "SubfileType");
    check(TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, dng.width), "ImageWidth");
    check(TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, dng.height), "ImageLength");
    check(TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16), "BitsPerSample");
    check(TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1), "SamplesPerPixel");
    check(TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric_cfa), "Photometric");
    check(TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE), "Compression");
    check(TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "PlanarConfig");
    check(TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, dng.height), "RowsPerStrip");
    check(TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, pattern_size), "CFARepeatPatternDim");
    check(TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern_rggb), "CFAPattern");
    check(TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, black), "BlackLevel");
    check(TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, white), "WhiteLevel");
    if (dng.preview_jpeg.empty())
        write_camera_tags(tiff, dng);
    std::vector<std::uint16_t> row(dng.width);
    for (unsigned y = 0; y < dng.height; ++y) {
        for (unsigned x = 0; x < dng.width; ++x)
            row[x] = synthetic_dng_sample(dng, x, y);
        check(TIFFWriteScanline(tiff, row.data(), y, 0), "a sensor row");
    }
}

} // namespace

std::uint16_t synthetic_dng_sample(const synthetic_dng& dng, unsigned x, unsigned y)
{
    // Even rows hold red at even columns and odd rows hold blue at odd columns; every other site
    // is green, as in the RGGB pattern.
    const bool red = (y % 2 == 0) && (x % 2 == 0);
    const bool blue = (y % 2 == 1) && (x % 2 == 1);
    unsigned scene = 0;
    // Each colour gets its own gradient: red rises with x from 700 towards 3100, blue rises with y
    // from 800 towards 3000, and green rises with x + y from 1200 towards 2800. With width 64, x
    // 32 on row 0 gives red 700 + 2400*32/64 = 1900.
    if (red)
        scene = 700 + 2400 * x / dng.width;
    else if (blue)
        scene = 800 + 2200 * y / dng.height;
    else
        scene = 1200 + 1600 * (x + y) / (dng.width + dng.height);
    // The noise is a fixed hash of the position, so it is the same on every run and every call.
    std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
    hash ^= hash >> 13;
    hash *= 0x5bd1e995u;
    hash ^= hash >> 15;
    // hash % 301 spans 0 to 300, so the noise runs from -150 to 150 and samples stay between 550
    // and 3249, inside black 256 and white 4095.
    const int noise = static_cast<int>(hash % 301) - 150;
    return static_cast<std::uint16_t>(static_cast<int>(scene) + noise);
}

void write_synthetic_dng(const std::string& path, const synthetic_dng& dng)
{
    std::unique_ptr<TIFF, tiff_closer> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff)
        throw std::runtime_error("synthetic DNG: cannot create " + path);
    if (!dng.preview_jpeg.empty())
        write_preview(tiff.get(), dng);
    write_sensor_image(tiff.get(), dng);
    // write_sensor_image sets the tags and rows but leaves the directory open; this call finishes
    // it, and closing the handle on return completes the file.
    check(TIFFWriteDirectory(tiff.get()), "the sensor directory");
}

} // namespace xo_test
