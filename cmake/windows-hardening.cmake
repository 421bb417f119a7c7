# Hardened Windows images. Every program and DLL that ships is linked by
# kelmora_windows_image(), which gives it
#   - stack protection: its code, and that of the libraries named in
#     kelmora_stack_protect(), compiled with -fstack-protector-strong against
#     the guard of src/hardening;
#   - ASLR and DEP: DYNAMIC_BASE and NX_COMPAT, on x64 also HIGH_ENTROPY_VA;
#   - on x86 NO_SEH: nothing in these images registers an exception handler
#     (the C++ runtime unwinds with DWARF tables), so the system may refuse
#     every handler found in them;
#   - an entry point that seeds the stack guard before the C runtime starts;
#   - a linker map (build tree only), from which the tests read where the
#     entry point and the guard come from, and a map of the archive and
#     member each symbol came from (target property KELMORA_ORIGIN_MAP),
#     from which the package's THIRD-PARTY.txt says what third-party code
#     the image holds (cmake/third-party.cmake): maps/<target>.origin.map of
#     the build tree. With gcc, GNU ld's one map is both.
# lld makes no section both writable and executable, and none shared; the
# tests check that too, on every image made here (tests/artefacts).
if(NOT WIN32)
  function(kelmora_stack_protect target)
  endfunction()
  function(kelmora_windows_image target)
  endfunction()
  return()
endif()

set(kelmora_hardening_dir ${PROJECT_SOURCE_DIR}/src/hardening)

# The guard and its seeding, and the two entry points. They run before the
# guard has its value: built without stack protection.
add_library(kelmora_stack_guard STATIC ${kelmora_hardening_dir}/stack_guard_windows.cpp)
add_library(kelmora_dll_entry OBJECT ${kelmora_hardening_dir}/dll_entry_windows.cpp)
add_library(kelmora_exe_entry OBJECT ${kelmora_hardening_dir}/exe_entry_windows.cpp)
foreach(target kelmora_stack_guard kelmora_dll_entry kelmora_exe_entry)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${KELMORA_WARNINGS} -fno-stack-protector
    -fno-exceptions -fno-rtti)
endforeach()

# kelmora_stack_protect(target): the target's code compiled with
# -fstack-protector-strong (every function with a local array, or that takes
# the address of a local, checks the guard on return), and the guard linked
# into whatever links the target, ahead of the compiler's own libssp, which
# is then never taken.
function(kelmora_stack_protect target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${target} PUBLIC kelmora_stack_guard)
  else()
    target_link_libraries(${target} PRIVATE kelmora_stack_guard)
  endif()
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kelmora_image_flags -Wl,--high-entropy-va)
  set(kelmora_dll_entry_symbol kelmora_dll_entry)
  set(kelmora_exe_entry_symbol kelmora_exe_entry)
else()
  set(kelmora_image_flags -Wl,--no-seh)
  # i386 C names, the DLL entry's __stdcall decoration.
  set(kelmora_dll_entry_symbol _kelmora_dll_entry@12)
  set(kelmora_exe_entry_symbol _kelmora_exe_entry)
endif()
list(APPEND kelmora_image_flags -Wl,--dynamicbase -Wl,--nxcompat)

# kelmora_windows_image(target): the hardening above for a program or DLL
# target; the target is listed in the global property KELMORA_WINDOWS_IMAGES
# and its map is in the target property KELMORA_MAP.
function(kelmora_windows_image target)
  kelmora_stack_protect(${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    target_link_libraries(${target} PRIVATE kelmora_dll_entry)
    set(entry ${kelmora_dll_entry_symbol})
  elseif(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE kelmora_exe_entry)
    set(entry ${kelmora_exe_entry_symbol})
  else()
    message(FATAL_ERROR "kelmora_windows_image(${target}): not a program or DLL")
  endif()
  target_link_options(${target} PRIVATE ${kelmora_image_flags} -Wl,--entry,${entry})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/maps)
  set(origin_map ${CMAKE_BINARY_DIR}/maps/${target}.origin.map)
  set_target_properties(${target} PROPERTIES KELMORA_ORIGIN_MAP ${origin_map})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The map's path on the link line is relative to the folder the link
    # runs in: lld records the command line in a PDB, which must not name
    # the build folder.
    get_target_property(binary_dir ${target} BINARY_DIR)
    if(CMAKE_GENERATOR MATCHES "Ninja")
      set(link_dir ${CMAKE_BINARY_DIR})
    else()
      set(link_dir ${binary_dir})
    endif()
    set(map ${CMAKE_BINARY_DIR}/maps/${target}.map)
    file(RELATIVE_PATH relative_map ${link_dir} ${map})
    # lld's own map names an archive member without its archive; its
    # link.exe-style map names both.
    file(RELATIVE_PATH relative_origin_map ${link_dir} ${origin_map})
    target_link_options(${target} PRIVATE -Wl,-Map=${relative_map}
      -Wl,--Xlink=-map:${relative_origin_map})
    set_target_properties(${target} PROPERTIES KELMORA_MAP ${map})
  else()
    target_link_options(${target} PRIVATE -Wl,-Map=${origin_map})
  endif()
  set_property(GLOBAL APPEND PROPERTY KELMORA_WINDOWS_IMAGES ${target})
endfunction()
