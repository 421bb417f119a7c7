# Writes the hostile logs of the command-line tests into WORK:
#   cmake -DWORK=<folder> -P hostile_logs.cmake
string(ASCII 27 escape)
string(ASCII 7 bell)
string(ASCII 26 sub)
set(head "[2026/2/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, ")
set(create "${head}write_file_to_dongle() line number:433 SHCreateFile: can not create file;\treturn value=31")

# 64 MiB without a line break.
string(REPEAT "x" 1048576 mebibyte)
file(WRITE ${WORK}/no-line-break.log "")
foreach(i RANGE 1 64)
  file(APPEND ${WORK}/no-line-break.log "${mebibyte}")
endforeach()

# Control sequences in the message of a known site, and in the version.
file(WRITE ${WORK}/control-bytes.log
  "${head}write_file_to_dongle() line number:433 SHCreateFile${escape}[2J${escape}]0;owned${bell};\treturn value=31\n"
  "[2026/2/3 09:05:07] kelmora_log: Fs dll version is v${escape}[31m, write_file_to_dongle() line number:472 can not load VEDorur.DLL;\treturn value=0\n")

# An entry cut short by a full disk; the next begins on a line of its own.
file(WRITE ${WORK}/cut-short.log "${head}write_file_to_dongle() line number:433 SHCreate\n${create}\n")

# Two entries with the empty line between them that two failures at the
# same moment may leave.
file(WRITE ${WORK}/empty-line.log
  "${create}\r\n\r\n${head}write_file_to_dongle() line number:440 SHClose: Close Virtual Disk Fail;\treturn value=31\r\n")

# A 0x1A byte, which ends a file read in text mode on Windows.
file(WRITE ${WORK}/sub-byte.log
  "${head}write_file_to_disk() line number:91 read PC file failed;\treturn value=143\r\n${sub}\r\n${create}\r\n")

file(WRITE ${WORK}/-dash.log "${head}write_file_to_disk() line number:91 read PC file failed;\treturn value=143\n")
file(MAKE_DIRECTORY ${WORK}/a-folder)
