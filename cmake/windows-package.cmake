# The Windows zip, made by CPack from the install rules:
#   kelmora_vedorur-<version>-win32/
#     README.txt, CHANGELOG.txt          for Windows users, CR LF line ends
#     LICENSE.txt, THIRD-PARTY.txt       the licence, and the terms of the
#                                        third-party code inside the binaries
#     bin/      kelmora_vedorur.dll, kelmora_vedorur.pdb (clang builds)
#     bin64/    the 64-bit kelmora_vedorur.dll and its PDB, and its helper
#               kelmora_vedorur32.exe with its PDB (cmake/windows64.cmake)
#     include/  kelmora_vedorur.h
#     lib/      libkelmora_vedorur.dll.a (MinGW), kelmora_vedorur.lib (MSVC),
#               kelmora_vedorur.def, cmake/kelmora_vedorur/ (the package config,
#               which picks bin64/ and lib64/ for a 64-bit consumer)
#     lib64/    the same for the 64-bit DLL
#     examples/ three host programs in C (import library, run-time loading,
#               CMake), built from the unpacked zip by the tests
#     bindings/ C#, Python and Pascal declarations
#     tools/    kelmora-send.exe, the simulated VEDorur.dll and a copy of the
#               library, to try the library without a dongle
# Binaries of a gcc build are stripped of their debug information.
set(kelmora_package_files ${CMAKE_BINARY_DIR}/package-files)
# README.txt is rendered at build time by the build machine's kelmora_generate.
include(${CMAKE_CURRENT_LIST_DIR}/render-readme.cmake)
kelmora_render_readme(TARGET kelmora_package_readme OUT ${kelmora_package_files}/README.txt
  TEMPLATE packaging/windows/README.in.txt NEWLINE CRLF COMMENT "Rendering README.txt for the zip")
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${kelmora_package_files}/CHANGELOG.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE
  ${kelmora_package_files}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${kelmora_package_files}/README.txt ${kelmora_package_files}/CHANGELOG.txt
              ${kelmora_package_files}/LICENSE.txt
  DESTINATION . COMPONENT package_docs EXCLUDE_FROM_ALL)
# THIRD-PARTY.txt: which shipped program or DLL holds which third-party
# part, read from the linker's map of each (cmake/third-party.cmake), with
# the terms of each part. Written when the zip is made: bin64/'s DLL is
# built then, by component win64, which CPACK_COMPONENTS_ALL installs
# before package_docs.
set(kelmora_shipped_images
  "bin/kelmora_vedorur.dll=$<TARGET_PROPERTY:kelmora_vedorur,KELMORA_ORIGIN_MAP>"
  "bin64/kelmora_vedorur.dll=${KELMORA_WIN64_TREE}/maps/kelmora_vedorur.origin.map"
  "bin64/kelmora_vedorur32.exe=$<TARGET_PROPERTY:kelmora_vedorur32,KELMORA_ORIGIN_MAP>"
  "tools/kelmora-send.exe=$<TARGET_PROPERTY:kelmora-send,KELMORA_ORIGIN_MAP>"
  "tools/VEDorur.dll=$<TARGET_PROPERTY:VEDorur,KELMORA_ORIGIN_MAP>"
  "tools/kelmora_vedorur.dll=$<TARGET_PROPERTY:kelmora_vedorur,KELMORA_ORIGIN_MAP>")
set(kelmora_own_extensions
  ${CMAKE_C_OUTPUT_EXTENSION} ${CMAKE_CXX_OUTPUT_EXTENSION} ${CMAKE_RC_OUTPUT_EXTENSION})
list(REMOVE_DUPLICATES kelmora_own_extensions)
# Read by the package step and by the test of the notices.
set(KELMORA_SHIPPED_IMAGES ${kelmora_package_files}/shipped-images.cmake)
file(GENERATE OUTPUT ${KELMORA_SHIPPED_IMAGES} CONTENT
"set(kelmora_shipped_images \"${kelmora_shipped_images}\")
set(kelmora_own_extensions \"${kelmora_own_extensions}\")
")
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DIMAGES=${KELMORA_SHIPPED_IMAGES}\"
    \"-DTABLE=${PROJECT_SOURCE_DIR}/packaging/windows/third-party-parts.txt\"
    \"-DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY.in.txt\"
    \"-DOUT=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/THIRD-PARTY.txt\"
    \"-DKELMORA_CLI11_INCLUDE=${KELMORA_CLI11_INCLUDE}\"
    -P \"${PROJECT_SOURCE_DIR}/cmake/third-party.cmake\"
  COMMAND_ERROR_IS_FATAL ANY)"
  COMPONENT package_docs EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/bindings
  DESTINATION . COMPONENT package_docs EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# One zip that holds the listed components, the tools among them.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# package_docs last: its THIRD-PARTY.txt reads the map of win64's DLL.
set(CPACK_COMPONENTS_ALL library header win64 tools package_docs)
# A clang build has its debug information in the PDB, which must keep
# matching the DLL: nothing to strip. A gcc build carries DWARF inside.
if(KELMORA_PDB)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows-package-time.cmake)
# Signed when the environment names a certificate at package time.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows-sign.cmake)
set(CPACK_KELMORA_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign-windows)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The package's other forms, made from the zip's files (windows-package-forms.cmake).
find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)
set(CPACK_KELMORA_PYTHON ${Python3_EXECUTABLE})
set(CPACK_KELMORA_FILE_VERSION ${KELMORA_FILE_VERSION})
set(CPACK_KELMORA_FORM_MAKERS
  ${PROJECT_SOURCE_DIR}/packaging/nuget/make-nupkg.py
  ${PROJECT_SOURCE_DIR}/packaging/python/make-wheels.py
)
# The Linux archive, written beside the zip before the makers run: they may
# read it (cmake/linux-archive.cmake).
set(CPACK_KELMORA_LINUX_ARCHIVE_STEP ${CMAKE_BINARY_DIR}/linux-archive-step.cmake)
set(CPACK_KELMORA_LINUX_ARCHIVE ${KELMORA_LINUX_ARCHIVE_NAME}.tar.gz)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows-package-forms.cmake)
include(CPack)
