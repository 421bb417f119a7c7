# Compiles a C user of the public header for 64-bit Windows, every warning
# an error: the header declares the same functions there, for the 64-bit
# DLL.
#   cmake -DCOMPILER=x86_64-w64-mingw32-gcc -DINCLUDE_DIR=... -DSOURCE=user.c -DWORK=...
#         -P win64.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror -I${INCLUDE_DIR}
                        -c ${SOURCE} -o ${WORK}/user64.o
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the header does not compile for 64-bit Windows:\n${out}\n${err}")
endif()
