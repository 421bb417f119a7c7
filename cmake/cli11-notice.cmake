# The terms of CLI11, which kelmora-send carries, for the third-party
# notices of the Windows zip and of the Linux archive alike, as the parser's
# own header and the build machine's package state them:
#   KELMORA_CLI11_VERSION    its version
#   KELMORA_CLI11_COPYRIGHT  the header's copyright lines
#   KELMORA_CLI11_LICENSE    the licence's name and full text
# (KELMORA_CLI11_INCLUDE: tools/CMakeLists.txt.)
file(STRINGS ${KELMORA_CLI11_INCLUDE}/CLI/Version.hpp kelmora_cli11_lines)
set(KELMORA_CLI11_COPYRIGHT "")
foreach(line IN LISTS kelmora_cli11_lines)
  if(line MATCHES "^#define CLI11_VERSION \"([^\"]+)\"")
    set(KELMORA_CLI11_VERSION ${CMAKE_MATCH_1})
  elseif(NOT line MATCHES "SPDX|^//$|CLI11:" AND line MATCHES "^// (.*)$")
    string(APPEND KELMORA_CLI11_COPYRIGHT "${CMAKE_MATCH_1}\n")
  endif()
endforeach()
set(kelmora_cli11_notice /usr/share/doc/libcli11-dev/copyright)
file(READ ${kelmora_cli11_notice} kelmora_cli11_terms)
# The last paragraph: "License: BSD-3-clause" and its text, each line
# indented by one space, "." for an empty one.
if(NOT KELMORA_CLI11_VERSION OR NOT kelmora_cli11_terms MATCHES "\n(License: [^\n]+\n( [^\n]*\n?)+)$")
  message(FATAL_ERROR "cannot read CLI11's version or terms from ${KELMORA_CLI11_INCLUDE} "
                      "and ${kelmora_cli11_notice}")
endif()
string(REGEX REPLACE "\n \.\n" "\n\n" kelmora_cli11_terms "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n " "\n" kelmora_cli11_terms "${kelmora_cli11_terms}")
string(REGEX REPLACE " +\n" "\n" kelmora_cli11_terms "${kelmora_cli11_terms}")
string(REGEX REPLACE "[ \n]+$" "" KELMORA_CLI11_LICENSE "${kelmora_cli11_terms}")
string(REGEX REPLACE "\n$" "" KELMORA_CLI11_COPYRIGHT "${KELMORA_CLI11_COPYRIGHT}")
