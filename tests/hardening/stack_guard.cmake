# Runs the guard probe (probe.cpp) and checks its stack guards and overruns.
#   cmake -DPROBE=guard_probe.exe -DEMULATOR=wine-run -P stack_guard.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(folder ${PROBE} DIRECTORY)

function(probe out)
  execute_process(COMMAND ${EMULATOR} ${PROBE} ${ARGN} WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "guard_probe ${ARGN}: exit ${status}\n${output}${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Two processes, each with the program's and the DLL's guard: four values,
# none like another (each image seeds its own at load), each with a 0 low
# byte.
set(guards "")
foreach(run 1 2)
  probe(output guards)
  if(NOT output MATCHES "^exe ([0-9a-f]+)\r?\ndll ([0-9a-f]+)\r?\n$")
    message(FATAL_ERROR "guard_probe guards printed:\n${output}")
  endif()
  list(APPEND guards ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
set(distinct ${guards})
list(REMOVE_DUPLICATES distinct)
list(LENGTH distinct count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "the stack guards are not seeded per process and image: ${guards}")
endif()
foreach(guard IN LISTS guards)
  if(NOT guard MATCHES "[0-9a-f]*[1-9a-f][0-9a-f]*00$")
    message(FATAL_ERROR "stack guard ${guard}: not a value with a 0 low byte")
  endif()
endforeach()

# An overrun ends the process at once with STATUS_STACK_BUFFER_OVERRUN,
# in the program's code and in the DLL's.
foreach(where exe dll)
  probe(output exit-code overrun ${where} a-text-far-longer-than-the-sixteen-bytes-of-the-buffer)
  if(NOT output STREQUAL "exit code 0xc0000409\n" AND NOT output STREQUAL "exit code 0xc0000409\r\n")
    message(FATAL_ERROR "an overrun in the ${where} did not end the process with 0xc0000409:\n${output}")
  endif()
endforeach()
message(STATUS "stack guards ${guards}; overruns end the process")
