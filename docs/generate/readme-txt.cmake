# Renders the zip's README.txt: kelmora_generate makes it from
# packaging/windows/README.in.txt and the fragments in docs/shared/, then
# the version is filled in and every line ends in CR LF.
#
#   cmake -DGENERATE=program -DSOURCE_DIR=... -DOUT=.../README.txt
#         -DPROJECT_VERSION=... -P readme-txt.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GENERATE} ${SOURCE_DIR} --readme-txt ${OUT}.in RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "kelmora_generate could not render README.txt (${status})")
endif()
configure_file(${OUT}.in ${OUT} @ONLY NEWLINE_STYLE CRLF)
# configure_file leaves an unchanged file as it was: the build must see it new.
file(TOUCH ${OUT})
