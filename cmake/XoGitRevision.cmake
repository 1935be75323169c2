# Writes the short commit of the source folder as a C++ header:
#
#   cmake -DSOURCE_DIR=<folder> -DOUTPUT=<header> -P XoGitRevision.cmake
#
# The build runs this every time; the header is rewritten only when the
# commit changed, so only what includes it is compiled again. A source folder
# that is not the top of a git checkout (an exported tarball, even one
# unpacked inside another checkout) or a machine without git gives "unknown".

cmake_minimum_required(VERSION 3.25)

set(revision "unknown")
find_program(XO_GIT git)
if(XO_GIT)
  execute_process(COMMAND ${XO_GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE top_result
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top_result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND ${XO_GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
        OUTPUT_VARIABLE commit RESULT_VARIABLE commit_result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(commit_result EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
        set(revision "${commit}")
      endif()
    endif()
  endif()
endif()

set(content "// Written at build time from git (cmake/XoGitRevision.cmake).\n#define XO_GIT_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
