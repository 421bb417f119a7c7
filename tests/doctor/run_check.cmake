# Included by with_log.cmake and with_files.cmake: runs the check
# (run.cmake at RUN_SCRIPT) with their options and the command after "--",
# its result in run_check_status.
set(forward "")
set(in_command FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(in_command)
    list(APPEND forward "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(in_command TRUE)
  endif()
endforeach()
set(defines "")
foreach(name EXPECT_EXIT EXPECT_STDOUT EMULATOR)
  if(DEFINED ${name})
    list(APPEND defines "-D${name}=${${name}}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${defines} -P ${RUN_SCRIPT} -- ${forward}
                RESULT_VARIABLE run_check_status)
