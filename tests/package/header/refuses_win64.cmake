# Compiles the public header for 64-bit Windows and expects the compiler to
# stop at the header's #error, which names the 32-bit DLL.
#   cmake -DCOMPILER=x86_64-w64-mingw32-gcc -DINCLUDE_DIR=... -DWORK=... -P refuses_win64.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/win64.c "#include <kelmora_vedorur.h>\n")
execute_process(COMMAND ${COMPILER} -fsyntax-only -I${INCLUDE_DIR} ${WORK}/win64.c
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status STREQUAL "0")
  message(FATAL_ERROR "a 64-bit Windows build of the header was accepted")
endif()
if(NOT err MATCHES "#error.*32-bit \\(x86\\) DLL")
  message(FATAL_ERROR "the 64-bit build failed, but not at the header's #error:\n${err}")
endif()
