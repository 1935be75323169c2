// The colour profile of xo::image_freeimage: setting and reading it, the
// transforms to and from sRGB, the D50 test and conversion, and the profile
// helpers.

#include "xo/image_freeimage.h"

#include "xo/console_text.h"
#include "xo/exception.h"
#include "xo/image_freeimage_library.h"
#include "xo/kept_threads.h"
#include "xo/string_helpers.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace xo {

namespace {

const char* const adobe_rgb_resource = ":/data/icc/AdobeRGB1998.icc";

QByteArray read_adobe_rgb_resource()
{
    image_freeimage::init(); // registers the resource set
    QFile file(QString::fromLatin1(adobe_rgb_resource));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

cmsHPROFILE open_profile(const QByteArray& bytes)
{
    return cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
}

// Loading's fallback when the file has no profile of its own. Ends the line
// that `line_start` begins and prints it whole.
cmsHPROFILE profile_from_exif(const xo::exif_tag_map& tags, const std::string& line_start)
{
    const auto colour_space = tags.find(QStringLiteral("ColorSpace"));
    if (colour_space == tags.end()) {
        console_text(std::cout) << line_start << "EXIF profile detection failed or not available. Assuming sRGB\n";
        return cmsCreate_sRGBProfile();
    }
    const auto interop = tags.find(QStringLiteral("InteropIndex"));
    if (colour_space->second == QLatin1String("Uncalibrated") && interop != tags.end()
        && interop->second.left(3) == QLatin1String("R03")) {
        console_text(std::cout) << line_start << "AdobeRGB profile detected\n";
        const QByteArray bytes = read_adobe_rgb_resource();
        if (bytes.isEmpty()) {
            console_text(std::cout) << "Couldn't load embedded AdobeRGB profile!\n";
            XO_ASSERT(false);
        }
        return open_profile(bytes);
    }
    if (colour_space->second == QLatin1String("sRGB"))
        console_text(std::cout) << line_start << "sRGB profile detected\n";
    else
        console_text(std::cout) << line_start << "Can't figure out color profile via EXIF! Assuming sRGB\n";
    return cmsCreate_sRGBProfile();
}

// The target of the non-D50 conversion, a new handle. Ends the line that
// `line_start` begins and prints it whole.
cmsHPROFILE non_d50_target_profile(const std::string& line_start)
{
    switch (image_freeimage::non_d50_profile_fallback) {
    case 0:
        console_text(std::cout) << line_start << "Converting to sRGB.\n";
        return cmsCreate_sRGBProfile();
    case 1: {
        console_text(std::cout) << line_start << "Converting to AdobeRGB.\n";
        // Without the built-in profile the image still gets a sound target.
        cmsHPROFILE adobe = load_adobe_rgb_profile();
        return adobe ? adobe : cmsCreate_sRGBProfile();
    }
    default:
        // The line begun stays on standard output as it is; the complaint
        // goes to standard error.
        console_text(std::cout) << line_start;
        console_text(std::cerr) << "Unknown fallback profile selected. Fallback to sRGB!!!\n";
        return cmsCreate_sRGBProfile();
    }
}

// The transforms are made for 8-bit blue, green, red, alpha or 16-bit red,
// green, blue, alpha pixels; other layouts would be misread (or read past the
// bitmap's end).
bool has_transformable_pixels(FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return (type == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 32) || type == FIT_RGBA16;
}

// A profile that opens and, for RGB data, converts to sRGB. Profiles of other
// colour models are settled after the pixel-type normalisation.
bool is_usable_profile(cmsHPROFILE profile)
{
    if (!profile)
        return false;
    if (cmsGetColorSpace(profile) != cmsSigRgbData)
        return true;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    if (!transform)
        return false;
    cmsDeleteTransform(transform);
    return true;
}

// Bytes found usable once are usable again: a batch meets a camera's few
// profiles again and again, and the test transform costs milliseconds.
bool is_usable_profile(const std::vector<unsigned char>& bytes, cmsHPROFILE profile)
{
    static std::mutex mutex;
    static std::vector<std::vector<unsigned char>> known;
    constexpr std::size_t most_known = 8;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const std::vector<unsigned char>& known_bytes : known)
            if (known_bytes == bytes)
                return true;
    }
    const bool usable = is_usable_profile(profile);
    // Only the good verdict is kept: a failing transform has its error
    // line, which the same bytes must bring again.
    if (usable) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (known.size() == most_known)
            known.erase(known.begin());
        known.push_back(bytes);
    }
    return usable;
}

