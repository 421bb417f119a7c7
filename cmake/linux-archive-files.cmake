# The Linux archive's documents, installed by its own POSIX tree
# (KELMORA_LINUX_ARCHIVE, see cmake/linux-archive.cmake) as the component
# archive_docs.
# README.txt: packaging/linux/README.in.txt with the shared fragments, the
# version, the log folder and the library floors filled in.
set(kelmora_archive_files ${CMAKE_BINARY_DIR}/archive-files)
include(${CMAKE_CURRENT_LIST_DIR}/render-readme.cmake)
kelmora_render_readme(TARGET kelmora_archive_readme OUT ${kelmora_archive_files}/README.txt
  TEMPLATE packaging/linux/README.in.txt NEWLINE LF
  COMMENT "Rendering README.txt for the Linux archive"
  VALUES -DKELMORA_LOG_DIR=${KELMORA_LOG_DIR}
    -DKELMORA_LINUX_GLIBC_FLOOR=${KELMORA_LINUX_GLIBC_FLOOR}
    -DKELMORA_LINUX_GLIBCXX_FLOOR=${KELMORA_LINUX_GLIBCXX_FLOOR})
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${kelmora_archive_files}/CHANGELOG.txt COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${kelmora_archive_files}/LICENSE.txt COPYONLY)
# THIRD-PARTY.txt: the terms of CLI11, which kelmora-send carries.
include(${CMAKE_CURRENT_LIST_DIR}/cli11-notice.cmake)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/THIRD-PARTY.in.txt
  ${kelmora_archive_files}/THIRD-PARTY.txt @ONLY)
install(FILES ${kelmora_archive_files}/README.txt ${kelmora_archive_files}/CHANGELOG.txt
              ${kelmora_archive_files}/LICENSE.txt ${kelmora_archive_files}/THIRD-PARTY.txt
  DESTINATION . COMPONENT archive_docs EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings
  DESTINATION . COMPONENT archive_docs EXCLUDE_FROM_ALL)
