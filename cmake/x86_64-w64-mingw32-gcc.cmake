# Cross-build for 64-bit Windows with the mingw-w64 x86_64 gcc: the coverage
# build of the 64-bit DLL (cmake/mingw-gcc.cmake); the shipped DLL is built
# with x86_64-w64-mingw32.cmake. The PE headers say Windows Vista (6.0), as
# the shipped 64-bit DLL's do: it starts its helper with a handle list, which
# older systems lack.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kelmora_mingw_target x86_64-w64-mingw32)
set(kelmora_windows_version 6)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc.cmake)
