# Included by with_log.cmake and with_files.cmake: runs the check
# (run.cmake at RUN_SCRIPT) with their options and the command after "--",
# its result in run_check_status.
include(${CMAKE_CURRENT_LIST_DIR}/../cli/command_after_dashes.cmake)
kelmora_command_after_dashes(forward)
set(defines "")
foreach(name EXPECT_EXIT EXPECT_STDOUT EMULATOR)
  if(DEFINED ${name})
    string(APPEND defines " [==[-D${name}=${${name}}]==]")
  endif()
endforeach()
cmake_language(EVAL CODE
  "execute_process(COMMAND [==[${CMAKE_COMMAND}]==]${defines} -P [==[${RUN_SCRIPT}]==] --${forward}
                   RESULT_VARIABLE run_check_status)")
