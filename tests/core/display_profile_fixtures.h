#pragma once

#include <QByteArray>
#include <QString>

#include <lcms2.h>

#include <vector>

namespace display_test {

// The bytes of an sRGB-like ICC profile carrying the given description and
// copyright texts, so a test can tell which display's profile it got.
inline QByteArray profile_bytes(const char* description, const char* copyright = "No copyright, use freely")
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    const auto set_text = [profile](cmsTagSignature tag, const char* text) {
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", text);
        cmsWriteTag(profile, tag, mlu);
        cmsMLUfree(mlu);
    };
    set_text(cmsSigProfileDescriptionTag, description);
    set_text(cmsSigCopyrightTag, copyright);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(static_cast<int>(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Bytes Little CMS cannot open as a profile.
inline QByteArray not_a_profile()
{
    return QByteArray(512, 'x');
}

} // namespace display_test
