# The 64-bit tree's tests run the 64-bit DLL with what only a 32-bit build
# makes: the helper kelmora_vedorur32.exe, the simulated device VEDorur.dll,
# the module without an entry point, the test modules, a broken helper,
# kelmora-send.exe and the device module that crashes for doctor, and the
# 32-bit test host with the 32-bit DLL beside it (a file a target copies
# beside its own is listed under that target). They are built in the 32-bit
# tree KELMORA_HELPER_TREE (configured here when it is new) and
# copied into this tree, to the same folders as in the 32-bit tree, where
# imported targets of the same names stand for them.
set(KELMORA_HELPER_TREE ${CMAKE_BINARY_DIR}/i686 CACHE PATH
    "32-bit build tree that gives the tests the helper, the simulated device and the test modules")

# target | file below both trees
set(kelmora_parts32
  "kelmora_vedorur32|bin/kelmora_vedorur32.exe"
  "VEDorur|bin/VEDorur.dll"
  "VEDorur_noentry|noentry/VEDorur.dll"
  "kelmora_test_helper|testmodules/helper.dll"
  "kelmora_test_needs_helper|testmodules/needs_helper.dll"
  "kelmora_bridge_probe|bridgemodules/VEDorur.dll"
  "kelmora_fake_helper|bridgemodules/fake/kelmora_vedorur32.exe"
  "kelmora-send|bin/kelmora-send.exe"
  "doctor_crash_module|tests/doctor/crash_module/VEDorur.dll"
  "kelmora_bridge_host32|bridgehost/kelmora_bridge_host32.exe"
  "kelmora_bridge_host32|bridgehost/kelmora_vedorur.dll")
set(kelmora_parts32_targets "")
set(kelmora_parts32_files "")
foreach(part IN LISTS kelmora_parts32)
  string(REPLACE "|" ";" part "${part}")
  list(GET part 0 target)
  list(GET part 1 file)
  list(APPEND kelmora_parts32_targets ${target})
  list(APPEND kelmora_parts32_files ${file})
endforeach()
set(kelmora_parts32_build ${kelmora_parts32_targets})
list(REMOVE_DUPLICATES kelmora_parts32_build)

add_custom_target(kelmora_parts32 ALL
  COMMAND ${CMAKE_COMMAND}
    -DTREE=${KELMORA_HELPER_TREE} -DSOURCE=${PROJECT_SOURCE_DIR} -DGENERATOR=${CMAKE_GENERATOR}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
    "-DTARGETS=${kelmora_parts32_build}" "-DFILES=${kelmora_parts32_files}"
    -DDESTINATION=${CMAKE_BINARY_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/build_parts32.cmake
  COMMENT "The 32-bit helper, device module and test modules, from ${KELMORA_HELPER_TREE}"
  VERBATIM)

foreach(target file IN ZIP_LISTS kelmora_parts32_targets kelmora_parts32_files)
  if(TARGET ${target})
    continue()  # a file beside the target's own
  elseif(file MATCHES "[.]exe$")
    add_executable(${target} IMPORTED GLOBAL)
  else()
    add_library(${target} SHARED IMPORTED GLOBAL)
  endif()
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/${file})
  add_dependencies(${target} kelmora_parts32)
endforeach()
