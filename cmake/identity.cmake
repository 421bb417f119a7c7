# The build's identity in every version resource. KELMORA_FILE_VERSION,
# PROJECT_VERSION and KELMORA_COPYRIGHT come from the root CMakeLists.txt;
# the commit is read when the build runs (cmake/write-identity.cmake) into
# KELMORA_IDENTITY_HEADER, which the resources include.
set(KELMORA_IDENTITY_HEADER ${CMAKE_BINARY_DIR}/identity/kelmora_build_identity.h)
add_custom_target(kelmora_build_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${KELMORA_IDENTITY_HEADER}
          -DFILE_VERSION=${KELMORA_FILE_VERSION} -DPRODUCT_VERSION=${PROJECT_VERSION}
          "-DCOPYRIGHT=${KELMORA_COPYRIGHT}" -P ${CMAKE_CURRENT_LIST_DIR}/write-identity.cmake
  BYPRODUCTS ${KELMORA_IDENTITY_HEADER}
  COMMENT "Reading the commit into the build's identity"
  VERBATIM)

# kelmora_version_resource(target rc_file): the target's version resource,
# compiled again whenever the identity changes.
function(kelmora_version_resource target rc_file)
  target_sources(${target} PRIVATE ${rc_file})
  set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS ${KELMORA_IDENTITY_HEADER})
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_BINARY_DIR}/identity>)
  add_dependencies(${target} kelmora_build_identity)
endfunction()
