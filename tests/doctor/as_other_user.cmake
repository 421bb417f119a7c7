# Runs a command (a check run as another user) with a folder of its own that
# this user can reach wherever the build tree is, then removes the folder:
#   cmake -DROOT=<folder> -DOWNER=<uid> -DFILES=<folder>=<file>|...
#         [-DBUILD_TREE=<tree> -DGCOV_TOOL=<gcov-tool> -DCOUNTED=<object>|...]
#         -P as_other_user.cmake -- COMMAND...
# ROOT, made anew (mode 0755, this user's), gets each FILE copied into its
# own sub-folder. In a coverage build (BUILD_TREE given) the programs write
# their counters into ROOT/counters, which OWNER may write (GCOV_PREFIX);
# afterwards those of the COUNTED objects are added to the tree's own, so
# that what ran as OWNER counts. Those of other objects are left out: other
# tests write them at the same time.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND id -u OUTPUT_VARIABLE me OUTPUT_STRIP_TRAILING_WHITESPACE)
# A folder left by an interrupted run is removed; anything else in its place
# (another user's, or a link) stops the test.
if(EXISTS "${ROOT}" OR IS_SYMLINK "${ROOT}")
  execute_process(COMMAND stat -c %u "${ROOT}" OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_SYMLINK "${ROOT}" OR NOT IS_DIRECTORY "${ROOT}" OR NOT owner STREQUAL me)
    message(FATAL_ERROR "${ROOT} is in the way and is not a folder of this user's: remove it")
  endif()
  execute_process(COMMAND chmod -R u+rwx "${ROOT}")
  file(REMOVE_RECURSE "${ROOT}")
endif()
# mkdir fails if anything has taken the name since.
execute_process(COMMAND mkdir -m 0755 "${ROOT}" COMMAND_ERROR_IS_FATAL ANY)

string(REPLACE "|" ";" files "${FILES}")
foreach(entry IN LISTS files)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} folder)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 file)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    execute_process(COMMAND mkdir -m 0755 "${ROOT}/${folder}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(COPY "${file}" DESTINATION "${ROOT}/${folder}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endforeach()

if(DEFINED BUILD_TREE)
  set(counters "${ROOT}/counters")
  execute_process(COMMAND mkdir -m 0755 "${counters}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chown "${OWNER}" "${counters}" COMMAND_ERROR_IS_FATAL ANY)
  # A counter file's path is its object's, less the build tree's part.
  string(REGEX MATCHALL "[^/]+" parts "${BUILD_TREE}")
  list(LENGTH parts strip)
  set(ENV{GCOV_PREFIX} "${counters}")
  set(ENV{GCOV_PREFIX_STRIP} "${strip}")
endif()

# The command's arguments, each passed on literally.
include(${CMAKE_CURRENT_LIST_DIR}/../cli/command_after_dashes.cmake)
kelmora_command_after_dashes(command)
cmake_language(EVAL CODE
  "execute_process(COMMAND ${command} WORKING_DIRECTORY [==[${ROOT}]==] RESULT_VARIABLE status)")

set(failures "")
if(DEFINED BUILD_TREE)
  unset(ENV{GCOV_PREFIX})
  unset(ENV{GCOV_PREFIX_STRIP})
  string(REPLACE "|" ";" objects "${COUNTED}")
  set(added 0)
  foreach(object IN LISTS objects)
    file(RELATIVE_PATH relative "${BUILD_TREE}" "${object}")
    string(REGEX REPLACE "[.]o$" ".gcda" relative "${relative}")
    set(new "${counters}/${relative}")
    set(old "${BUILD_TREE}/${relative}")
    if(NOT EXISTS "${new}")
      continue()
    endif()
    math(EXPR added "${added} + 1")
    if(NOT EXISTS "${old}")
      file(COPY_FILE "${new}" "${old}")
      continue()
    endif()
    # gcov-tool merges folders: the two files, each alone in one.
    set(merge "${ROOT}/merge")
    file(REMOVE_RECURSE "${merge}")
    get_filename_component(name "${relative}" NAME)
    file(MAKE_DIRECTORY "${merge}/new" "${merge}/old")
    file(COPY_FILE "${new}" "${merge}/new/${name}")
    file(COPY_FILE "${old}" "${merge}/old/${name}")
    execute_process(COMMAND "${GCOV_TOOL}" merge -o "${merge}/sum" "${merge}/new" "${merge}/old"
                    RESULT_VARIABLE merged)
    if(NOT merged EQUAL 0)
      string(APPEND failures "${GCOV_TOOL} could not add ${new} to ${old}\n")
    else()
      file(COPY_FILE "${merge}/sum/${name}" "${old}")
    endif()
  endforeach()
  if(added EQUAL 0)
    string(APPEND failures "no counters of ${COUNTED} were written\n")
  endif()
endif()

execute_process(COMMAND chmod -R u+rwx "${ROOT}")
file(REMOVE_RECURSE "${ROOT}")
if(NOT status EQUAL 0)
  string(APPEND failures "the command failed\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
