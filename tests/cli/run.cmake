# Runs kelmora-send once and checks its exit status, its output and, when
# asked, the size of a file it wrote.
#
#   cmake -DEXPECT_EXIT=N [-DEXPECT_STDOUT=regex] [-DEXPECT_STDERR=regex]
#         [-DEXPECT_FILE=path -DEXPECT_SIZE=bytes] [-DEMULATOR=program]
#         [-DSTDIN=file] [-DMEMORY_LIMIT_KB=N] -P run.cmake -- PROGRAM [ARGS...]
# MEMORY_LIMIT_KB runs the program under `ulimit -v` (not with an emulator).
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/command_after_dashes.cmake)

# Each argument is passed on as a bracket argument, taken literally.
set(command "")
if(MEMORY_LIMIT_KB)
  string(APPEND command " sh -c [==[ulimit -v ${MEMORY_LIMIT_KB} && exec \"$@\"]==] sh")
endif()
foreach(part IN LISTS EMULATOR)
  string(APPEND command " [==[${part}]==]")
endforeach()
kelmora_command_after_dashes(program)
string(APPEND command "${program}")
if(NOT program_FOUND)
  message(FATAL_ERROR "usage: cmake -DEXPECT_EXIT=N ... -P run.cmake -- PROGRAM [ARGS...]")
endif()

# A file left by an earlier run must not pass for this run's.
if(DEFINED EXPECT_FILE)
  file(REMOVE "${EXPECT_FILE}")
endif()
set(input "")
if(DEFINED STDIN)
  set(input "INPUT_FILE [==[${STDIN}]==]")
endif()
cmake_language(EVAL CODE
  "execute_process(COMMAND ${command} ${input} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)")
message("stdout:\n${out}")
message("stderr:\n${err}")

set(failures "")
if(NOT status STREQUAL "${EXPECT_EXIT}")
  string(APPEND failures "exit status ${status}, expected ${EXPECT_EXIT}\n")
endif()
if(DEFINED EXPECT_STDOUT AND NOT out MATCHES "${EXPECT_STDOUT}")
  string(APPEND failures "standard output does not match: ${EXPECT_STDOUT}\n")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
  string(APPEND failures "standard error does not match: ${EXPECT_STDERR}\n")
endif()
if(DEFINED EXPECT_FILE)
  if(NOT EXISTS "${EXPECT_FILE}")
    string(APPEND failures "${EXPECT_FILE} was not written\n")
  else()
    file(SIZE "${EXPECT_FILE}" size)
    if(NOT size EQUAL EXPECT_SIZE)
      string(APPEND failures "${EXPECT_FILE} holds ${size} bytes, expected ${EXPECT_SIZE}\n")
    endif()
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
