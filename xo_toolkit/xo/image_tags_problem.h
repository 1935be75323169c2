#pragma once

#include <QString>

namespace xo {

// Why the tags of the last load or save on this thread were not read or
// written: ExifTool gave no answer (too slow, out of memory, an answer
// beyond its limit) or reported that the write failed, in a few words;
// empty when it answered. ExifTool missing and a refused request are said
// on their own and leave it empty.
QString last_tags_problem();
// Forgets it, before a load or save whose problem is read afterwards.
void forget_tags_problem();

} // namespace xo
