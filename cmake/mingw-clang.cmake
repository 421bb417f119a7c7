# What both Windows toolchain files share: clang and lld targeting
# ${kelmora_mingw_target} against Debian's mingw-w64 libraries and the -posix
# gcc's C++ library, the PE headers for Windows ${kelmora_windows_version}.0
# and later. The including file sets CMAKE_SYSTEM_PROCESSOR,
# kelmora_mingw_target and kelmora_windows_version.
set(kelmora_mingw_root /usr/${kelmora_mingw_target})
# The -posix gcc's own folder: crtbegin.o and crtend.o (which register the
# frame tables that unwinding needs), libgcc, libstdc++ and its headers.
set(kelmora_mingw_gcc_dir /usr/lib/gcc/${kelmora_mingw_target}/12-posix)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${kelmora_mingw_target})
set(CMAKE_CXX_COMPILER_TARGET ${kelmora_mingw_target})
set(CMAKE_RC_COMPILER ${kelmora_mingw_target}-windres)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "Archive indexer")
# The tests read the PE headers in GNU objdump's format.
set(CMAKE_OBJDUMP ${kelmora_mingw_target}-objdump CACHE FILEPATH "objdump")
set(CMAKE_STRIP ${kelmora_mingw_target}-strip CACHE FILEPATH "strip")

# clang does not recognise Debian's gcc folder names (12-posix), so every
# folder is named: the sysroot keeps the host's /usr/include and /usr/lib out
# of the search, -B picks gcc's start files.
set(kelmora_cxx_include ${kelmora_mingw_gcc_dir}/include/c++)
string(JOIN " " kelmora_mingw_flags
  --sysroot=${kelmora_mingw_root}
  -B${kelmora_mingw_gcc_dir}/)
# The type_info settings that gcc predefines for this target, and with
# which its libstdc++ was built: without them clang would make
# type_info::operator== inline, and an unoptimised program would define it
# a second time beside libstdc++'s own.
set(CMAKE_C_FLAGS_INIT "${kelmora_mingw_flags}")
set(CMAKE_CXX_FLAGS_INIT
  "${kelmora_mingw_flags} -isystem ${kelmora_cxx_include} -isystem ${kelmora_cxx_include}/${kelmora_mingw_target} -D__GXX_TYPEINFO_EQUALITY_INLINE=0 -D__GXX_MERGED_TYPEINFO_NAMES=0")
# libstdc++ of the -posix gcc calls winpthreads; lld takes archive members
# wherever the archive stands on the command line. The PE headers say what
# GNU ld's do: console subsystem, the Windows version the including file
# names (lld's default of 6.0 would keep 32-bit programs off Windows XP), a
# 2 MiB stack.
string(JOIN " " kelmora_mingw_link_flags
  -fuse-ld=lld
  -L${kelmora_mingw_gcc_dir}
  -lpthread
  -Wl,--subsystem,console
  -Wl,--major-os-version,${kelmora_windows_version} -Wl,--minor-os-version,0
  -Wl,--major-subsystem-version,${kelmora_windows_version} -Wl,--minor-subsystem-version,0
  -Wl,--stack,0x200000)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${kelmora_mingw_link_flags}")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${kelmora_mingw_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