std::int32_t read_big_endian_s32(const unsigned char* bytes)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return static_cast<std::int32_t>(cmsAdjustEndianess32(value));
}

} // namespace

std::vector<unsigned char> profile_block_bytes(const FIICCPROFILE* block)
{
    if (!block || !block->data || block->size == 0)
        return {};
    const auto* first = static_cast<const unsigned char*>(block->data);
    return std::vector<unsigned char>(first, first + block->size);
}

// --- Replacing and reading the profile ------------------------------------------

void image_freeimage::set_icc_profile(FIICCPROFILE* block)
{
    // Copied first: the block may be this bitmap's own, which embedding frees.
    const std::vector<unsigned char> bytes = profile_block_bytes(block);
    if (bytes.empty()) {
        set_icc_profile(nullptr);
        return;
    }
    embed_profile_bytes(bytes);
}

void image_freeimage::set_icc_profile(void* profile)
{
    if (!profile) {
        set_icc_profile(nullptr);
        return;
    }
    // Serialised before the old handle is closed: it may be this very handle.
    embed_profile_bytes(save_profile_to_memory(profile));
}

void image_freeimage::set_icc_profile(std::nullptr_t)
{
    if (bitmap)
        FreeImage_DestroyICCProfile(bitmap);
    close_profile();
}

void image_freeimage::embed_profile_bytes(const std::vector<unsigned char>& bytes)
{
    if (bitmap)
        FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
    close_profile();
    icc_profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    create_transforms_with_srgb();
}

FIICCPROFILE* image_freeimage::get_icc_profile() const
{
    return bitmap ? FreeImage_GetICCProfile(bitmap) : nullptr;
}

std::vector<unsigned char> image_freeimage::icc_profile_bytes() const
{
    return profile_block_bytes(get_icc_profile());
}

void image_freeimage::set_icc_profile_bytes(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty()) {
        set_icc_profile(nullptr);
        return;
    }
    embed_profile_bytes(bytes);
}

// The header illuminant (bytes 68 to 79, big-endian s15.16) of the embedded
// block against Little CMS's D50.
bool image_freeimage::profile_is_d50() const
{
    const FIICCPROFILE* block = get_icc_profile();
    if (!icc_profile || !block || block->size == 0 || !block->data)
        return false;
    if (block->size < 80)
        return false; // no complete header to test
    const auto* header = static_cast<const unsigned char*>(block->data);
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    const double expected[3] = {d50->X, d50->Y, d50->Z};
    for (int i = 0; i < 3; ++i) {
        if (read_big_endian_s32(header + 68 + 4 * i) != cmsDoubleTo15Fixed16(expected[i]))
            return false;
    }
    return true;
}

// --- Transforms -------------------------------------------------------------

void image_freeimage::create_transform(void* from, void* to, unsigned flags)
{
    destroy_transforms();
    if (!from) {
        console_text(std::cerr) << "create_transform"
                                << " from_profile is nullptr. Can't create transform!\n";
        return;
    }
    if (!to) {
        console_text(std::cerr) << "create_transform"
                                << " to_profile is nullptr. Can't create transform!\n";
        return;
    }
    const unsigned bits = bitmap ? FreeImage_GetBPP(bitmap) : 0;
    const cmsUInt32Number format = bits <= 32 ? TYPE_BGRA_8 : TYPE_RGBA_16;
    icc_profile_transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, flags);
    icc_profile_transform_reverse = cmsCreateTransform(to, format, from, format, INTENT_PERCEPTUAL, flags);
    if (!icc_profile_transform)
        console_text(std::cerr) << "create_transform"
                                << " failed to create icc_profile_transform!\n";
    if (!icc_profile_transform_reverse)
        console_text(std::cerr) << "create_transform"
                                << " failed to create icc_profile_transform_reverse!\n";
}

void image_freeimage::create_transform(void* to)
{
    create_transform(icc_profile, to, 0);
}

void image_freeimage::create_dummy_transform()
{
    create_transform(icc_profile, icc_profile, cmsFLAGS_NULLTRANSFORM);
}

void image_freeimage::destroy_transforms()
{
    if (icc_profile_transform)
        cmsDeleteTransform(icc_profile_transform);
    if (icc_profile_transform_reverse)
        cmsDeleteTransform(icc_profile_transform_reverse);
    icc_profile_transform = nullptr;
    icc_profile_transform_reverse = nullptr;
}

