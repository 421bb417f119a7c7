# THIRD-PARTY.txt of the Windows zip against the linker's maps: every
# program and DLL of the zip has an entry, which names each part its map
# shows (by section, title and what brought it) and no other, each
# section with its terms; the file names no path of the build machine.
# Then a program linked by GNU ld: its parts are found too, and with an
# import library the table of parts does not know, the package step's
# script fails and names it.
#
#   cmake -DDIST=folder-of-the-zip -DVERSION=... -DIMAGES=shipped-images.cmake
#         -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK=... -DC_COMPILER=mingw-gcc
#         -P third_party.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${SOURCE_DIR}/cmake/third-party.cmake)
set(table ${SOURCE_DIR}/packaging/windows/third-party-parts.txt)
set(template ${SOURCE_DIR}/packaging/windows/THIRD-PARTY.in.txt)
include(${IMAGES})

kelmora_fresh_folder(${WORK})
set(name kelmora_vedorur-${VERSION}-win32)
kelmora_run(WORKING_DIRECTORY ${WORK} COMMAND ${CMAKE_COMMAND} -E tar xf ${DIST}/${name}.zip)
set(root ${WORK}/${name})
file(READ ${root}/THIRD-PARTY.txt notices)
string(REPLACE "\r\n" "\n" notices "${notices}")
file(WRITE ${WORK}/notices.txt "${notices}")

