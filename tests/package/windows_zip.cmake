# Makes the Windows zip with CPack, unpacks it into a fresh folder, checks
# its files, and runs the unpacked kelmora-send.exe under Wine, in a fresh
# 64-bit Wine prefix, to write a record to the simulated dongle. Then builds
# the three examples from the unpacked zip alone, as 32-bit and as 64-bit
# programs, and runs each there with the zip's simulated device beside it
# (a 64-bit one with bin64/ alone); the 64-bit programs print the same, and
# write the same files and log lines, as the 32-bit ones.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DCPACK=... -DCONFIG=... -DVERSION=...
#         -DFILE_VERSION=... -DCHECK_LIBRARY=check-library.sh -DOBJDUMP=... -DSOURCE_DIR=...
#         -DC_COMPILER=... -DDLLTOOL=... -DTOOLCHAIN=... -DGENERATOR=...
#         -DOBJDUMP64=... -DC_COMPILER64=... -DDLLTOOL64=... -DTOOLCHAIN64=...
#         [-DPDB=ON -DCHECK_PDB=check-pdb.sh -DREADOBJ=... -DPDBUTIL=...
#          -DBUILT_DLL=... -DBUILT_TOOL=... -DBUILT_SIM=... -DBUILT_HELPER=...:
#          the DLL, kelmora-send.exe, the simulated VEDorur.dll and the 64-bit
#          DLL's helper in the build tree]
#         -P windows_zip.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(wineprefix ${WORK}/wineprefix)
kelmora_wine_prefix(${wineprefix})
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
# bin64/ comes from the package step's own 64-bit tree, built by clang with
# its PDB whichever compiler this 32-bit tree has.
kelmora_library_files(expected64 PLATFORM windows CONFIG "${CONFIG}"
  BINDIR bin64 LIBDIR lib64 INCLUDEDIR include PDB ON)
list(APPEND expected ${expected64} bin64/kelmora_vedorur32.exe)
if(PDB)
  list(APPEND expected bin64/kelmora_vedorur32.pdb)
