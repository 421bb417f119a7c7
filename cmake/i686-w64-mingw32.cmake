# Cross-build for 32-bit Windows with clang and lld, against the mingw-w64
# i686 libraries: the same C runtime (msvcrt), the C++ library of the -posix
# gcc (GoogleTest needs std::mutex), winpthreads linked statically. Unlike
# gcc, clang writes CodeView debug information, from which lld makes a PDB
# (see cmake/windows-pdb.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(kelmora_mingw_target i686-w64-mingw32)
# Windows 4.0 and later in the PE headers: Windows XP SP3 runs the DLL.
set(kelmora_windows_version 4)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
