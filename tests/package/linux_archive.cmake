# Checks the Linux archive that the package step wrote beside the zip
# (Package.WindowsZip made it into DIST): its entries and their attributes,
# its files, that no file names a folder of the build machine, what its ELF
# files need of the system, README.txt's try-out run as written, a C host
# built with find_package against the unpacked archive, run against the
# archive's simulated device, and the Python binding's sample on both.
#
#   cmake -DDIST=... -DWORK=... -DNAME=archive name without .tar.gz
#         -DSOURCE_DIR=... -DBUILD_DIR=... -DLINUX_TREE=... -DVERSION=...
#         -DTEST_HOST_SOURCE=... -DC_COMPILER=... -DGENERATOR=...
#         -DOBJDUMP=... -DCHECK_LIBRARY=check-library.sh
#         -DGLIBC_FLOOR=... -DGLIBCXX_FLOOR=... -DLOG_DIR=... -DPYTHON=python3
#         -P linux_archive.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

kelmora_fresh_folder(${WORK})
set(archive ${DIST}/${NAME}.tar.gz)
if(NOT EXISTS ${archive})
  file(GLOB made ${DIST}/*)
  message(FATAL_ERROR "no ${NAME}.tar.gz beside the zip; the package step made: ${made}")
endif()

# ---- the archive's form ----------------------------------------------------------

# gzip: no file name (FLG 0) and time 0 in its header.
file(READ ${archive} gzip_header HEX LIMIT 10)
if(NOT gzip_header MATCHES "^1f8b0800000000000")
  message(FATAL_ERROR "the gzip header carries a name or a time: ${gzip_header}")
endif()
# Every entry: owner and group 0, a fixed mode, one time for all, in order.
kelmora_run(OUTPUT listing COMMAND tar --numeric-owner -tvzf ${archive})
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(names "")
set(stamps "")
foreach(line IN LISTS listing)
  if(NOT line MATCHES "^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) 0/0 +[0-9]+ ([0-9-]+ [0-9:]+) (.+)$")
    message(FATAL_ERROR "an entry of another kind, mode or owner: ${line}")
  endif()
  list(APPEND stamps "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "/$" "" entry "${CMAKE_MATCH_3}")
  list(APPEND names "${entry}")
endforeach()
list(REMOVE_DUPLICATES stamps)
list(LENGTH stamps stamp_count)
if(NOT stamp_count EQUAL 1)
  message(FATAL_ERROR "the entries carry different times: ${stamps}")
endif()
# Sorted by path, folders first at each level where a name is a prefix:
# the order the writer makes, which compares the paths' components.
set(previous "")
foreach(entry IN LISTS names)
  string(REPLACE "/" " " key "${entry}")
  if(previous AND NOT key STRGREATER previous)
    message(FATAL_ERROR "the entries are not in order: ${entry} after ${previous_entry}")
  endif()
  set(previous "${key}")
  set(previous_entry "${entry}")
endforeach()

# ---- its files ---------------------------------------------------------------------

set(unpacked ${WORK}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
kelmora_run(WORKING_DIRECTORY ${unpacked} COMMAND tar -xzf ${archive})
set(root ${unpacked}/${NAME})
kelmora_library_files(expected PLATFORM posix CONFIG Release
  BINDIR bin LIBDIR lib INCLUDEDIR include)
file(GLOB_RECURSE bindings LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/bindings/*)
list(APPEND expected ${bindings} README.txt CHANGELOG.txt LICENSE.txt THIRD-PARTY.txt
  tools/kelmora-send tools/libVEDorur.so)
list(TRANSFORM expected PREPEND ${NAME}/)
kelmora_expect_files(${unpacked} ${expected})
foreach(file IN LISTS bindings)
  file(SHA256 ${root}/${file} shipped)
  file(SHA256 ${SOURCE_DIR}/${file} source)
  if(NOT shipped STREQUAL source)
    message(FATAL_ERROR "${file} in the archive is not the repository's")
  endif()
endforeach()

# No file names the clone, the build tree or the archive's own tree.
file(GLOB_RECURSE shipped LIST_DIRECTORIES false ${root}/*)
foreach(folder IN ITEMS ${SOURCE_DIR} ${BUILD_DIR} ${LINUX_TREE})
  string(HEX "${folder}" folder_hex)
  foreach(file IN LISTS shipped)
    file(READ ${file} content HEX)
    string(FIND "${content}" "${folder_hex}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} names the build machine's ${folder}")
    endif()
  endforeach()
endforeach()

# The texts: LF line ends, README.txt whole, the licence the repository's.
foreach(text README.txt CHANGELOG.txt LICENSE.txt THIRD-PARTY.txt)
  file(READ ${root}/${text} hex HEX)
  string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
  if(bytes MATCHES " 0d")
    message(FATAL_ERROR "${text} holds a CR")
  endif()
endforeach()
file(READ ${root}/README.txt readme)
foreach(part "kelmora_vedorur ${VERSION} for Linux" "${LOG_DIR}/log.txt"
             "glibc\n${GLIBC_FLOOR} or later" "GLIBCXX_${GLIBCXX_FLOOR}" "KELMORA_DONGLE_CLOSE_DISK"
             "install -d -m 2770 -g kelmora ${LOG_DIR}")
  string(FIND "${readme}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.txt does not say: ${part}")
  endif()
endforeach()
if(readme MATCHES "@[A-Za-z_ .-]+@")
  message(FATAL_ERROR "README.txt holds an unreplaced ${CMAKE_MATCH_0}")
endif()
file(READ ${root}/LICENSE.txt licence)
file(READ ${SOURCE_DIR}/LICENSE repository_licence)
if(NOT licence STREQUAL repository_licence)
  message(FATAL_ERROR "LICENSE.txt in the archive is not the repository's LICENSE")
endif()
file(READ ${root}/THIRD-PARTY.txt notices)
if(NOT notices MATCHES "CLI11 [0-9.]+" OR NOT notices MATCHES "Copyright \\(c\\) [0-9]"
   OR NOT notices MATCHES "Redistributions in binary form must reproduce")
  message(FATAL_ERROR "THIRD-PARTY.txt lacks CLI11's version, copyright or terms:\n${notices}")
endif()

# ---- what its ELF files need of the system -----------------------------------------

kelmora_run(COMMAND sh ${CHECK_LIBRARY} posix ${root}/lib/libkelmora_vedorur.so)
foreach(elf lib/libkelmora_vedorur.so tools/kelmora-send tools/libVEDorur.so)
  kelmora_run(OUTPUT dynamic COMMAND ${OBJDUMP} -T ${root}/${elf})
  foreach(pair "GLIBC=${GLIBC_FLOOR}" "GLIBCXX=${GLIBCXX_FLOOR}")
    string(REGEX REPLACE "=.*" "" library "${pair}")
    string(REGEX REPLACE ".*=" "" floor "${pair}")
    string(REGEX MATCHALL "[ (]${library}_[0-9.]+" needed "${dynamic}")
    foreach(version IN LISTS needed)
      string(REGEX REPLACE ".*_" "" version "${version}")
      if(version VERSION_GREATER floor)
        message(FATAL_ERROR "${elf} needs ${library}_${version}, newer than the floor ${floor}")
      endif()
    endforeach()
  endforeach()
endforeach()
# The library searches for the device module with dlopen's search alone.
kelmora_run(OUTPUT headers COMMAND ${OBJDUMP} -p ${root}/lib/libkelmora_vedorur.so)
if(headers MATCHES "RPATH|RUNPATH")
  message(FATAL_ERROR "libkelmora_vedorur.so has a run path:\n${headers}")
endif()

# ---- README.txt's try-out, as written ----------------------------------------------

# The commands of "How do I try it without a dongle?", run in one shell in
# the unpacked archive.
string(REGEX MATCH "How do I try it without a dongle\\?\n-+\n.*\nThe dongle command prints" try
  "${readme}")
string(REGEX MATCHALL "\n    [^\n]+" try_lines "${try}")
list(LENGTH try_lines try_count)
if(NOT try_count EQUAL 5)
  message(FATAL_ERROR "the try-out holds ${try_count} commands, not the 5 this test knows")
endif()
string(REPLACE "\n    " "\n" try_script "${try_lines}")
string(REPLACE ";" "" try_script "${try_script}")
file(WRITE ${WORK}/try-out.sh "set -e${try_script}\n")
kelmora_run(WORKING_DIRECTORY ${root} OUTPUT try_out COMMAND sh ${WORK}/try-out.sh)
string(REGEX MATCHALL "result 0" try_results "${try_out}")
list(LENGTH try_results try_successes)
if(NOT try_successes EQUAL 2)
  message(FATAL_ERROR "the try-out's two calls did not both print result 0:\n${try_out}")
endif()
kelmora_expect_payload(${root}/try/vdisk/request/dev1_0a0b0c0d_request.txt ${root}/try/record.bin)
kelmora_expect_payload(${root}/try/out/dev1_0a0b0c0d_response.txt ${root}/try/record.bin)

# ---- a host built against the unpacked archive -----------------------------------

# Configured with the archive's folder as its prefix (the package config
# finds the library relative to itself), run with the simulated device of
# tools/ on the search.
set(host_build ${WORK}/host-build)
kelmora_run(COMMAND ${CMAKE_COMMAND} -S ${TEST_HOST_SOURCE} -B ${host_build} -G "${GENERATOR}"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${root})
kelmora_run(COMMAND ${CMAKE_COMMAND} --build ${host_build})
set(run_dir ${WORK}/run)
file(MAKE_DIRECTORY ${run_dir})
set(ENV{LD_LIBRARY_PATH} ${root}/tools)
set(ENV{VEDORUR_SIM_DISK} vdisk)
set(ENV{VEDORUR_SIM_JOURNAL} ${WORK}/journal.txt)
kelmora_run(WORKING_DIRECTORY ${run_dir} OUTPUT out
  COMMAND ${host_build}/kelmora_test_host dongle)
message("${out}")
kelmora_expect_payload(${run_dir}/vdisk/request/host_dead0001_request.txt ${run_dir}/record.bin)
# The library the host ran is the archive's, and so is the device module.
kelmora_run(OUTPUT maps COMMAND ldd ${host_build}/kelmora_test_host)
if(NOT maps MATCHES "libkelmora_vedorur.so => ${root}/lib/libkelmora_vedorur.so")
  message(FATAL_ERROR "the host does not load the archive's library:\n${maps}")
endif()
file(READ ${WORK}/journal.txt journal)
if(NOT journal MATCHES "${root}/tools/libVEDorur.so")
  message(FATAL_ERROR "the device module was not the archive's:\n${journal}")
endif()

# ---- a binding against the unpacked archive ----------------------------------------

# The Python sample, in an empty folder, with the library and the simulated
# device of the archive on the system's search, as the binding's README says.
set(sample_dir ${WORK}/python-sample)
file(MAKE_DIRECTORY ${sample_dir})
set(ENV{LD_LIBRARY_PATH} "${root}/lib:${root}/tools")
set(ENV{VEDORUR_SIM_DISK} ${sample_dir}/vdisk)
kelmora_run(WORKING_DIRECTORY ${sample_dir} OUTPUT out
  COMMAND ${PYTHON} -B ${root}/bindings/python/sample.py)
message("${out}")
kelmora_expect_payload(${sample_dir}/out/sample_0a0b007f_response.txt ${sample_dir}/record.bin)
