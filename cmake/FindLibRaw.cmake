# Finds LibRaw in the flavour FreeImage itself links (libraw, not the
# libraw_r build): both end up in one process and must be the same library.
# Gives LibRaw_FOUND and the imported target LibRaw::LibRaw; sources include
# <libraw/libraw.h>.

find_path(LibRaw_INCLUDE_DIR NAMES libraw/libraw.h)
find_library(LibRaw_LIBRARY NAMES raw)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibRaw REQUIRED_VARS LibRaw_LIBRARY LibRaw_INCLUDE_DIR)

if(LibRaw_FOUND AND NOT TARGET LibRaw::LibRaw)
  add_library(LibRaw::LibRaw UNKNOWN IMPORTED)
  set_target_properties(LibRaw::LibRaw PROPERTIES
    IMPORTED_LOCATION "${LibRaw_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LibRaw_INCLUDE_DIR}")
endif()

mark_as_advanced(LibRaw_INCLUDE_DIR LibRaw_LIBRARY)