void image_freeimage::create_transforms_with_srgb()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    create_transform(icc_profile, srgb, 0);
    cmsCloseProfile(srgb);
}

struct image_freeimage::transforms_in_making {
    struct made_transforms {
        std::vector<unsigned char> profile; // what they were made for, serialised
        cmsHTRANSFORM forward = nullptr;
        cmsHTRANSFORM reverse = nullptr;

        // For transforms nobody takes.
        void discard()
        {
            if (forward)
                cmsDeleteTransform(forward);
            if (reverse)
                cmsDeleteTransform(reverse);
            forward = nullptr;
            reverse = nullptr;
        }
    };
    made_transforms made; // written by the job, read once it has returned
    xo::kept_threads::job job;

    // The job holds this object until it has returned: transforms nobody
    // took are deleted here, by whichever side lets go last, and nobody
    // waits for a job whose transforms are not wanted.
    ~transforms_in_making() { made.discard(); }
};

namespace {

// Transforms made ahead of need report nothing: when they are wanted after
// all and cannot be made, they are made again where that is said.
cmsContext quiet_context()
{
    static const cmsContext context = [] {
        cmsContext made = cmsCreateContext(nullptr, nullptr);
        if (made)
            cmsSetLogErrorHandlerTHR(made, [](cmsContext, cmsUInt32Number, const char*) {});
        return made;
    }();
    return context;
}

} // namespace

