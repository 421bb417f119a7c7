# kelmora_render_readme(TARGET target OUT file TEMPLATE path-below-source
#                       NEWLINE CRLF|LF COMMENT text [VALUES -DNAME=value...])
# A package's README.txt, rendered at build time by this build's
# kelmora_generate from TEMPLATE and the fragments in docs/shared/, with the
# versions and VALUES filled in (docs/generate/readme-txt.cmake), as the
# target `target`, built with ALL.
function(kelmora_render_readme)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;OUT;TEMPLATE;NEWLINE;COMMENT" "VALUES")
  file(GLOB fragments CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/shared/*)
  add_custom_command(OUTPUT ${arg_OUT}
    COMMAND ${CMAKE_COMMAND} -DGENERATE=$<TARGET_FILE:kelmora_generate>
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${arg_OUT}
      -DTEMPLATE=${arg_TEMPLATE} -DNEWLINE=${arg_NEWLINE}
      -DPROJECT_VERSION=${PROJECT_VERSION} -DKELMORA_FILE_VERSION=${KELMORA_FILE_VERSION}
      ${arg_VALUES}
      -P ${PROJECT_SOURCE_DIR}/docs/generate/readme-txt.cmake
    DEPENDS kelmora_generate ${PROJECT_SOURCE_DIR}/docs/generate/generate.cpp
      ${PROJECT_SOURCE_DIR}/docs/generate/readme-txt.cmake
      ${PROJECT_SOURCE_DIR}/${arg_TEMPLATE} ${fragments}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  add_custom_target(${arg_TARGET} ALL DEPENDS ${arg_OUT})
endfunction()
