# The version resources of the built images name the commit the sources
# are at now: read when the build ran, not when it was configured.
#   cmake -DSOURCE_DIR=... -DSTRINGS=strings -DIMAGES=a;b -P resources_name_the_commit.cmake
cmake_minimum_required(VERSION 3.25)
set(expected "commit unknown")
find_program(git NAMES git)
if(git)
  execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-parse --show-toplevel
    RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    file(REAL_PATH ${SOURCE_DIR} source)
    file(REAL_PATH ${top} top)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-parse HEAD
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(expected "commit ${head}")
  endif()
endif()
foreach(image IN LISTS IMAGES)
  # UTF-16 strings, as a version resource holds them.
  execute_process(COMMAND ${STRINGS} -e l ${image} OUTPUT_VARIABLE texts RESULT_VARIABLE status)
  string(REGEX MATCH "\ncommit [^\n]*" comment "\n${texts}")
  string(STRIP "${comment}" comment)
  if(NOT comment MATCHES "^${expected}(-modified)?$")
    message(FATAL_ERROR "${image}: the resource says '${comment}', the sources are at '${expected}'")
  endif()
endforeach()
message(STATUS "every resource names ${expected}")
