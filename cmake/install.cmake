# Install rules, the CMake package config and, on Windows, the zip package.
#
#   cmake --install BUILD [--prefix DIR]           the library, its header and
#                                                  the package config
#   cmake --install BUILD --component tools ...    kelmora-send and the
#                                                  simulated device module
#   cmake --build BUILD --target package           (Windows) the zip
#
# A host then writes find_package(kelmora_vedorur CONFIG REQUIRED) and links
# kelmora_vedorur::kelmora_vedorur.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelmora_vedorur)

# ---- the library -------------------------------------------------------------

# Windows: the DLL in bin/, its import library in lib/. POSIX: the .so in lib/.
install(TARGETS kelmora_vedorur
  EXPORT kelmora_vedorurTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The header serves both Windows DLLs: a component of its own, which the
# zip takes once, from this tree, and the 64-bit tree's install step leaves out.
install(FILES ${PROJECT_SOURCE_DIR}/include/kelmora_vedorur.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT header)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/msvc-import-library.cmake)
  if(TARGET kelmora_vedorur_msvc_implib)
    install(FILES ${KELMORA_MSVC_IMPLIB}
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
  endif()
  # The exports, for toolchains that make their own import library.
  install(FILES ${PROJECT_SOURCE_DIR}/src/exports/kelmora_vedorur.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
endif()

install(EXPORT kelmora_vedorurTargets
  NAMESPACE kelmora_vedorur::
  DESTINATION ${KELMORA_INSTALL_CMAKEDIR}
  COMPONENT library)
# Same major version. The pointer size is checked too, so that a consumer
# never picks up a library it cannot load; but the 32-bit Windows package
# serves both: its config picks the 64-bit DLL of bin64/ for a 64-bit
# consumer (see cmake/windows64.cmake).
if(WIN32 AND NOT KELMORA_WIN64)
  set(KELMORA_CONFIG_PICKS_64 ON)
  set(kelmora_arch_independent ARCH_INDEPENDENT)
else()
  set(KELMORA_CONFIG_PICKS_64 OFF)
  set(kelmora_arch_independent "")
endif()
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kelmora_vedorurConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package-config/kelmora_vedorurConfig.cmake
  INSTALL_DESTINATION ${KELMORA_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/package-config/kelmora_vedorurConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion
  ${kelmora_arch_independent})
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/package-config/kelmora_vedorurConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/package-config/kelmora_vedorurConfigVersion.cmake
  DESTINATION ${KELMORA_INSTALL_CMAKEDIR} COMPONENT library)

# The 64-bit build installs the library alone.
if(KELMORA_WIN64)
  return()
endif()

# ---- tools: kelmora-send and the simulated device ------------------------------

# Only installed on request (--component tools). On Windows they go to a
# folder of their own, with a copy of the library: kelmora-send loads the
# library from its own folder, and the library loads VEDorur.dll from the
# application's folder. Kept apart from bin/, the simulated VEDorur.dll is
# never copied by mistake beside a host together with the library.
# The Linux archive does the same with its tools/ (cmake/linux-archive.cmake).
if(WIN32 OR KELMORA_LINUX_ARCHIVE)
  set(kelmora_tools_bindir tools)
  set(kelmora_tools_libdir tools)
else()
  set(kelmora_tools_bindir ${CMAKE_INSTALL_BINDIR})
  set(kelmora_tools_libdir ${CMAKE_INSTALL_LIBDIR})
endif()

# Import libraries that come with these installs go to a component that is
# never installed: VEDorur's is of no use, the library's is in lib/ already.
install(TARGETS kelmora-send
  RUNTIME DESTINATION ${kelmora_tools_bindir} COMPONENT tools EXCLUDE_FROM_ALL)
install(TARGETS VEDorur
  RUNTIME DESTINATION ${kelmora_tools_libdir} COMPONENT tools EXCLUDE_FROM_ALL
  LIBRARY DESTINATION ${kelmora_tools_libdir} COMPONENT tools EXCLUDE_FROM_ALL
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT unused EXCLUDE_FROM_ALL)
if(WIN32)
  install(TARGETS kelmora_vedorur
    RUNTIME DESTINATION ${kelmora_tools_bindir} COMPONENT tools EXCLUDE_FROM_ALL
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT unused EXCLUDE_FROM_ALL)
endif()

# ---- the Windows zip -----------------------------------------------------------

# The Linux archive's documents, in its own tree.
if(KELMORA_LINUX_ARCHIVE AND NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/linux-archive-files.cmake)
endif()
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows64.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)
endif()
