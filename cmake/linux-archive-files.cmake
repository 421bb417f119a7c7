# The Linux archive's documents, installed by its own POSIX tree
# (KELMORA_LINUX_ARCHIVE, see cmake/linux-archive.cmake) as the component
# archive_docs.
# README.txt: packaging/linux/README.in.txt with the shared fragments, the
# version, the log folder and the library floors filled in.
set(kelmora_archive_files ${CMAKE_BINARY_DIR}/archive-files)
file(GLOB kelmora_archive_readme_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/shared/*)
add_custom_command(OUTPUT ${kelmora_archive_files}/README.txt
  COMMAND ${CMAKE_COMMAND} -DGENERATE=$<TARGET_FILE:kelmora_generate>
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${kelmora_archive_files}/README.txt
    -DTEMPLATE=packaging/linux/README.in.txt -DNEWLINE=LF
    -DPROJECT_VERSION=${PROJECT_VERSION} -DKELMORA_LOG_DIR=${KELMORA_LOG_DIR}
    -DKELMORA_LINUX_GLIBC_FLOOR=${KELMORA_LINUX_GLIBC_FLOOR}
    -DKELMORA_LINUX_GLIBCXX_FLOOR=${KELMORA_LINUX_GLIBCXX_FLOOR}
    -P ${PROJECT_SOURCE_DIR}/docs/generate/readme-txt.cmake
  DEPENDS kelmora_generate ${PROJECT_SOURCE_DIR}/docs/generate/generate.cpp
    ${PROJECT_SOURCE_DIR}/docs/generate/readme-txt.cmake
    ${PROJECT_SOURCE_DIR}/packaging/linux/README.in.txt ${kelmora_archive_readme_sources}
  COMMENT "Rendering README.txt for the Linux archive"
  VERBATIM)
add_custom_target(kelmora_archive_readme ALL DEPENDS ${kelmora_archive_files}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${kelmora_archive_files}/CHANGELOG.txt COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${kelmora_archive_files}/LICENSE.txt COPYONLY)
# THIRD-PARTY.txt: the terms of CLI11, which kelmora-send carries, as the
# parser's own header and the build machine's package state them.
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
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/THIRD-PARTY.in.txt
  ${kelmora_archive_files}/THIRD-PARTY.txt @ONLY)
install(FILES ${kelmora_archive_files}/README.txt ${kelmora_archive_files}/CHANGELOG.txt
              ${kelmora_archive_files}/LICENSE.txt ${kelmora_archive_files}/THIRD-PARTY.txt
  DESTINATION . COMPONENT archive_docs EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings
  DESTINATION . COMPONENT archive_docs EXCLUDE_FROM_ALL)
