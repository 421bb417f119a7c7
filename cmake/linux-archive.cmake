# The Linux archive, kelmora_vedorur-<version>-linux-x86_64.tar.gz: what a
# Linux host needs, made by the Windows package step beside the zip.
#   kelmora_vedorur-<version>-linux-x86_64/
#     README.txt, CHANGELOG.txt, LICENSE.txt   for Linux users, LF line ends
#     THIRD-PARTY.txt                          the terms of CLI11, inside kelmora-send
#     lib/      libkelmora_vedorur.so, cmake/kelmora_vedorur/ (the package config)
#     include/  kelmora_vedorur.h
#     bindings/ C#, Python and Pascal declarations, as in the zip
#     tools/    kelmora-send and the simulated libVEDorur.so, to try the
#               library without a dongle (kelmora-send finds lib/ through its
#               run path $ORIGIN/../lib; the simulated device stays out of lib/)
#
# The Windows tree (cmake/linux-archive-step.cmake.in, run by
# cmake/windows-package-forms.cmake after the zip is made and before the
# form makers, which may read the archive) builds a POSIX Release tree of
# its own with KELMORA_LINUX_ARCHIVE, installs it into a staging folder and
# writes the archive from it (packaging/linux/make_archive.py). That tree
# adds the install rules of the archive's documents
# (cmake/linux-archive-files.cmake).
set(KELMORA_LINUX_ARCHIVE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-x86_64)
# The newest versions of the system's libraries whose symbols the archive's
# binaries may need: the README states them, Package.LinuxArchive checks
# them (objdump -T). glibc 2.34 gave dlopen and __libc_start_main their
# current versions; libstdc++ 3.4.29 (GCC 11) serves the tools, the library
# itself needs libc.so.6 alone.
set(KELMORA_LINUX_GLIBC_FLOOR 2.34)
set(KELMORA_LINUX_GLIBCXX_FLOOR 3.4.29)

# The 32-bit Windows tree, whose package step makes the zip.
if(WIN32 AND NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KELMORA_LINUX_TREE ${CMAKE_BINARY_DIR}/linux-x86_64 CACHE PATH
      "Build tree of the Linux archive's library and tools (made when missing)")
  find_program(KELMORA_LINUX_CC NAMES gcc NO_CMAKE_FIND_ROOT_PATH)
  find_program(KELMORA_LINUX_CXX NAMES g++ NO_CMAKE_FIND_ROOT_PATH)
  find_program(KELMORA_LINUX_PYTHON NAMES python3 NO_CMAKE_FIND_ROOT_PATH)
  # The tests read the archive's ELF files with it.
  find_program(KELMORA_LINUX_OBJDUMP NAMES objdump NO_CMAKE_FIND_ROOT_PATH)
  mark_as_advanced(KELMORA_LINUX_CC KELMORA_LINUX_CXX KELMORA_LINUX_PYTHON KELMORA_LINUX_OBJDUMP)
  if(NOT KELMORA_LINUX_CC OR NOT KELMORA_LINUX_CXX OR NOT KELMORA_LINUX_PYTHON)
    message(FATAL_ERROR "the Linux archive needs the build machine's gcc, g++ and python3")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/linux-archive-step.cmake.in
    ${CMAKE_BINARY_DIR}/linux-archive-step.cmake @ONLY)
endif()
