# Run by CPack after it made the Windows zip (CPACK_POST_BUILD_SCRIPTS):
# unpacks the zip into a fresh folder and makes the package's other forms from
# those files alone, beside the zip, after the Linux archive (built from
# its own tree, cmake/linux-archive.cmake). Each maker in CPACK_KELMORA_FORM_MAKERS is
# a Python script called as
#   python3 MAKER --root UNPACKED_ZIP_ROOT --out FOLDER_OF_THE_ZIP
#           --version VERSION --file-version FILE_VERSION --epoch SOURCE_DATE_EPOCH
#           --linux-archive THE_LINUX_ARCHIVE_IN_OUT
# (each takes what it needs) and writes its files into --out, the same bytes for the same zip and epoch.
foreach(kelmora_zip IN LISTS CPACK_PACKAGE_FILES)
  if(NOT kelmora_zip MATCHES "-win32\\.zip$")
    continue()
  endif()
  # The folder the zip is copied to after these scripts: CPack makes it in
  # CPACK_TOPLEVEL_DIRECTORY first.
  if(CPACK_OUTPUT_FILE_PREFIX)
    get_filename_component(kelmora_out ${CPACK_OUTPUT_FILE_PREFIX} ABSOLUTE
      BASE_DIR ${CPACK_PACKAGE_DIRECTORY})
  else()
    set(kelmora_out ${CPACK_PACKAGE_DIRECTORY})
  endif()
  get_filename_component(kelmora_name ${kelmora_zip} NAME_WLE)
  set(kelmora_unpacked ${CPACK_TOPLEVEL_DIRECTORY}/forms)
  file(REMOVE_RECURSE ${kelmora_unpacked})
  file(MAKE_DIRECTORY ${kelmora_unpacked})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${kelmora_zip}
    WORKING_DIRECTORY ${kelmora_unpacked} RESULT_VARIABLE kelmora_status)
  if(NOT kelmora_status STREQUAL "0")
    message(FATAL_ERROR "could not unpack ${kelmora_zip} (${kelmora_status})")
  endif()
  # The Linux archive first (cmake/linux-archive-step.cmake.in): a maker may
  # read it from --out.
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${kelmora_out} -DEPOCH=$ENV{SOURCE_DATE_EPOCH}
      -P ${CPACK_KELMORA_LINUX_ARCHIVE_STEP}
    RESULT_VARIABLE kelmora_status)
  if(NOT kelmora_status STREQUAL "0")
    message(FATAL_ERROR "the Linux archive failed (${kelmora_status})")
  endif()
  foreach(kelmora_maker IN LISTS CPACK_KELMORA_FORM_MAKERS)
    execute_process(COMMAND ${CPACK_KELMORA_PYTHON} ${kelmora_maker}
        --root ${kelmora_unpacked}/${kelmora_name} --out ${kelmora_out}
        --version ${CPACK_PACKAGE_VERSION} --file-version ${CPACK_KELMORA_FILE_VERSION}
        --epoch $ENV{SOURCE_DATE_EPOCH}
        --linux-archive ${kelmora_out}/${CPACK_KELMORA_LINUX_ARCHIVE}
      RESULT_VARIABLE kelmora_status)
    if(NOT kelmora_status STREQUAL "0")
      message(FATAL_ERROR "${kelmora_maker} failed (${kelmora_status})")
    endif()
  endforeach()
endforeach()
