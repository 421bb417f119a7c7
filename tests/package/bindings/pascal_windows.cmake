# Compiles the Pascal unit's check program and its sample for Windows with a
# Free Pascal compiler for FPC_TARGET (made by scripts/fpc-cross), and checks
# that both import the two functions from kelmora_vedorur.dll. Given the
# files a host ships beside its program (BESIDE: the DLL of that bitness,
# the 64-bit DLL's helper, the simulated device), runs both under the
# emulator with those beside them: the check program in an empty folder,
# then the sample, whose files are checked here.
#   cmake -DFPC_TARGET=i386-win32|x86_64-win64 -DCOMPILER=.../fpc-FPC_TARGET -DSOURCE_DIR=...
#         -DWORK=... -DREADOBJ=llvm-readobj ["-DBESIDE=dll;..." -DEMULATOR=...]
#         -P pascal_windows.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/programs.cmake)

if(NOT EXISTS ${COMPILER})
  message(FATAL_ERROR "no ${COMPILER}: the test Bindings.FreePascalForWindows makes it")
endif()
kelmora_fresh_folder(${WORK})
set(binding ${SOURCE_DIR}/bindings/pascal)
set(programs ${WORK}/programs)
file(MAKE_DIRECTORY ${programs} ${WORK}/units)
foreach(source ${CMAKE_CURRENT_LIST_DIR}/check.pas ${binding}/sample.pas)
  kelmora_run(WORKING_DIRECTORY ${WORK}
    COMMAND ${COMPILER} -vew -Sew -Fu${binding} -FU${WORK}/units -FE${programs} ${source})
endforeach()

if(FPC_TARGET STREQUAL "i386-win32")
  set(format "COFF-i386")
else()
  set(format "COFF-x86-64")
endif()
foreach(program check sample)
  kelmora_run(OUTPUT imports COMMAND ${READOBJ} --coff-imports ${programs}/${program}.exe)
  string(REGEX MATCH "Name: kelmora_vedorur\\.dll[^}]*" kelmora "${imports}")
  if(NOT imports MATCHES "Format: ${format}" OR NOT kelmora MATCHES "Symbol: write_file_to_disk"
     OR NOT kelmora MATCHES "Symbol: write_file_to_dongle")
    message(FATAL_ERROR "${program}.exe is not ${format} importing both functions from "
                        "kelmora_vedorur.dll:\n${imports}")
  endif()
endforeach()
if(NOT BESIDE)
  message("compiled for ${FPC_TARGET}; no DLL of that kind given to run against")
  return()
endif()

file(COPY ${BESIDE} DESTINATION ${programs})
set(ENV{VEDORUR_SIM_DISK} vdisk)
set(ENV{KELMORA_TEST_LOG} "C:\\kelmora_metalog\\log.txt")
unset(ENV{VEDORUR_SIM_FAIL})
kelmora_run_check(${WORK}/run ${EMULATOR} ${programs}/check.exe)
kelmora_run_sample(${WORK}/sample-run ${EMULATOR} ${programs}/sample.exe)
