# Renders a package's README.txt: kelmora_generate makes it from TEMPLATE
# (by default the zip's packaging/windows/README.in.txt) and the fragments in
# docs/shared/, then the variables passed with -D (the versions, and what the
# template names besides) are filled in and every line ends in NEWLINE (CRLF
# by default, the zip's; LF for the Linux archive). A @NAME@ of the text that
# names no value given here stops the rendering, rather than leave a blank in
# the file.
#
#   cmake -DGENERATE=program -DSOURCE_DIR=... -DOUT=.../README.txt
#         -DPROJECT_VERSION=... -DKELMORA_FILE_VERSION=...
#         [-DTEMPLATE=path below SOURCE_DIR] [-DNEWLINE=LF] -P readme-txt.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT TEMPLATE)
  set(TEMPLATE packaging/windows/README.in.txt)
endif()
if(NOT NEWLINE)
  set(NEWLINE CRLF)
endif()
execute_process(COMMAND ${GENERATE} ${SOURCE_DIR} --readme-txt ${OUT}.in ${TEMPLATE}
  RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "kelmora_generate could not render ${OUT} (${status})")
endif()
file(READ ${OUT}.in text)
string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" names "${text}")
list(REMOVE_DUPLICATES names)
foreach(name IN LISTS names)
  string(REPLACE "@" "" name ${name})
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "${OUT} names @${name}@, which the rendering is not given")
  endif()
endforeach()
configure_file(${OUT}.in ${OUT} @ONLY NEWLINE_STYLE ${NEWLINE})
# configure_file leaves an unchanged file as it was: the build must see it new.
file(TOUCH ${OUT})