# The programs and DLLs of the zip are those with a map.
file(GLOB_RECURSE shipped LIST_DIRECTORIES false RELATIVE ${root} ${root}/*.dll ${root}/*.exe)
list(SORT shipped)
set(mapped "")
foreach(pair IN LISTS kelmora_shipped_images)
  string(REGEX REPLACE "=.*" "" file "${pair}")
  list(APPEND mapped ${file})
endforeach()
list(SORT mapped)
if(NOT shipped STREQUAL mapped)
  message(FATAL_ERROR "the zip's programs and DLLs are ${shipped}; the maps are of ${mapped}")
endif()

foreach(path "${SOURCE_DIR}" "${BUILD_DIR}" "${WORK}" "/usr/" "/tmp/" "/home/" "/root/")
  string(FIND "${notices}" "${path}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "THIRD-PARTY.txt names ${path}, a path of the build machine")
  endif()
endforeach()

# Each section holds its terms: the text between its heading and the next.
kelmora_third_party_sections(${WORK}/notices.txt titles)
set(sections "")
foreach(item IN LISTS titles)
  string(REGEX REPLACE "\\|.*" "" section "${item}")
  list(APPEND sections ${section})
  string(REGEX REPLACE "^[0-9]+\\|" "" title "${item}")
  string(REGEX MATCH "\n${section}\\. [^\n]*\n-+\n(.*)" body "${notices}")
  string(REGEX REPLACE "\n[0-9]+\\. [^\n]*\n---+\n.*" "" body "${CMAKE_MATCH_1}")
  if(NOT body MATCHES "[Ll]icen|[Pp]ermission|[Cc]opyright|[Pp]ublic [Dd]omain")
    message(FATAL_ERROR "section ${section} (${title}) of THIRD-PARTY.txt holds no terms:\n${body}")
  endif()
endforeach()

# The list: an entry is a line of file names, then its parts, indented.
string(REGEX MATCH "which part[^\n]*\n[^\n]*\n[^\n]*\n\n(.*)\n\nThe notices are" list "${notices}")
set(list "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n      " " " list "${list}")
string(REGEX REPLACE "   +" " " list "${list}")
string(REPLACE "\n" ";" entries "${list}")
foreach(pair IN LISTS kelmora_shipped_images)
  string(REGEX REPLACE "=.*" "" file "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" map "${pair}")
  set(entry "")
  foreach(candidate IN LISTS entries)
    if(candidate MATCHES "^  ([^ ]+(, [^ ]+)*) [0-9]+\\. ")
      string(REPLACE ", " ";" files "${CMAKE_MATCH_1}")
      if(file IN_LIST files)
        set(entry "${candidate}")
      endif()
    endif()
  endforeach()
  if(entry STREQUAL "")
    message(FATAL_ERROR "THIRD-PARTY.txt does not list ${file}:\n${list}")
  endif()
  kelmora_link_inputs(${map} "${kelmora_own_extensions}" inputs symbols)
  kelmora_third_party_parts(${table} "${inputs}" "${symbols}" parts unknown)
  if(unknown)
    message(FATAL_ERROR "${file} holds inputs the table does not know: ${unknown}")
  endif()
  set(expected "")
  foreach(part IN LISTS parts)
    if(NOT part MATCHES "^([0-9]+)\\|(.*)$")
      message(FATAL_ERROR "not a part: ${part}")
    endif()
    set(section ${CMAKE_MATCH_1})
    set(shown "${CMAKE_MATCH_2}")
    list(APPEND expected ${section})
    if(NOT section IN_LIST sections)
      message(FATAL_ERROR "${file} holds part ${shown} of section ${section}, "
                          "which THIRD-PARTY.txt lacks")
    endif()
    foreach(item IN LISTS titles)
      if(item MATCHES "^${section}\\|(.*)$")
        set(title "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    string(FIND "${entry}" " ${section}. ${title}: " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "THIRD-PARTY.txt does not list ${section}. ${title} for ${file}:\n"
                          "${entry}")
    endif()
    string(LENGTH " ${section}. ${title}: " skip)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${entry}" ${at} -1 named)
    string(REGEX REPLACE " [0-9]+\\. .*" "" named "${named}")
    string(REPLACE ", and " ", " named "${named}")
    string(REPLACE ", " ";" named "${named}")
    if(shown STREQUAL "headers")
      set(shown "code of its headers in this file's own objects")
    endif()
    # A member may stand under its archive, named whole.
    string(REGEX REPLACE "\\(.*" "" archive "${shown}")
    if(NOT shown IN_LIST named AND NOT archive IN_LIST named)
      message(FATAL_ERROR "THIRD-PARTY.txt does not name ${shown} under ${section}. ${title} "
                          "for ${file}:\n${entry}")
    endif()
  endforeach()
  # And no part its map does not show.
  list(REMOVE_DUPLICATES expected)
  string(REGEX MATCHALL " [0-9]+\\. " listed "${entry}")
  list(TRANSFORM listed STRIP)
  list(TRANSFORM listed REPLACE "\\.$" "")
  if(NOT listed STREQUAL expected)
    message(FATAL_ERROR "THIRD-PARTY.txt lists sections ${listed} for ${file}, its map ${expected}")
  endif()
endforeach()

# ---- a link by GNU ld ------------------------------------------------------------

# Objects named as this build names its own, so that the probe's code is
# the project's and the rest the toolchain's.
set(probe ${CMAKE_CURRENT_LIST_DIR}/third_party/probe.c)
foreach(variant plain winsock)
  set(flags "")
  set(libraries "")
  if(variant STREQUAL "winsock")
    set(flags -DWITH_WINSOCK)
    set(libraries -lws2_32)
  endif()
  kelmora_run(COMMAND ${C_COMPILER} ${flags} -c ${probe} -o ${WORK}/${variant}.c.obj)
  kelmora_run(COMMAND ${C_COMPILER} ${WORK}/${variant}.c.obj -static -o ${WORK}/${variant}.exe
                      -Wl,-Map=${WORK}/${variant}.origin.map ${libraries})
  file(WRITE ${WORK}/${variant}-images.cmake
    "set(kelmora_shipped_images \"probe.exe=${WORK}/${variant}.origin.map\")\n"
    "set(kelmora_own_extensions \"${kelmora_own_extensions}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIMAGES=${WORK}/${variant}-images.cmake
      -DTABLE=${table} -DTEMPLATE=${template} -DOUT=${WORK}/${variant}-THIRD-PARTY.txt
      -DKELMORA_CLI11_INCLUDE=${CLI11_INCLUDE}
      -P ${SOURCE_DIR}/cmake/third-party.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${variant}_status "${status}")
  set(${variant}_err "${err}")
endforeach()
if(NOT plain_status STREQUAL "0")
  message(FATAL_ERROR "THIRD-PARTY.txt of a program linked by GNU ld failed:\n${plain_err}")
endif()
file(READ ${WORK}/plain-THIRD-PARTY.txt probe_notices)
string(REPLACE "\r\n" "\n" probe_notices "${probe_notices}")
foreach(part "crt2.o, libmingw32.a" "crtbegin.o, crtend.o, libgcc.a"
             "libmingwex.a(mingw_pformat.o)" "libkernel32.a, libmsvcrt.a")
  string(FIND "${probe_notices}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the list of the GNU ld probe does not name ${part}:\n${probe_notices}")
  endif()
endforeach()
if(winsock_status STREQUAL "0" OR NOT winsock_err MATCHES "probe\\.exe: libws2_32\\.a\\(")
  message(FATAL_ERROR "an import library the table does not know was not reported "
                      "(${winsock_status}):\n${winsock_err}")
endif()
message(STATUS "THIRD-PARTY.txt covers ${mapped}")