std::shared_ptr<image_freeimage::transforms_in_making>
image_freeimage::start_transforms_with_srgb(std::vector<unsigned char> profile)
{
    const cmsContext context = quiet_context();
    if (!context)
        return nullptr;
    auto making = std::make_shared<transforms_in_making>();
    // Made exactly as create_transforms_with_srgb makes them for a 32-bit
    // bitmap, with handles of their own, on a thread kept for such jobs.
    auto make = [context, making, profile = std::move(profile)]() mutable {
        transforms_in_making::made_transforms& result = making->made;
        cmsHPROFILE from = profile.empty() ? cmsCreate_sRGBProfileTHR(context)
                                           : cmsOpenProfileFromMemTHR(context, profile.data(),
                                                                      static_cast<cmsUInt32Number>(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
        if (from && srgb && cmsGetColorSpace(from) == cmsSigRgbData) {
            result.profile = profile.empty() ? save_profile_to_memory(from) : std::move(profile);
            result.forward =
                cmsCreateTransformTHR(context, from, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
            result.reverse =
                cmsCreateTransformTHR(context, srgb, TYPE_BGRA_8, from, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
        }
        if (from)
            cmsCloseProfile(from);
        if (srgb)
            cmsCloseProfile(srgb);
    };
    try {
        making->job = xo::kept_threads::shared().run(std::move(make));
    } catch (const std::system_error&) {
        return nullptr; // no thread for it: they are made when wanted
    }
    return making;
}

void image_freeimage::create_transforms_with_srgb(const std::shared_ptr<transforms_in_making>& made)
{
    if (made && made->job.valid() && bitmap && FreeImage_GetBPP(bitmap) <= 32) {
        made->job.wait();
        transforms_in_making::made_transforms& ready = made->made;
        const std::vector<unsigned char> embedded = icc_profile_bytes();
        const bool same_profile = !embedded.empty() && ready.profile == embedded;
        // A transform that could not be made is made again below, which
        // says so.
        if (same_profile && ready.forward && ready.reverse) {
            destroy_transforms();
            icc_profile_transform = std::exchange(ready.forward, nullptr);
            icc_profile_transform_reverse = std::exchange(ready.reverse, nullptr);
            return;
        }
        ready.discard();
    }
    create_transforms_with_srgb();
}

// --- Loading's profile choice and the non-D50 conversion -----------------------

std::vector<unsigned char> image_freeimage::choose_profile_at_load(const std::string& source,
                                                                   const xo::exif_tag_map& tags)
{
    std::vector<unsigned char> bytes = icc_profile_bytes();
    if (!bytes.empty()) {
        close_profile();
        icc_profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
        if (is_usable_profile(bytes, icc_profile)) {
            console_text(std::cout) << source << " has embedded ICC profile. Description: "
                                    << escape_control_characters(get_profile_description(icc_profile).toStdString())
                                    << '\n';
            return bytes;
        }
        // The pixels are taken as sRGB, so sRGB is what the image carries
        // from here on (and what its output embeds), not the broken block.
        console_text(std::cout) << source << " has an embedded ICC profile that cannot be read. Assuming sRGB\n";
        close_profile();
        icc_profile = cmsCreate_sRGBProfile();
        return save_profile_to_memory(icc_profile);
    }

    cmsHPROFILE chosen = profile_from_exif(tags, source + " has no embedded ICC profile. Trying EXIF... ");
    close_profile();
    icc_profile = chosen;
    XO_ASSERT(icc_profile);
    return save_profile_to_memory(icc_profile);
}

void image_freeimage::convert_non_d50_profile()
{
    if (ignore_non_d50_profile || !icc_profile || profile_is_d50())
        return;
    if (!has_transformable_pixels(bitmap)) {
        console_text(std::cerr) << "Profile does NOT have a D50 illuminant. Images of type "
                                << FreeImage_GetImageType(bitmap) << " with " << FreeImage_GetBPP(bitmap)
                                << " bits per pixel cannot be converted; the profile is kept.\n";
        return;
    }
    cmsHPROFILE target = non_d50_target_profile("Profile does NOT have a D50 illuminant. ");
    create_transform(icc_profile, target, 0);
    if (!icc_profile_transform) {
        // Pixels and profile stay together unconverted rather than mislabelled.
        cmsCloseProfile(target);
        create_transforms_with_srgb();
        return;
    }
    const cmsUInt32Number pitch = FreeImage_GetPitch(bitmap);
    const cmsUInt32Number planes = static_cast<cmsUInt32Number>(number_of_bitplanes());
    cmsDoTransformLineStride(icc_profile_transform, data_ptr(), data_ptr(), static_cast<cmsUInt32Number>(width()),
                             static_cast<cmsUInt32Number>(height()), pitch, pitch, planes, planes);
    close_profile();
    icc_profile = target;
    const std::vector<unsigned char> bytes = save_profile_to_memory(icc_profile);
    FreeImage_DestroyICCProfile(bitmap);
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
    // The image keeps transforms between its (new) profile and sRGB.
    create_transforms_with_srgb();
}

// --- Free helpers -------------------------------------------------------------------

cmsHPROFILE load_adobe_rgb_profile()
{
    const QByteArray bytes = read_adobe_rgb_resource();
    if (bytes.isEmpty()) {
        console_text(std::cout) << "Couldn't load embedded AdobeRGB profile!\n";
        return nullptr;
    }
    return open_profile(bytes);
}

std::vector<unsigned char> save_profile_to_memory(void* profile)
{
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return {};
    std::vector<unsigned char> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

// The text lives on the heap with a cap, whatever size the profile claims.
QString get_profile_info(void* profile, cmsInfoType info)
{
    if (!profile)
        return {};
    constexpr cmsUInt32Number max_bytes = 64 * 1024;
    const cmsUInt32Number needed = cmsGetProfileInfo(profile, info, "en", "US", nullptr, 0);
    if (needed == 0)
        return {};
    const cmsUInt32Number bytes = std::min(needed, max_bytes);
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (cmsGetProfileInfo(profile, info, "en", "US", text.data(), bytes) == 0)
        return {};
    const auto end = std::find(text.begin(), text.end(), L'\0');
    return QString::fromWCharArray(text.data(), static_cast<int>(end - text.begin()));
}

QString get_profile_description(void* profile)
{
    return get_profile_info(profile, cmsInfoDescription);
}

QString get_profile_manufacturer(void* profile)
{
    return get_profile_info(profile, cmsInfoManufacturer);
}

QString get_profile_model(void* profile)
{
    return get_profile_info(profile, cmsInfoModel);
}

QString get_profile_copyright(void* profile)
{
    return get_profile_info(profile, cmsInfoCopyright);
}

unsigned cmsAdjustEndianess32(unsigned value)
{
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

double cms15Fixed16toDouble(int value)
{
    const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    const double result = static_cast<double>(magnitude >> 16) + static_cast<double>(magnitude & 0xFFFFu) / 65536.0;
    return value < 0 ? -result : result;
}

int cmsDoubleTo15Fixed16(double value)
{
    return static_cast<int>(std::floor(value * 65536.0 + 0.5));
}

} // namespace xo
