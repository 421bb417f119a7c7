# Cross-build for 64-bit Windows with clang and lld, against the mingw-w64
# x86_64 libraries: the 64-bit kelmora_vedorur.dll that 64-bit hosts load,
# which runs each call in the 32-bit helper of the i686 build. It has the
# same compilers, runtimes and PDB as cmake/i686-w64-mingw32.cmake (both
# include cmake/mingw-clang.cmake), but its PE headers say Windows Vista
# (6.0): the DLL starts its helper with a handle list, which older systems
# lack.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kelmora_mingw_target x86_64-w64-mingw32)
set(kelmora_windows_version 6)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
