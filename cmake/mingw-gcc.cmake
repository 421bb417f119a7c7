# The body of the mingw-w64 gcc toolchain files (the coverage builds, whose
# counters gcov reads; the shipped DLLs are built with clang, see
# cmake/mingw-clang.cmake). The including file sets CMAKE_SYSTEM_PROCESSOR,
# kelmora_mingw_target and, where the PE headers must name a Windows version
# other than the linker's default, kelmora_windows_version.
# The -posix thread model is used because GoogleTest needs std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${kelmora_mingw_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kelmora_mingw_target}-g++-posix)
set(CMAKE_RC_COMPILER ${kelmora_mingw_target}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kelmora_mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DEFINED kelmora_windows_version)
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT
        "-Wl,--major-os-version,${kelmora_windows_version} -Wl,--minor-os-version,0 -Wl,--major-subsystem-version,${kelmora_windows_version} -Wl,--minor-subsystem-version,0")
  endforeach()
endif()
