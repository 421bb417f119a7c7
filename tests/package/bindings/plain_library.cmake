# Builds the library and the simulated device once more, in BUILD, without
# sanitizers or coverage: a Python, Mono or Free Pascal process cannot load
# a library built with AddressSanitizer (its runtime must come first in the
# process). Same sources and compilers as the build that runs the tests; the
# failure log goes to BUILD/log.
#   cmake -DSOURCE_DIR=... -DBUILD=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -P plain_library.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)

kelmora_run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD} -G "${GENERATOR}"
  -DCMAKE_BUILD_TYPE=Debug -DKELMORA_BUILD_TESTS=OFF -DKELMORA_SANITIZE=
  -DKELMORA_COVERAGE=OFF -DKELMORA_LOG_DIR=${BUILD}/log
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
kelmora_run(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target kelmora_vedorur VEDorur
                    --parallel ${jobs})
