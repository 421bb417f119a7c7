# Builds the 32-bit parts of the 64-bit tests in TREE (configuring it first
# when it is new) and copies FILES from there to the same places below
# DESTINATION.
#   cmake -DTREE=... -DSOURCE=... -DGENERATOR=... -DBUILD_TYPE=... -DTOOLCHAIN=...
#         -DTARGETS=a;b -DFILES=x;y -DDESTINATION=... -P build_parts32.cmake
cmake_minimum_required(VERSION 3.25)
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the 32-bit parts: ${what} failed (${status}) in ${TREE}")
  endif()
endfunction()
if(NOT EXISTS ${TREE}/CMakeCache.txt)
  step(configuring ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G ${GENERATOR}
       -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
step(building ${CMAKE_COMMAND} --build ${TREE} --target ${TARGETS})
foreach(file IN LISTS FILES)
  get_filename_component(folder ${DESTINATION}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  step("copying ${file}" ${CMAKE_COMMAND} -E copy_if_different ${TREE}/${file} ${folder})
endforeach()
