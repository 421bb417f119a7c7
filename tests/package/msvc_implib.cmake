# Checks the MSVC import library kelmora_vedorur.lib: it holds the C
# symbols of the two functions (i386: a leading underscore, no @N stdcall
# suffix; x86-64: the plain names); a program in the MSVC object format,
# linked against it with lld-link, imports both functions by their plain
# names from kelmora_vedorur.dll; and run under Wine beside the DLL (and the
# 64-bit DLL's helper) it writes a record.
#
#   cmake -DIMPLIB=... -DDLL=... -DINCLUDE_DIR=... -DPROBE=msvc/probe.c
#         -DWORK=... -DCLANG=... -DLLD_LINK=... -DNM=... -DREADOBJ=...
#         -DEMULATOR=... -DMACHINE=i386|x86-64 [-DHELPER=kelmora_vedorur32.exe]
#         -P msvc_implib.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

kelmora_fresh_folder(${WORK})

if(MACHINE STREQUAL "x86-64")
  set(prefix "")
  set(target x86_64-pc-windows-msvc)
else()
  set(prefix _)
  set(target i686-pc-windows-msvc)
endif()
kelmora_run(COMMAND ${NM} ${IMPLIB} OUTPUT symbols)
string(REGEX MATCHALL "[^ \n]*write_file_to_[^ \n]*" functions "${symbols}")
list(SORT functions)
set(expected __imp_${prefix}write_file_to_disk __imp_${prefix}write_file_to_dongle
             ${prefix}write_file_to_disk ${prefix}write_file_to_dongle)
if(NOT functions STREQUAL expected)
  message(FATAL_ERROR "symbols of ${IMPLIB}: ${functions}, expected ${expected}")
endif()

kelmora_run(WORKING_DIRECTORY ${WORK}
  COMMAND ${CLANG} --target=${target} -ffreestanding -fno-builtin -O1
          -Wall -Wextra -Werror -I${INCLUDE_DIR} -c ${PROBE} -o probe.obj)
kelmora_run(WORKING_DIRECTORY ${WORK}
  COMMAND ${LLD_LINK} /nologo /entry:probe_start /subsystem:console /nodefaultlib
          /out:probe.exe probe.obj ${IMPLIB})

kelmora_run(COMMAND ${READOBJ} --coff-imports ${WORK}/probe.exe OUTPUT imports)
string(REGEX MATCHALL "(Name|Symbol): [^\n]*" imported "${imports}")
set(expected "Name: kelmora_vedorur.dll" "Symbol: write_file_to_disk (1)"
             "Symbol: write_file_to_dongle (2)")
if(NOT imported STREQUAL expected)
  message(FATAL_ERROR "imports of the probe:\n${imports}\nexpected: ${expected}")
endif()

# The record that probe.c holds: the tag "KLMR" and 140 payload bytes.
string(REPEAT "0123456789abcdef" 8 payload)
file(WRITE ${WORK}/record.txt "KLMR${payload}0123456789ab")
file(COPY ${DLL} ${HELPER} DESTINATION ${WORK})
execute_process(COMMAND ${EMULATOR} ${WORK}/probe.exe WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "probe.exe ended with ${status}, not 0 (the result of "
                      "write_file_to_disk)\n${out}\n${err}")
endif()
kelmora_expect_payload(${WORK}/out/probe_4b4c4d52_response.txt ${WORK}/record.txt)
