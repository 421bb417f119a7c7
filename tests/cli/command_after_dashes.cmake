# kelmora_command_after_dashes(var)
# The arguments after "--" on this script's command line (cmake -P script --
# PROGRAM ARGS...), each as a bracket argument for execute_process through
# cmake_language(EVAL): taken literally, since a CMake list would let an
# argument that ends in a backslash (0:\request\) swallow the separator after
# it. var_FOUND says whether there was a "--".
function(kelmora_command_after_dashes var)
  set(command "")
  set(found FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(found)
      string(APPEND command " [==[${CMAKE_ARGV${i}}]==]")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(found TRUE)
    endif()
  endforeach()
  set(${var} "${command}" PARENT_SCOPE)
  set(${var}_FOUND ${found} PARENT_SCOPE)
endfunction()
