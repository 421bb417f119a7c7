# Folders of small broken installs for doctor's tests, made from the build:
#   cmake [-DLIBRARY=<library file> -DMODULE=<device module> -DNOENTRY=<noentry module>
#          -DUNMARKED=<unmarked simulator> -DNEEDS_DEP=<module whose import is left out>
#          -DCRASH=<module that crashes>
#          [-DTINY64=<64-bit module>] [-DPYTHON=<python3> -DCRAFTED=<crafted_pe.py>]]
#         ["-DPLACES=folder/file|source;..."] -DWORK=<folder> -P layout.cmake
# With LIBRARY, each host folder holds the library; what sits beside it
# differs. PLACES: further files, each copied from its source, or for the
# source "text" a text file, for "folder" a folder.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
foreach(place IN LISTS PLACES)
  string(REPLACE "|" ";" place "${place}")
  list(GET place 0 destination)
  list(GET place 1 source)
  get_filename_component(folder ${WORK}/${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  if(source STREQUAL "text")
    file(WRITE ${WORK}/${destination} "This is a note, not a program.\n")
  elseif(source STREQUAL "folder")
    file(MAKE_DIRECTORY ${WORK}/${destination})
  else()
    file(COPY_FILE ${source} ${WORK}/${destination})
  endif()
endforeach()
if(NOT LIBRARY)
  return()
endif()
get_filename_component(module_name ${MODULE} NAME)
get_filename_component(library_name ${LIBRARY} NAME)
foreach(folder empty noentry x64 text good cwd needsdep directory unmarked crash)
  file(MAKE_DIRECTORY ${WORK}/${folder})
  file(COPY_FILE ${LIBRARY} ${WORK}/${folder}/${library_name})
endforeach()
file(COPY_FILE ${NOENTRY} ${WORK}/noentry/${module_name})
if(TINY64)
  file(COPY_FILE ${TINY64} ${WORK}/x64/${module_name})
endif()
file(WRITE ${WORK}/text/${module_name} "This is a note, not a module.\n")
file(COPY_FILE ${MODULE} ${WORK}/good/${module_name})
# The current directory of one test: a module there is never used.
file(COPY_FILE ${MODULE} ${WORK}/cwd/${module_name})
# A module that imports from one that is not beside it, nor anywhere else.
file(COPY_FILE ${NEEDS_DEP} ${WORK}/needsdep/${module_name})
# A module that ends the process that runs its code.
file(COPY_FILE ${CRASH} ${WORK}/crash/${module_name})
# A folder with the module's name.
file(MAKE_DIRECTORY ${WORK}/directory/${module_name})
# The simulator without its version resource: a device maker's module.
file(COPY_FILE ${UNMARKED} ${WORK}/unmarked/${module_name})
# A library file of 65,536 exports whose names name none of the two.
if(PYTHON AND CRAFTED)
  file(MAKE_DIRECTORY ${WORK}/crafted)
  execute_process(COMMAND ${PYTHON} ${CRAFTED} ${WORK}/crafted/${library_name}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
# POSIX: FIFOs where doctor reads, that would make a blocking open wait.
if(NOT module_name MATCHES "[.]dll$")
  foreach(fifo fifo/${library_name} fifomodule/${module_name})
    get_filename_component(folder ${WORK}/${fifo} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND mkfifo ${WORK}/${fifo} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
