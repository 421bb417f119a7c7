# Makes the Windows zip with CPack, unpacks it into a fresh folder, checks
# its files, and runs the unpacked kelmora-send.exe under Wine, in a fresh
# Wine prefix, to write a record to the simulated dongle.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DCPACK=... -DCONFIG=... -DVERSION=...
#         -DCHECK_LIBRARY=check-library.sh -DOBJDUMP=...
#         [-DPDB=ON -DCHECK_PDB=check-pdb.sh -DREADOBJ=... -DPDBUTIL=...
#          -DBUILT_DLL=the DLL in the build tree]
#         -P windows_zip.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(wineprefix ${WORK}/wineprefix)
set(ENV{WINEPREFIX} ${wineprefix})
set(ENV{WINEDEBUG} -all)
# No prompts to install .NET or a web engine into the fresh prefix.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
if(EXISTS ${wineprefix})
  # A server left from an earlier run of this test.
  execute_process(COMMAND wineserver -k
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
endif()
kelmora_fresh_folder(${WORK})

kelmora_run(COMMAND ${CPACK} -G ZIP -C "${CONFIG}" -B ${WORK}/dist
                    --config ${BUILD_DIR}/CPackConfig.cmake)
set(name kelmora_vedorur-${VERSION}-win32)
set(zip ${WORK}/dist/${name}.zip)
if(NOT EXISTS ${zip})
  file(GLOB made ${WORK}/dist/*)
  message(FATAL_ERROR "no ${name}.zip; CPack made: ${made}")
endif()

set(unpacked ${WORK}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
kelmora_run(WORKING_DIRECTORY ${unpacked} COMMAND ${CMAKE_COMMAND} -E tar xf ${zip})
set(root ${unpacked}/${name})
kelmora_library_files(expected PLATFORM windows CONFIG "${CONFIG}"
  BINDIR bin LIBDIR lib INCLUDEDIR include PDB "${PDB}")
list(TRANSFORM expected PREPEND ${name}/)
kelmora_expect_files(${unpacked} ${expected}
  ${name}/README.txt
  ${name}/CHANGELOG.txt
  ${name}/tools/kelmora-send.exe
  ${name}/tools/VEDorur.dll
  ${name}/tools/kelmora_vedorur.dll)

# The shipped DLL is stripped: it must still show the same exports, imports
# and flags.
kelmora_run(COMMAND sh ${CHECK_LIBRARY} windows ${root}/bin/kelmora_vedorur.dll ${OBJDUMP})
if(PDB)
  # The shipped PDB is the one the shipped DLL names, and the shipped DLL
  # (not stripped) the one the suite tests.
  kelmora_run(COMMAND sh ${CHECK_PDB} ${root}/bin/kelmora_vedorur.dll ${root}/bin/kelmora_vedorur.pdb
                      ${READOBJ} ${PDBUTIL})
  file(SHA256 ${root}/bin/kelmora_vedorur.dll shipped)
  file(SHA256 ${BUILT_DLL} tested)
  if(NOT shipped STREQUAL tested)
    message(FATAL_ERROR "bin/kelmora_vedorur.dll in the zip is not ${BUILT_DLL}")
  endif()
endif()
file(SHA256 ${root}/bin/kelmora_vedorur.dll shipped)
file(SHA256 ${root}/tools/kelmora_vedorur.dll beside_tools)
if(NOT shipped STREQUAL beside_tools)
  message(FATAL_ERROR "tools/kelmora_vedorur.dll differs from bin/kelmora_vedorur.dll")
endif()
foreach(text README.txt CHANGELOG.txt)
  # Read as bytes: a plain read drops the CRs.
  file(READ ${root}/${text} hex HEX)
  string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
  string(REPLACE " 0d 0a" "" rest "${bytes}")
  if(NOT bytes MATCHES " 0d 0a" OR rest MATCHES " 0[ad]")
    message(FATAL_ERROR "${text} does not end its lines with CR LF")
  endif()
endforeach()

# A fresh prefix, booted apart from the output that is read below: the
# server and the services it starts stay behind for a while, and would
# hold that output open.
file(MAKE_DIRECTORY ${wineprefix})
execute_process(COMMAND wineserver -p20
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND wine wineboot
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null RESULT_VARIABLE booted)
if(NOT booted STREQUAL "0")
  message(FATAL_ERROR "wineboot failed (${booted}) in ${wineprefix}")
endif()

set(run_dir ${WORK}/run)
file(MAKE_DIRECTORY ${run_dir})
kelmora_send_to_simulator(${run_dir} wine ${root}/tools/kelmora-send.exe)
# A successful write logs nothing.
if(EXISTS ${wineprefix}/drive_c/kelmora_metalog/log.txt)
  file(READ ${wineprefix}/drive_c/kelmora_metalog/log.txt log)
  message(FATAL_ERROR "the library logged a failure:\n${log}")
endif()

execute_process(COMMAND wineserver -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
