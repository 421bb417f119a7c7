# Renders the zip's README.txt: kelmora_generate makes it from
# packaging/windows/README.in.txt and the fragments in docs/shared/, then
# the versions are filled in and every line ends in CR LF. A @NAME@ of the
# text that names no value given here stops the rendering, rather than
# leave a blank in the file.
#
#   cmake -DGENERATE=program -DSOURCE_DIR=... -DOUT=.../README.txt
#         -DPROJECT_VERSION=... -DKELMORA_FILE_VERSION=... -P readme-txt.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GENERATE} ${SOURCE_DIR} --readme-txt ${OUT}.in RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "kelmora_generate could not render README.txt (${status})")
endif()
file(READ ${OUT}.in text)
string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" names "${text}")
list(REMOVE_DUPLICATES names)
foreach(name IN LISTS names)
  string(REPLACE "@" "" name ${name})
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "README.txt names @${name}@, which the rendering is not given")
  endif()
endforeach()
configure_file(${OUT}.in ${OUT} @ONLY NEWLINE_STYLE CRLF)
# configure_file leaves an unchanged file as it was: the build must see it new.
file(TOUCH ${OUT})
