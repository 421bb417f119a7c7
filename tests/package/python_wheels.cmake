# The package's Python wheels, made by the package step beside the zip in
# DIST: their files, RECORD and metadata, pip's install of each for its
# platform, and where the binding finds the library (python_wheels.py).
# Then kelmora-send doctor of the zip, under Wine in a fresh 64-bit prefix,
# on each installed Windows wheel's package folder with a stand-in
# python.exe of the wheel's bitness as the host: the simulated VEDorur.dll
# in the package folder, then beside python.exe, is the one loaded; and on
# python.exe's folder, with the wheel in its Lib\site-packages, which doctor
# finds itself.
#
#   cmake -DDIST=... -DLINUX_ARCHIVE=name.tar.gz -DWORK=... -DSOURCE_DIR=... -DBUILD_DIR=... -DPYTHON=...
#         -DVERSION=... -DFILE_VERSION=... -DC_COMPILER=... -DC_COMPILER64=...
#         [-DCOVERAGE=ON] -P python_wheels.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(wineprefix ${WORK}/wineprefix)
kelmora_wine_prefix(${wineprefix})
kelmora_fresh_folder(${WORK})

set(zip ${DIST}/kelmora_vedorur-${VERSION}-win32.zip)
# A coverage build's programs and DLLs name their counters' files, in the
# build tree; the package's own build has none.
set(counters_in_images "")
if(COVERAGE)
  set(counters_in_images --counters-in-images)
endif()
set(checks ${WORK}/checks)
kelmora_run(OUTPUT out COMMAND ${PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/python_wheels.py
  --dist ${DIST} --zip ${zip} --linux-archive ${DIST}/${LINUX_ARCHIVE}
  --work ${checks} --source-dir ${SOURCE_DIR}
  --version ${VERSION} --file-version ${FILE_VERSION}
  --build-path ${BUILD_DIR} --build-path ${SOURCE_DIR} ${counters_in_images})
message(STATUS "${out}")

# doctor with the installed package folder as --library-folder.
set(unpacked ${WORK}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
kelmora_run(WORKING_DIRECTORY ${unpacked} COMMAND ${CMAKE_COMMAND} -E tar xf ${zip})
set(tools ${unpacked}/kelmora_vedorur-${VERSION}-win32/tools)
file(WRITE ${WORK}/python.c "int main(void) { return 0; }\n")
file(MAKE_DIRECTORY ${WORK}/python32 ${WORK}/python64)
kelmora_run(COMMAND ${C_COMPILER} -o ${WORK}/python32/python.exe ${WORK}/python.c)
kelmora_run(COMMAND ${C_COMPILER64} -o ${WORK}/python64/python.exe ${WORK}/python.c)
kelmora_boot_wine_prefix(${wineprefix})

# tag|bits|where VEDorur.dll is|the line of the search that loads it
set(cases
  "win32|32|package|3 library folder: [^\n]*kelmora_vedorur.VEDorur.dll: loads. the library uses this one"
  "win32|32|python|2 executable folder: [^\n]*python32.VEDorur.dll: loads. the library uses this one"
  "win_amd64|64|package|3 library folder: [^\n]*kelmora_vedorur.VEDorur.dll: loads. the helper uses this one"
  "win_amd64|64|python|2 executable folder: [^\n]*python64.VEDorur.dll: loads. the helper uses this one")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 tag)
  list(GET case 1 bits)
  list(GET case 2 place)
  list(GET case 3 search)
  set(package ${checks}/installed-${tag}/kelmora_vedorur)
  set(python ${WORK}/python${bits})
  file(REMOVE ${package}/VEDorur.dll ${python}/VEDorur.dll)
  if(place STREQUAL "package")
    file(COPY ${tools}/VEDorur.dll DESTINATION ${package})
  else()
    file(COPY ${tools}/VEDorur.dll DESTINATION ${python})
  endif()
  kelmora_run(WORKING_DIRECTORY ${WORK} OUTPUT out
    COMMAND wine ${tools}/kelmora-send.exe doctor --library-folder ${package}
            --host-exe ${python}/python.exe)
  set(host "host program: [^\n]*python${bits}.python.exe: PE32[^\n]*, a ${bits}-bit program. it loads the ${bits}-bit DLL in [^\n]*installed-${tag}.kelmora_vedorur.")
  foreach(expected IN ITEMS "${host}" "\n  ok      ${search}\n")
    if(NOT out MATCHES "${expected}")
      message(FATAL_ERROR "doctor on the ${tag} wheel with VEDorur.dll in the ${place} folder: "
                          "no match for\n${expected}\nin:\n${out}")
    endif()
  endforeach()
endforeach()
# doctor with python.exe's folder as --host-folder, the wheel installed in
# its Lib\site-packages, as in an installed Python: doctor finds the
# package folder itself, and the DLL there is the one the process loads.
foreach(case "win32|32" "win_amd64|64")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 tag)
  list(GET case 1 bits)
  set(home ${WORK}/home${bits})
  set(package ${home}/Lib/site-packages/kelmora_vedorur)
  file(MAKE_DIRECTORY ${home}/Lib/site-packages)
  file(COPY ${checks}/installed-${tag}/kelmora_vedorur DESTINATION ${home}/Lib/site-packages)
  file(COPY ${WORK}/python${bits}/python.exe DESTINATION ${home})
  file(REMOVE ${package}/VEDorur.dll ${home}/VEDorur.dll)
  file(COPY ${tools}/VEDorur.dll DESTINATION ${package})
  kelmora_run(WORKING_DIRECTORY ${WORK} OUTPUT out
    COMMAND wine ${tools}/kelmora-send.exe doctor --host-folder ${home})
  if(bits STREQUAL "64")
    set(user helper)
  else()
    set(user library)
  endif()
  foreach(expected IN ITEMS
      "layout: the package folder of a Python wheel .Lib.site-packages.kelmora_vedorur.."
      "it loads the ${bits}-bit DLL in Lib.site-packages.kelmora_vedorur. "
      "\n  ok      3 library folder: [^\n]*site-packages.kelmora_vedorur.VEDorur.dll: loads. the ${user} uses this one\n")
    if(NOT out MATCHES "${expected}")
      message(FATAL_ERROR "doctor --host-folder on the ${tag} wheel installed for python.exe: "
                          "no match for\n${expected}\nin:\n${out}")
    endif()
  endforeach()
endforeach()
# The prefix, over a gigabyte, is kept only where a case failed.
execute_process(COMMAND wineserver -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND wineserver -w INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE ${wineprefix})
