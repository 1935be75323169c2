/*
 * Each text getter passes the profile to get_profile_info together with the Little CMS info field
 * it names, and returns that text; the profile is neither opened nor closed here.
 */
#include "xo/monitor_profile_helper.h"

#include "xo/image_freeimage.h"

namespace xo {

QString monitor_profile_helper::get_profile_description(void* profile)
{
    return get_profile_info(profile, cmsInfoDescription);
}

QString monitor_profile_helper::get_profile_manufacturer(void* profile)
{
    return get_profile_info(profile, cmsInfoManufacturer);
}

QString monitor_profile_helper::get_profile_model(void* profile)
{
    return get_profile_info(profile, cmsInfoModel);
}

QString monitor_profile_helper::get_profile_copyright(void* profile)
{
    return get_profile_info(profile, cmsInfoCopyright);
}

} // namespace xo
