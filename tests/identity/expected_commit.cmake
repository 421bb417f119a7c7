# kelmora_expected_commit(var source_dir): what a build of the sources in
# source_dir names as its commit now: git's HEAD (a build with changes adds
# "-modified", which the callers allow), or "unknown" outside a checkout.
function(kelmora_expected_commit var source_dir)
  set(commit unknown)
  find_program(git NAMES git)
  if(git)
    execute_process(COMMAND ${git} -C ${source_dir} rev-parse --show-toplevel
      RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      file(REAL_PATH ${source_dir} source)
      file(REAL_PATH ${top} top)
      if(top STREQUAL source)
        execute_process(COMMAND ${git} -C ${source_dir} rev-parse HEAD
          OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
    endif()
  endif()
  set(${var} ${commit} PARENT_SCOPE)
endfunction()
