# Cross-build for 64-bit Windows with clang and lld, against the mingw-w64
# x86_64 libraries: the 64-bit kelmora_vedorur.dll that 64-bit hosts load,
# which runs each call in the 32-bit helper of the i686 build. The same
# compilers, runtimes and PDB as cmake/i686-w64-mingw32.cmake; the PE
# headers say Windows Vista (6.0): the DLL starts its helper with a handle
# list, which older systems lack.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kelmora_mingw_target x86_64-w64-mingw32)
set(kelmora_mingw_root /usr/${kelmora_mingw_target})
set(kelmora_mingw_gcc_dir /usr/lib/gcc/${kelmora_mingw_target}/12-posix)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${kelmora_mingw_target})
set(CMAKE_CXX_COMPILER_TARGET ${kelmora_mingw_target})
set(CMAKE_RC_COMPILER ${kelmora_mingw_target}-windres)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "Archive indexer")
set(CMAKE_OBJDUMP ${kelmora_mingw_target}-objdump CACHE FILEPATH "objdump")
set(CMAKE_STRIP ${kelmora_mingw_target}-strip CACHE FILEPATH "strip")

set(kelmora_cxx_include ${kelmora_mingw_gcc_dir}/include/c++)
string(JOIN " " kelmora_mingw_flags
  --sysroot=${kelmora_mingw_root}
  -B${kelmora_mingw_gcc_dir}/)
# The type_info settings that gcc predefines for this target (see
# cmake/i686-w64-mingw32.cmake).
set(CMAKE_C_FLAGS_INIT "${kelmora_mingw_flags}")
set(CMAKE_CXX_FLAGS_INIT
  "${kelmora_mingw_flags} -isystem ${kelmora_cxx_include} -isystem ${kelmora_cxx_include}/${kelmora_mingw_target} -D__GXX_TYPEINFO_EQUALITY_INLINE=0 -D__GXX_MERGED_TYPEINFO_NAMES=0")
string(JOIN " " kelmora_mingw_link_flags
  -fuse-ld=lld
  -L${kelmora_mingw_gcc_dir}
  -lpthread
  -Wl,--subsystem,console
  -Wl,--major-os-version,6 -Wl,--minor-os-version,0
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
  -Wl,--stack,0x200000)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${kelmora_mingw_link_flags}")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${kelmora_mingw_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
