/*
 * Both functions pass straight through to exiftool's stored last failure; forgetting it stores an
 * empty QString.
 */
#include "xo/image_tags_problem.h"

#include "xo/exiftool.h"

namespace xo {

QString last_tags_problem()
{
    return exiftool::last_failure();
}

void forget_tags_problem()
{
    exiftool::set_last_failure(QString());
}

} // namespace xo
