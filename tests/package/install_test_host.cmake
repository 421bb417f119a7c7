# Installs the library into a fresh prefix, checks what landed there, then
# configures, builds and runs the host project in host/ against the
# installed package, outside the source tree.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DTEST_HOST_SOURCE=... -DPLATFORM=windows|posix
#         -DCONFIG=... -DGENERATOR=... -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=...
#         [-DTOOLCHAIN=file -DEMULATOR=program] [-DC_COMPILER=... -DSANITIZE=...]
#         [-DPDB=ON]
#         -P install_test_host.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(prefix ${WORK}/prefix)
set(host_build ${WORK}/host-build)
set(run_dir ${WORK}/run)
kelmora_fresh_folder(${WORK})
file(MAKE_DIRECTORY ${run_dir})

kelmora_run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config "${CONFIG}")
kelmora_library_files(expected PLATFORM ${PLATFORM} CONFIG "${CONFIG}"
  BINDIR ${BINDIR} LIBDIR ${LIBDIR} INCLUDEDIR ${INCLUDEDIR} PDB "${PDB}")
kelmora_expect_files(${prefix} ${expected})

set(configure_args -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${CONFIG})
if(TOOLCHAIN)
  # A cross toolchain searches packages only below its own root: point the
  # host straight at the package folder.
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -Dkelmora_vedorur_DIR=${prefix}/${LIBDIR}/cmake/kelmora_vedorur)
else()
  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
  if(SANITIZE)
    # A sanitized library needs its runtime linked into the program.
    list(APPEND configure_args -DCMAKE_C_FLAGS=-fsanitize=${SANITIZE}
         -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE})
  endif()
endif()
kelmora_run(COMMAND ${CMAKE_COMMAND} -S ${TEST_HOST_SOURCE} -B ${host_build} ${configure_args})
kelmora_run(COMMAND ${CMAKE_COMMAND} --build ${host_build} --config "${CONFIG}")

file(GLOB_RECURSE host LIST_DIRECTORIES false ${host_build}/kelmora_test_host ${host_build}/kelmora_test_host.exe)
if(NOT host)
  message(FATAL_ERROR "the host program was not built in ${host_build}")
endif()
list(GET host 0 host)
if(PLATFORM STREQUAL "windows")
  # It must run with the installed DLL beside it.
  get_filename_component(host_dir ${host} DIRECTORY)
  if(NOT EXISTS ${host_dir}/kelmora_vedorur.dll)
    message(FATAL_ERROR "no kelmora_vedorur.dll beside ${host}")
  endif()
  file(SHA256 ${host_dir}/kelmora_vedorur.dll beside)
  file(SHA256 ${prefix}/${BINDIR}/kelmora_vedorur.dll installed)
  if(NOT beside STREQUAL installed)
    message(FATAL_ERROR "the DLL beside the host is not the installed one")
  endif()
endif()
kelmora_run(WORKING_DIRECTORY ${run_dir} OUTPUT out COMMAND ${EMULATOR} ${host})
message("${out}")
