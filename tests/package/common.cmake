# Helpers of the package tests, which run as `cmake -P` scripts.

# kelmora_run(COMMAND program args... [WORKING_DIRECTORY dir] [OUTPUT var])
# Runs a command and fails the test, showing its output, unless it exits 0.
# An argument that ends in a backslash must come last: inside a CMake list
# the backslash would escape the separator after it.
function(kelmora_run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WORKING_DIRECTORY;OUTPUT" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  execute_process(COMMAND ${arg_COMMAND}
    WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# Removes a folder and makes it again, empty.
function(kelmora_fresh_folder dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
endfunction()

# kelmora_library_files(var PLATFORM windows|posix CONFIG config
#                       BINDIR dir LIBDIR dir INCLUDEDIR dir [PDB ON|OFF])
# The files that the default install (the library component) puts below the
# prefix; PDB: the build makes the library's PDB (clang).
function(kelmora_library_files var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PLATFORM;CONFIG;BINDIR;LIBDIR;INCLUDEDIR;PDB" "")
  if(arg_CONFIG)
    string(TOLOWER "${arg_CONFIG}" config)
  else()
    set(config noconfig)
  endif()
  set(cmake_dir ${arg_LIBDIR}/cmake/kelmora_vedorur)
  set(files
    ${arg_INCLUDEDIR}/kelmora_vedorur.h
    ${cmake_dir}/kelmora_vedorurConfig.cmake
    ${cmake_dir}/kelmora_vedorurConfigVersion.cmake
    ${cmake_dir}/kelmora_vedorurTargets.cmake
    ${cmake_dir}/kelmora_vedorurTargets-${config}.cmake)
  if(arg_PLATFORM STREQUAL "windows")
    list(APPEND files
      ${arg_BINDIR}/kelmora_vedorur.dll
      ${arg_LIBDIR}/libkelmora_vedorur.dll.a
      ${arg_LIBDIR}/kelmora_vedorur.lib
      ${arg_LIBDIR}/kelmora_vedorur.def)
    if(arg_PDB)
      list(APPEND files ${arg_BINDIR}/kelmora_vedorur.pdb)
    endif()
  else()
    list(APPEND files ${arg_LIBDIR}/libkelmora_vedorur.so)
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# Fails unless the folder `root` holds exactly the listed files (paths
# relative to it), no more and no fewer.
function(kelmora_expect_files root)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  set(expected ${ARGN})
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    set(missing ${expected})
    set(extra ${found})
    list(REMOVE_ITEM missing ${found})
    list(REMOVE_ITEM extra ${expected})
    list(JOIN missing "\n  " missing)
    list(JOIN extra "\n  " extra)
    message(FATAL_ERROR "${root} does not hold the expected files\n"
                        "missing:\n  ${missing}\nnot expected:\n  ${extra}")
  endif()
endfunction()

# Fails unless `output` holds the payload of the transfer record in the file
# `record`: its bytes after the 4-byte tag, exactly.
function(kelmora_expect_payload output record)
  if(NOT EXISTS ${output})
    message(FATAL_ERROR "${output} was not written")
  endif()
  file(READ ${record} record_hex HEX)
  string(SUBSTRING "${record_hex}" 8 -1 payload_hex)
  file(READ ${output} output_hex HEX)
  if(NOT output_hex STREQUAL payload_hex)
    message(FATAL_ERROR "${output} does not hold the record's payload\n"
                        "expected: ${payload_hex}\nfound:    ${output_hex}")
  endif()
endfunction()

# kelmora_send_to_simulator(dir program...)
# In the empty folder `dir`, has kelmora-send (run by the command `program...`)
# make a transfer record and write it as a request to the simulated dongle,
# whose virtual disk is the folder dir/vdisk; then checks the request file.
function(kelmora_send_to_simulator dir)
  set(send ${ARGN})
  set(ENV{VEDORUR_SIM_DISK} vdisk)
  kelmora_run(WORKING_DIRECTORY ${dir}
    COMMAND ${send} make-record record.bin --tag 0a0b0c0d)
  kelmora_run(WORKING_DIRECTORY ${dir} OUTPUT out
    COMMAND ${send} dongle --name dev1 --record record.bin --mode 2 --open-arg 1
            --folder "0:\\request\\")
  if(NOT out MATCHES "result 0")
    message(FATAL_ERROR "kelmora-send did not report success:\n${out}")
  endif()
  kelmora_expect_payload(${dir}/vdisk/request/dev1_0a0b0c0d_request.txt ${dir}/record.bin)
endfunction()

# kelmora_wine_prefix(prefix)
# Makes `prefix` the 64-bit Wine prefix of this test's wine commands, with no
# prompts to install .NET or a web engine into it, and ends a server left
# there by an earlier run. The folder is made and booted by
# kelmora_boot_wine_prefix once the test's folder is fresh.
function(kelmora_wine_prefix prefix)
  set(ENV{WINEPREFIX} ${prefix})
  set(ENV{WINEARCH} win64)
  set(ENV{WINEDEBUG} -all)
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  if(EXISTS ${prefix})
    execute_process(COMMAND wineserver -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  endif()
endfunction()

# kelmora_boot_wine_prefix(prefix)
# Boots the fresh prefix apart from any output a test reads: the server and
# the services it starts stay behind for a while, and would hold that output
# open.
function(kelmora_boot_wine_prefix prefix)
  file(MAKE_DIRECTORY ${prefix})
  execute_process(COMMAND wineserver -p20
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND wine wineboot
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null RESULT_VARIABLE booted)
  if(NOT booted STREQUAL "0")
    message(FATAL_ERROR "wineboot failed (${booted}) in ${prefix}")
  endif()
endfunction()
