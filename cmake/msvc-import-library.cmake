# kelmora_vedorur.lib, an import library in the MSVC format, made from the
# module-definition file: for hosts linked with the MSVC toolchain.
# i386 C names carry a leading underscore (_write_file_to_disk); the import
# records strip it again, so the DLL's undecorated names are what is looked up.
# x86-64 names carry none.
find_program(KELMORA_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
  DOC "llvm-dlltool, which makes the MSVC import library")
if(NOT KELMORA_DLLTOOL)
  message(WARNING "llvm-dlltool not found: no kelmora_vedorur.lib, and the Windows zip lacks it")
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kelmora_dlltool_machine i386:x86-64)
else()
  set(kelmora_dlltool_machine i386)
endif()
set(KELMORA_MSVC_IMPLIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/kelmora_vedorur.lib)
set(kelmora_def_file ${PROJECT_SOURCE_DIR}/src/exports/kelmora_vedorur.def)
add_custom_command(OUTPUT ${KELMORA_MSVC_IMPLIB}
  COMMAND ${KELMORA_DLLTOOL} -m ${kelmora_dlltool_machine} -d ${kelmora_def_file}
          -l ${KELMORA_MSVC_IMPLIB}
  DEPENDS ${kelmora_def_file}
  COMMENT "Making the MSVC import library kelmora_vedorur.lib"
  VERBATIM)
add_custom_target(kelmora_vedorur_msvc_implib ALL DEPENDS ${KELMORA_MSVC_IMPLIB})
