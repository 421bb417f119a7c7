# Installs the library and the tools component into a fresh prefix, checks
# what landed there, and has the installed kelmora-send write a record to
# the installed simulated device.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DCONFIG=... -DBINDIR=... -DLIBDIR=...
#         -DINCLUDEDIR=... -P tools_posix.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(prefix ${WORK}/prefix)
kelmora_fresh_folder(${WORK})
foreach(component library header tools)
  kelmora_run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                      --config "${CONFIG}" --component ${component})
endforeach()
kelmora_library_files(expected PLATFORM posix CONFIG "${CONFIG}"
  BINDIR ${BINDIR} LIBDIR ${LIBDIR} INCLUDEDIR ${INCLUDEDIR})
kelmora_expect_files(${prefix} ${expected} ${BINDIR}/kelmora-send ${LIBDIR}/libVEDorur.so)

# The library loads the device module through dlopen's search.
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
set(run_dir ${WORK}/run)
file(MAKE_DIRECTORY ${run_dir})
kelmora_send_to_simulator(${run_dir} ${prefix}/${BINDIR}/kelmora-send)