endif()
list(REMOVE_DUPLICATES expected)
list(TRANSFORM expected PREPEND ${name}/)
# The examples and bindings, as they stand in the sources.
file(GLOB_RECURSE shipped_sources LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/examples/* ${SOURCE_DIR}/bindings/*)
list(TRANSFORM shipped_sources PREPEND ${name}/)
kelmora_expect_files(${unpacked} ${expected} ${shipped_sources}
  ${name}/README.txt
  ${name}/CHANGELOG.txt
  ${name}/LICENSE.txt
  ${name}/THIRD-PARTY.txt
  ${name}/tools/kelmora-send.exe
  ${name}/tools/VEDorur.dll
  ${name}/tools/kelmora_vedorur.dll)

# The shipped DLL is stripped: it must still show the same exports, imports
# and flags.
kelmora_run(COMMAND sh ${CHECK_LIBRARY} windows ${root}/bin/kelmora_vedorur.dll ${OBJDUMP})
kelmora_run(COMMAND sh ${CHECK_LIBRARY} windows64 ${root}/bin64/kelmora_vedorur.dll ${OBJDUMP64})
if(PDB)
  # The shipped PDB is the one the shipped DLL names, and the shipped DLL
  # (not stripped) the one the suite tests.
  kelmora_run(COMMAND sh ${CHECK_PDB} ${root}/bin/kelmora_vedorur.dll ${root}/bin/kelmora_vedorur.pdb
                      ${READOBJ} ${PDBUTIL})
  kelmora_run(COMMAND sh ${CHECK_PDB} ${root}/bin64/kelmora_vedorur.dll
                      ${root}/bin64/kelmora_vedorur.pdb ${READOBJ} ${PDBUTIL} x86-64)
  # Every program and DLL in the zip is the one the suite's image checks
  # (tests/hardening) read in the build tree. (The 64-bit DLL comes from a
  # tree of its own, which the windows64 build's checks read.)
  foreach(pair "bin/kelmora_vedorur.dll=${BUILT_DLL}" "tools/kelmora-send.exe=${BUILT_TOOL}"
               "tools/VEDorur.dll=${BUILT_SIM}" "bin64/kelmora_vedorur32.exe=${BUILT_HELPER}")
    string(REGEX REPLACE "=.*" "" shipped_file "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" built_file "${pair}")
    file(SHA256 ${root}/${shipped_file} shipped)
    file(SHA256 ${built_file} tested)
    if(NOT shipped STREQUAL tested)
      message(FATAL_ERROR "${shipped_file} in the zip is not ${built_file}")
    endif()
  endforeach()
endif()
file(SHA256 ${root}/bin/kelmora_vedorur.dll shipped)
file(SHA256 ${root}/tools/kelmora_vedorur.dll beside_tools)
if(NOT shipped STREQUAL beside_tools)
  message(FATAL_ERROR "tools/kelmora_vedorur.dll differs from bin/kelmora_vedorur.dll")
endif()
# Every entry of the zip is there once.
kelmora_run(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT zip_listing)
string(REGEX REPLACE "\r?\n$" "" zip_listing "${zip_listing}")
string(REPLACE "\n" ";" zip_entries "${zip_listing}")
set(seen_entries "")
foreach(entry IN LISTS zip_entries)
  if(entry IN_LIST seen_entries)
    message(FATAL_ERROR "the zip holds ${entry} more than once")
  endif()
  list(APPEND seen_entries ${entry})
endforeach()

# README.txt is whole: every fragment and both versions filled in.
file(READ ${root}/README.txt readme)
if(readme MATCHES "@[A-Za-z_ .-]*@" OR NOT readme MATCHES "kelmora_vedorur ${VERSION} for"
   OR NOT readme MATCHES "KELMORA_DONGLE_CLOSE_DISK"
   OR NOT readme MATCHES "file version,\r?\n${FILE_VERSION} for this package")
  message(FATAL_ERROR "README.txt is not complete")
endif()
# Every file README.txt names is in the zip (a bare name somewhere in it),
# unless it is one of these, which are not the package's: the host's, the
# system's and the dongle's files, what the reader's tools make, a file of
# the wheels, the tail of a file name pattern, and the source repository's
# toolchain files.
set(outside_names python.exe dotnet.exe myhost.c host.exe KERNEL32.dll msvcrt.dll
  libkelmora_vedorur.a request\\x.txt _request.txt _response.txt __init__.py
  cmake/i686-w64-mingw32.cmake cmake/x86_64-w64-mingw32.cmake)
# "C:\Program Files\..." is one absolute path, not "Files\...".
string(REPLACE "Program Files" "ProgramFiles" readme_paths "${readme}")
string(REGEX MATCHALL "[A-Za-z0-9_.:\\/*-]+\\.(dll|exe|pdb|h|lib|a|def|txt|cmake|c|cs|py|pas|md)([^A-Za-z0-9]|$)"
       named_files "${readme_paths}")
file(GLOB_RECURSE zip_files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
set(zip_basenames "")
foreach(file IN LISTS zip_files)
  get_filename_component(base ${file} NAME)
  list(APPEND zip_basenames ${base})
endforeach()
foreach(named IN LISTS named_files)
  string(REGEX REPLACE "[^A-Za-z0-9]$" "" named "${named}")
  # (A name followed by ";" leaves an empty item.)
  if(named STREQUAL "" OR named MATCHES "^([A-Za-z0-9]:|/)" OR named IN_LIST outside_names)
    continue()  # an absolute path: the reader's
  endif()
  if(NOT PDB AND named MATCHES "\\.pdb$")
    continue()  # a gcc build's zip (coverage) has no PDBs; the package's clang build has
  endif()
  string(REPLACE "\\" "/" relative "${named}")
  if(relative MATCHES "/")
    file(GLOB found ${root}/${relative})
  elseif(relative IN_LIST zip_basenames)
    set(found yes)
  else()
    set(found "")
  endif()
  if(NOT found)
    message(FATAL_ERROR "README.txt names ${named}, which is not in the zip")
  endif()
endforeach()
# The licence is the repository's LICENSE; the third-party notices name
# each part linked into the binaries, with its terms.
file(READ ${root}/LICENSE.txt licence)
file(READ ${SOURCE_DIR}/LICENSE repository_licence)
string(REPLACE "\r\n" "\n" licence "${licence}")
if(NOT licence STREQUAL repository_licence)
  message(FATAL_ERROR "LICENSE.txt in the zip is not the repository's LICENSE")
endif()
file(READ ${root}/THIRD-PARTY.txt notices)
foreach(part "GCC RUNTIME LIBRARY EXCEPTION" "mingw-w64 project" "winpthreads" "CLI11"
             "Lucent Technologies" "Lockless Inc.")
  if(NOT notices MATCHES "${part}")
    message(FATAL_ERROR "THIRD-PARTY.txt does not name ${part}")
  endif()
endforeach()
if(NOT readme MATCHES "MIT License")
  message(FATAL_ERROR "README.txt does not name the licence")
endif()
foreach(text README.txt CHANGELOG.txt LICENSE.txt THIRD-PARTY.txt)
  # Read as bytes: a plain read drops the CRs.
  file(READ ${root}/${text} hex HEX)
  string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
  string(REPLACE " 0d 0a" "" rest "${bytes}")
  if(NOT bytes MATCHES " 0d 0a" OR rest MATCHES " 0[ad]")
    message(FATAL_ERROR "${text} does not end its lines with CR LF")
  endif()
endforeach()

kelmora_boot_wine_prefix(${wineprefix})

set(run_dir ${WORK}/run)
file(MAKE_DIRECTORY ${run_dir})
kelmora_send_to_simulator(${run_dir} wine ${root}/tools/kelmora-send.exe)
# A successful write logs nothing.
if(EXISTS ${wineprefix}/drive_c/kelmora_metalog/log.txt)
  file(READ ${wineprefix}/drive_c/kelmora_metalog/log.txt log)
  message(FATAL_ERROR "the library logged a failure:\n${log}")
endif()

# ---- README.txt's try-out --------------------------------------------------------

# The commands of "How do I try it without a dongle?", taken from the
# fragment README.txt is made from, run exactly as written in a command
# prompt in the unpacked tools folder, on this fresh prefix (no C:\temp).
file(STRINGS ${SOURCE_DIR}/docs/shared/try-out.txt try_lines REGEX "^    ")
set(try_script "@echo off\r\n")
foreach(line IN LISTS try_lines)
  string(REGEX REPLACE "^    " "" command "${line}")
  string(APPEND try_script "${command}\r\n")
endforeach()
list(LENGTH try_lines try_count)
if(NOT try_count EQUAL 5)
  message(FATAL_ERROR "the try-out holds ${try_count} commands, not the 5 this test knows")
endif()
file(WRITE ${WORK}/try-out.bat "${try_script}")
if(EXISTS ${wineprefix}/drive_c/kelmora-try OR EXISTS ${wineprefix}/drive_c/temp)
  message(FATAL_ERROR "the fresh prefix already holds the try-out's folder or C:\\temp")
endif()
string(REPLACE "/" "\\" try_bat "Z:${WORK}/try-out.bat")
kelmora_run(WORKING_DIRECTORY ${root}/tools OUTPUT try_out COMMAND wine cmd /c ${try_bat})
string(REGEX MATCHALL "result 0" try_results "${try_out}")
list(LENGTH try_results try_successes)
if(NOT try_successes EQUAL 2)
  message(FATAL_ERROR "the try-out's two calls did not both print result 0:\n${try_out}")
endif()
set(try ${wineprefix}/drive_c/kelmora-try)
kelmora_expect_payload(${try}/vdisk/request/dev1_0a0b0c0d_request.txt ${try}/record.bin)
kelmora_expect_payload(${try}/out/dev1_0a0b0c0d_response.txt ${try}/record.bin)
if(EXISTS ${wineprefix}/drive_c/kelmora_metalog/log.txt)
  file(READ ${wineprefix}/drive_c/kelmora_metalog/log.txt log)
  message(FATAL_ERROR "the try-out logged a failure:\n${log}")
endif()

# ---- the examples ------------------------------------------------------------

# Each is built from the unpacked zip only, as its own comments say, as a
# 32-bit program (bin/, lib/) and as a 64-bit one (bin64/, lib64/), gets the
# zip's simulated VEDorur.dll beside it, and runs in an empty folder, where it
# checks every file it wrote.
set(examples ${WORK}/examples)
set(strict -std=c99 -Wall -Wextra -Wpedantic -Werror)
set(programs "")
foreach(bits 32 64)
  if(bits EQUAL 32)
    set(cc ${C_COMPILER})
    set(dlltool ${DLLTOOL})
    set(toolchain ${TOOLCHAIN})
    set(bin bin)
    set(lib lib)
    set(beside ${root}/bin/kelmora_vedorur.dll)
  else()
    set(cc ${C_COMPILER64})
    set(dlltool ${DLLTOOL64})
    set(toolchain ${TOOLCHAIN64})
    set(bin bin64)
    set(lib lib64)
    # What a 64-bit program needs beside it: all that bin64/ holds but the
    # debuggers' PDBs.
    set(beside ${root}/bin64/kelmora_vedorur.dll ${root}/bin64/kelmora_vedorur32.exe)
  endif()
  set(here ${examples}/${bits})
  foreach(example c-import def-import runtime-load)
    file(MAKE_DIRECTORY ${here}/${example})
    file(COPY ${beside} DESTINATION ${here}/${example})
  endforeach()
  kelmora_run(COMMAND ${cc} ${strict} -I${root}/include ${root}/examples/c-import/host.c
                      -L${root}/${lib} -lkelmora_vedorur -static -o ${here}/c-import/host.exe)
  # The .def file, for toolchains that make their own import library: the
  # same host, linked against one made from it.
  kelmora_run(COMMAND ${dlltool} -d ${root}/${lib}/kelmora_vedorur.def
                      -l ${here}/def-import/libfromdef.a)
  kelmora_run(COMMAND ${cc} ${strict} -I${root}/include ${root}/examples/c-import/host.c
                      ${here}/def-import/libfromdef.a -static -o ${here}/def-import/host.exe)
  kelmora_run(COMMAND ${cc} ${strict} -I${root}/include
                      ${root}/examples/runtime-load/host.c -static
                      -o ${here}/runtime-load/host.exe)
  # The package config in lib/ picks the DLL for the consumer's pointer size.
  kelmora_run(COMMAND ${CMAKE_COMMAND} -S ${root}/examples/cmake -B ${here}/cmake
    -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${toolchain}
    -Dkelmora_vedorur_DIR=${root}/lib/cmake/kelmora_vedorur)
  kelmora_run(COMMAND ${CMAKE_COMMAND} --build ${here}/cmake)
  file(GLOB_RECURSE cmake_example LIST_DIRECTORIES false ${here}/cmake/kelmora_example.exe)
  if(NOT cmake_example)
    message(FATAL_ERROR "the CMake example built no kelmora_example.exe (${bits}-bit)")
  endif()
  get_filename_component(cmake_example_dir ${cmake_example} DIRECTORY)
  foreach(file IN LISTS beside)
    get_filename_component(file_name ${file} NAME)
    if(NOT EXISTS ${cmake_example_dir}/${file_name})
      message(FATAL_ERROR "the CMake example did not put ${file_name} beside its program")
    endif()
    file(SHA256 ${cmake_example_dir}/${file_name} copied)
    file(SHA256 ${file} from_zip)
    if(NOT copied STREQUAL from_zip)
      message(FATAL_ERROR "${file_name} beside the ${bits}-bit CMake example is not the zip's")
    endif()
  endforeach()
  list(APPEND programs ${here}/c-import/host.exe ${here}/def-import/host.exe
                       ${here}/runtime-load/host.exe ${cmake_example})
endforeach()

set(ENV{VEDORUR_SIM_DISK} vdisk)
set(runs 0)
set(outputs "")
foreach(program IN LISTS programs)
  get_filename_component(program_dir ${program} DIRECTORY)
  file(COPY ${root}/tools/VEDorur.dll DESTINATION ${program_dir})
  math(EXPR runs "${runs} + 1")
  set(example_run ${WORK}/example-run-${runs})
  kelmora_fresh_folder(${example_run})
  kelmora_run(WORKING_DIRECTORY ${example_run} OUTPUT out COMMAND wine ${program})
  if(NOT out MATCHES "every file holds the bytes sent")
    message(FATAL_ERROR "${program} did not finish its checks:\n${out}")
  endif()
  # What the example checked, checked once more from here.
  kelmora_expect_payload(${example_run}/vdisk/request/example_0a0b007f_request.txt
                         ${example_run}/record.bin)
  list(APPEND outputs "${out}")
endforeach()

# Each 64-bit program gave what its 32-bit twin gave: the same console
# output (the trace among it) and the same files, byte for byte.
list(LENGTH programs count)
math(EXPR twins "${count} / 2")
math(EXPR last "${twins} - 1")
foreach(i RANGE ${last})
  math(EXPR run32 "${i} + 1")
  math(EXPR run64 "${i} + 1 + ${twins}")
  list(GET outputs ${i} out32)
  math(EXPR j "${i} + ${twins}")
  list(GET outputs ${j} out64)
  list(GET programs ${j} program)
  if(NOT out32 STREQUAL out64)
    message(FATAL_ERROR "${program} printed\n${out64}\nwhere the 32-bit program printed\n${out32}")
  endif()
  file(GLOB_RECURSE files32 LIST_DIRECTORIES false RELATIVE ${WORK}/example-run-${run32}
       ${WORK}/example-run-${run32}/*)
  file(GLOB_RECURSE files64 LIST_DIRECTORIES false RELATIVE ${WORK}/example-run-${run64}
       ${WORK}/example-run-${run64}/*)
  if(NOT files32 STREQUAL files64)
    message(FATAL_ERROR "${program} wrote ${files64}, the 32-bit program ${files32}")
  endif()
  foreach(file IN LISTS files32)
    file(SHA256 ${WORK}/example-run-${run32}/${file} hash32)
    file(SHA256 ${WORK}/example-run-${run64}/${file} hash64)
    if(NOT hash32 STREQUAL hash64)
      message(FATAL_ERROR "${program} wrote another ${file} than the 32-bit program")
    endif()
  endforeach()
endforeach()

# Each example logged its one refused call, and nothing else. (A log line
# holds a ';', which would split it as a CMake list.)
file(READ ${wineprefix}/drive_c/kelmora_metalog/log.txt log)
string(REPLACE ";" "," log "${log}")
string(REGEX MATCHALL "[^\n]*\n" all_lines "${log}")
set(lines ${all_lines})
list(FILTER lines INCLUDE REGEX "write_file_to_disk\\(\\) line number:72 input parameters not match")
list(LENGTH lines logged)
list(LENGTH all_lines all_logged)
if(NOT logged EQUAL runs OR NOT all_logged EQUAL runs)
  message(FATAL_ERROR "the examples logged ${all_logged} lines, ${logged} of them the "
                      "refused length; expected ${runs}:\n${log}")
endif()

execute_process(COMMAND wineserver -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
