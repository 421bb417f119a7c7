# cmake/write-identity.cmake against throw-away checkouts in each state a
# build may find its sources in: which commit the identity names, and that
# the header is rewritten only when that changes (else every build would
# compile the resources and link the images again).
#   cmake -DSCRIPT=write-identity.cmake -DWORK=folder -P commit_states.cmake
cmake_minimum_required(VERSION 3.25)
find_program(git NAMES git REQUIRED)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# git looks no further up than WORK: the build tree may lie in a checkout.
set(ENV{GIT_CEILING_DIRECTORIES} ${WORK})
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{HOME} ${WORK})

function(run_git dir)
  execute_process(COMMAND ${git} -C ${dir} -c user.name=test -c user.email=test@example.invalid
                          ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${err}")
  endif()
  set(git_out "${out}" PARENT_SCOPE)
endfunction()

# expect(case source expected): the identity of sources in `source` names
# the commit `expected`.
set(header ${WORK}/identity.h)
function(expect case source expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${header}
                          -DFILE_VERSION=1.0.1.1 -DPRODUCT_VERSION=1.0.1 "-DCOPYRIGHT=(c)"
                          -P ${SCRIPT}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${case}: write-identity failed: ${err}")
  endif()
  file(STRINGS ${header} line REGEX "^#define KELMORA_COMMENTS ")
  if(NOT line STREQUAL "#define KELMORA_COMMENTS \"commit ${expected}\"")
    message(FATAL_ERROR "${case}: expected commit ${expected}, the header says: ${line}")
  endif()
endfunction()

set(repo ${WORK}/checkout)
file(MAKE_DIRECTORY ${repo}/sub)
expect("not a checkout" ${repo} unknown)

run_git(${repo} init -q)
file(WRITE ${repo}/sub/file.txt "one\n")
run_git(${repo} add sub/file.txt)
run_git(${repo} commit -q -m one)
run_git(${repo} rev-parse HEAD)
set(first ${git_out})
expect("clean checkout" ${repo} ${first})
file(TIMESTAMP ${header} written "%s")

# Untracked files (a build folder, an editor's backup) change nothing, and
# an unchanged identity leaves the header as it was.
file(WRITE ${repo}/untracked.txt "x\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
expect("untracked file" ${repo} ${first})
file(TIMESTAMP ${header} again "%s")
if(NOT again STREQUAL written)
  message(FATAL_ERROR "the header was rewritten although the identity is the same")
endif()

file(WRITE ${repo}/sub/file.txt "two\n")
expect("tracked file changed" ${repo} ${first}-modified)

run_git(${repo} commit -q -a -m two)
run_git(${repo} rev-parse HEAD)
expect("next commit, no new configure" ${repo} ${git_out})

# Sources unpacked into a folder of another checkout are not that checkout.
expect("folder inside another checkout" ${repo}/sub unknown)

# No git at all.
set(ENV{PATH} ${WORK}/no-such-folder)
expect("git missing" ${repo} unknown)
message(STATUS "the identity names the commit in each state")
