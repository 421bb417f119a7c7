# The version resources of the built images name the commit the sources
# are at now: read when the build ran, not when it was configured.
#   cmake -DSOURCE_DIR=... -DSTRINGS=strings -DIMAGES=a;b -P resources_name_the_commit.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/expected_commit.cmake)
kelmora_expected_commit(commit ${SOURCE_DIR})
set(expected "commit ${commit}")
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
