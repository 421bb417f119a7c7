# Folders of small broken installs for doctor's tests, made from the build:
#   cmake -DBIN=<bin> -DNOENTRY=<noentry module> -DTINY64=<64-bit module>
#         -DLIBRARY=<library file> -DMODULE=<device module> -DWORK=<folder> -P layout.cmake
# Each host folder holds the library; what sits beside it differs.
file(REMOVE_RECURSE ${WORK})
get_filename_component(module_name ${MODULE} NAME)
get_filename_component(library_name ${LIBRARY} NAME)
foreach(folder empty noentry x64 text good cwd)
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
