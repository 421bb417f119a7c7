# Runs a check (run.cmake) with files put in place for it alone (places
# outside the test's folders, such as the Wine prefix's system folders),
# then removes them and puts back what stood there before:
#   cmake "-DPLACES=destination|source;..." <run.cmake's options>
#         -P with_files.cmake -- PROGRAM ARGS...
foreach(place IN LISTS PLACES)
  string(REPLACE "|" ";" place "${place}")
  list(GET place 0 destination)
  list(GET place 1 source)
  if(EXISTS "${destination}")
    file(RENAME "${destination}" "${destination}.doctor-test-saved")
  endif()
  file(COPY_FILE "${source}" "${destination}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/run_check.cmake)

foreach(place IN LISTS PLACES)
  string(REPLACE "|" ";" place "${place}")
  list(GET place 0 destination)
  file(REMOVE "${destination}")
  if(EXISTS "${destination}.doctor-test-saved")
    file(RENAME "${destination}.doctor-test-saved" "${destination}")
  endif()
endforeach()
if(NOT run_check_status EQUAL 0)
  message(FATAL_ERROR "the check failed")
endif()
