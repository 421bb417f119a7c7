# Windows build with clang and lld (cmake/i686-w64-mingw32.cmake):
# CodeView debug information, and a PDB for the library that Windows
# debuggers read, named by the DLL's debug directory. Build outputs that do
# not depend on the folders they were built in, nor on the time:
#   - lld's /Brepro: the PE header's and the debug directory's time stamps
#     are a hash of the file; the PDB's GUID is a hash of the PDB;
#   - clang runs through cmake/relative-compile.sh, which keeps the paths of
#     the clone and of the build folder out of the recorded command line;
#   - the DLL names its PDB by file name alone (/pdbaltpath), and lld turns
#     the relative source paths into ones below a fixed folder
#     (/pdbsourcepath).
# Sets KELMORA_PDB when the library gets a PDB.
set(KELMORA_PDB OFF)
if(NOT (WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
        AND CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "GNU"))
  return()
endif()
set(KELMORA_PDB ON)
# The machine llvm-dlltool makes import libraries for.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KELMORA_DLLTOOL_MACHINE i386:x86-64)
else()
  set(KELMORA_DLLTOOL_MACHINE i386)
endif()

# Where the compiler runs (see cmake/relative-compile.sh): a folder with a
# link to the source folder and one to the build folder. In the PDB, file
# names relative to it are made absolute below C:\, so the sources appear
# as C:\kelmora_vedorur\src\...
set(kelmora_compile_view ${CMAKE_BINARY_DIR}/relative-compile)
file(MAKE_DIRECTORY ${kelmora_compile_view})
file(REMOVE ${kelmora_compile_view}/kelmora_vedorur ${kelmora_compile_view}/build)
file(CREATE_LINK ${PROJECT_SOURCE_DIR} ${kelmora_compile_view}/kelmora_vedorur SYMBOLIC)
file(CREATE_LINK ${CMAKE_BINARY_DIR} ${kelmora_compile_view}/build SYMBOLIC)
set(KELMORA_PDB_SOURCE_ROOT "C:/")

add_compile_options(-gcodeview)
# No DWARF (the static C and C++ runtimes bring some along) and no symbol
# table in the programs and DLLs; the library, which has a PDB, drops the
# DWARF after the link.
add_link_options(-Wl,--Xlink=-Brepro -Wl,--strip-all)
find_program(KELMORA_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED
  DOC "llvm-objcopy, which drops the runtimes' DWARF from the library")
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/relative-compile.sh
      ${kelmora_compile_view} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  # Arguments in response files would escape the launcher.
  set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
  set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_OBJECTS OFF)
  set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_LIBRARIES OFF)
endforeach()

include(GNUInstallDirs)

# kelmora_pdb(target [DESTINATION dir] [COMPONENT component]
#             [EXCLUDE_FROM_ALL]): the target's PDB beside it, named in its
# debug directory by file name, and installed with it (by default to the
# binaries' folder, component library). Every path on its link line must
# lie in the build tree, which CMake then passes relative: lld records the
# link command in the PDB.
function(kelmora_pdb target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "DESTINATION;COMPONENT" "")
  if(NOT arg_DESTINATION)
    set(arg_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT library)
  endif()
  set(exclude "")
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--pdb=
    -Wl,--Xlink=-pdbaltpath:%_PDB%
    -Wl,--Xlink=-pdbsourcepath:${KELMORA_PDB_SOURCE_ROOT})
  # With a PDB, lld keeps the DWARF sections of its inputs (--strip-all
  # does not apply): they go after the link. The PDB still matches, as the
  # debug directory and every other section stay as they are.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${KELMORA_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
    VERBATIM)
  install(FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
    DESTINATION ${arg_DESTINATION} COMPONENT ${arg_COMPONENT} ${exclude})
endfunction()


# kelmora_export_table(target def_file): the DLL's export table, made from
# the module-definition file instead of by lld, whose table (lld 14) starts
# at ordinal 0 with an empty slot: this one starts at the lowest ordinal, as
# GNU ld's does, so the exports and their ordinals are the same with either
# toolchain. It is linked as an .edata section, which lld takes as it is.
# The import library is made from the same file by llvm-dlltool after the
# link, replacing lld's (which knows no exports then). Understands
# "LIBRARY name" and "name @ordinal" lines.
function(kelmora_export_table target def_file)
  find_program(KELMORA_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
    DOC "llvm-dlltool, which makes import libraries")
  file(STRINGS ${def_file} lines)
  set(library "")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line STREQUAL "EXPORTS")
      continue()
    elseif(line MATCHES "^LIBRARY[ \t]+\"?([^ \t\"]+)\"?$")
      set(library ${CMAKE_MATCH_1})
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)$")
      list(APPEND names ${CMAKE_MATCH_1})
      set(ordinal_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    else()
      message(FATAL_ERROR "${def_file}: line not understood: ${line}")
    endif()
  endforeach()
  if(library STREQUAL "" OR names STREQUAL "")
    message(FATAL_ERROR "${def_file}: no LIBRARY line or no exports")
  endif()

  # Names in the name table sorted (the loader searches it by bisection);
  # the address table indexed by ordinal - base, any gap a zero entry.
  list(SORT names)
  set(low "")
  set(high 0)
  foreach(name IN LISTS names)
    set(ordinal ${ordinal_${name}})
    if(low STREQUAL "" OR ordinal LESS low)
      set(low ${ordinal})
    endif()
    if(ordinal GREATER high)
      set(high ${ordinal})
    endif()
    if(DEFINED by_ordinal_${ordinal})
      message(FATAL_ERROR "${def_file}: ordinal ${ordinal} given twice")
    endif()
    set(by_ordinal_${ordinal} ${name})
  endforeach()
  list(LENGTH names count)
  math(EXPR slots "${high} - ${low} + 1")
  # i386 C names carry a leading underscore, x86-64 ones none.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(symbol_prefix "")
  else()
    set(symbol_prefix "_")
  endif()
  set(functions "")
  foreach(ordinal RANGE ${low} ${high})
    if(DEFINED by_ordinal_${ordinal})
      string(APPEND functions "    .rva ${symbol_prefix}${by_ordinal_${ordinal}}\n")
    else()
      string(APPEND functions "    .long 0\n")
    endif()
  endforeach()
  set(name_pointers "")
  set(ordinals "")
  set(strings "")
  set(index 0)
  foreach(name IN LISTS names)
    math(EXPR slot "${ordinal_${name}} - ${low}")
    string(APPEND name_pointers "    .rva kelmora_export_name_${index}\n")
    string(APPEND ordinals "    .short ${slot}\n")
    string(APPEND strings "kelmora_export_name_${index}:\n    .asciz \"${name}\"\n")
    math(EXPR index "${index} + 1")
  endforeach()

  get_filename_component(def_name ${def_file} NAME)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_export_table.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT [[
// Made by cmake/windows-pdb.cmake from @def_name@: the export table of
// @library@.
__asm__(R"(
    .section .edata,"dr"
    .p2align 2
    .long 0, 0
    .short 0, 0
    .rva kelmora_export_library
    .long @low@, @slots@, @count@
    .rva kelmora_export_functions, kelmora_export_names, kelmora_export_ordinals
kelmora_export_functions:
@functions@kelmora_export_names:
@name_pointers@kelmora_export_ordinals:
@ordinals@kelmora_export_library:
    .asciz "@library@"
@strings@    .text
)");
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  target_sources(${target} PRIVATE ${source})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${KELMORA_DLLTOOL} -m ${KELMORA_DLLTOOL_MACHINE} -d ${def_file}
            -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
