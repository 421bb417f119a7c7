# Runs a check (run.cmake) with a failure log of the test's own in place of
# the shared one, then puts the shared one back:
#   cmake -DLOG_FOLDER=<folder> -DLOG=file|sample|helper_ended|empty|absent [-DLINE_ENDING=crlf]
#         [-DFOLDER_MODE=<octal> -DFOLDER_OWNER=<uid>]
#         <run.cmake's options> -P with_log.cmake -- PROGRAM ARGS...
# file: the log's folder is a plain file, so nothing can be logged.
# sample: the log holds 12 failures of this moment, 3 of 2020 and, last, one
#   whose message holds control bytes.
# helper_ended: one failure of this moment: the 64-bit DLL's helper ended
#   with an access violation's exception code (0xC0000005).
# empty: the folder without its log file; absent: no folder.
# FOLDER_MODE and FOLDER_OWNER: the folder's permissions (e.g. 555) and its
# owner (chown), for a program run as another user.
set(saved "${LOG_FOLDER}.doctor-test-saved")
if(EXISTS "${LOG_FOLDER}")
  file(RENAME "${LOG_FOLDER}" "${saved}")
endif()
set(ending "\n")
if(LINE_ENDING STREQUAL "crlf")
  set(ending "\r\n")
endif()
string(TIMESTAMP now "%Y/%m/%d %H:%M:%S")
set(head "kelmora_log: Fs dll version is v1.0.1, write_file_to_dongle() line number:")
if(LOG STREQUAL "file")
  file(WRITE "${LOG_FOLDER}" "a file where the log folder belongs\n")
elseif(LOG STREQUAL "empty")
  file(MAKE_DIRECTORY "${LOG_FOLDER}")
elseif(LOG STREQUAL "helper_ended")
  file(WRITE "${LOG_FOLDER}/log.txt"
       "[${now}] ${head}902 kelmora_vedorur32.exe ended during the call;\treturn value=-1073741819${ending}")
elseif(LOG STREQUAL "sample")
  string(ASCII 27 escape)
  set(lines "")
  foreach(i RANGE 1 12)
    string(APPEND lines "[${now}] ${head}433 SHCreateFile: can not create file;\treturn value=31${ending}")
  endforeach()
  foreach(i RANGE 1 3)
    string(APPEND lines "[2020/1/2 03:04:05] ${head}440 SHClose: Close Virtual Disk Fail;\treturn value=31${ending}")
  endforeach()
  string(APPEND lines "[${now}] ${head}433 SHCreateFile${escape}[2Jcan not create file;\treturn value=0${ending}")
  file(WRITE "${LOG_FOLDER}/log.txt" "${lines}")
endif()
if(DEFINED FOLDER_OWNER)
  execute_process(COMMAND chown "${FOLDER_OWNER}" "${LOG_FOLDER}" COMMAND_ERROR_IS_FATAL ANY)
endif()
if(DEFINED FOLDER_MODE)
  execute_process(COMMAND chmod "${FOLDER_MODE}" "${LOG_FOLDER}" COMMAND_ERROR_IS_FATAL ANY)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_check.cmake)

if(DEFINED FOLDER_MODE)
  execute_process(COMMAND chmod u+rwx "${LOG_FOLDER}")
endif()
file(REMOVE_RECURSE "${LOG_FOLDER}")
if(EXISTS "${saved}")
  file(RENAME "${saved}" "${LOG_FOLDER}")
endif()
if(NOT run_check_status EQUAL 0)
  message(FATAL_ERROR "the check failed")
endif()
