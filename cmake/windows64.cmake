# The 64-bit half of the Windows package, made by the 32-bit build: install
# component win64 (which the zip holds; a plain install leaves it out)
#   bin64/  the 64-bit kelmora_vedorur.dll and its PDB, built in a 64-bit
#           tree of its own (configured and built here when missing), and
#           the helper kelmora_vedorur32.exe of this build, with its PDB;
#   lib64/  the 64-bit DLL's import libraries, its .def and package config.
# The package config in lib/ picks these for a 64-bit consumer.
if(KELMORA_WIN64)
  return()
endif()

set(KELMORA_WIN64_TREE ${CMAKE_BINARY_DIR}/x86_64 CACHE PATH
    "Build tree of the 64-bit DLL for the package's bin64/ and lib64/ (made when missing)")
install(TARGETS kelmora_vedorur32 RUNTIME DESTINATION bin64 COMPONENT win64 EXCLUDE_FROM_ALL)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows64-install.cmake.in
  ${CMAKE_BINARY_DIR}/windows64-install.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/windows64-install.cmake COMPONENT win64 EXCLUDE_FROM_ALL)
