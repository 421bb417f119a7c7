# Cross-build for 32-bit Windows with the mingw-w64 i686 gcc: the coverage
# build of the 32-bit DLL (cmake/mingw-gcc.cmake); the shipped DLL is built
# with i686-w64-mingw32.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kelmora_mingw_target i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc.cmake)
