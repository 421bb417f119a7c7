# Writes the build's identity header, read by every version resource: the
# versions, the copyright, and the commit the sources are at. Run at build
# time (target kelmora_build_identity), so that the commit is the one built,
# not the one configured; the header is rewritten only when it changes.
#   cmake -DSOURCE_DIR=... -DOUTPUT=header -DFILE_VERSION=1.0.1.1
#         -DPRODUCT_VERSION=1.0.1 -DCOPYRIGHT=... -P write-identity.cmake
# The commit: "unknown" where SOURCE_DIR is not the top of a git checkout (an
# unpacked source archive, also one inside another checkout) or git is
# missing; with "-modified" after it where a tracked file differs from it.
cmake_minimum_required(VERSION 3.25)

set(commit unknown)
find_program(git NAMES git)
if(git)
  execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-parse --show-toplevel HEAD
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" out "${out}")
  list(LENGTH out fields)
  if(status EQUAL 0 AND fields EQUAL 2)
    list(GET out 0 top)
    list(GET out 1 head)
    file(REAL_PATH ${SOURCE_DIR} source)
    file(REAL_PATH ${top} top)
    if(top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
      set(commit ${head})
      # No optional locks: a build never writes to the checkout's index.
      execute_process(COMMAND ${git} --no-optional-locks -C ${SOURCE_DIR}
                              status --porcelain --untracked-files=no
        RESULT_VARIABLE status OUTPUT_VARIABLE changes ERROR_QUIET)
      if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
        string(APPEND commit "-modified")
      endif()
    endif()
  endif()
endif()

string(REPLACE "." "," file_numbers ${FILE_VERSION})
string(REPLACE "." "," product_numbers ${PRODUCT_VERSION}.0)
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT [[
// Made by cmake/write-identity.cmake when the build runs: do not edit.
#pragma once
#define KELMORA_FILE_VERSION_NUMBERS @file_numbers@
#define KELMORA_FILE_VERSION_TEXT "@FILE_VERSION@"
#define KELMORA_PRODUCT_VERSION_NUMBERS @product_numbers@
#define KELMORA_PRODUCT_VERSION_TEXT "@PRODUCT_VERSION@"
#define KELMORA_LEGAL_COPYRIGHT "@COPYRIGHT@"
#define KELMORA_COMMIT "@commit@"
#define KELMORA_COMMENTS "commit @commit@"
]] @ONLY)
