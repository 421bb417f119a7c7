# Runs a binding's check program and its sample, as the package tests of the
# bindings do; both are run by the command given (an interpreter, a runtime
# or an emulator and the program).

# In the fresh folder `dir`: the check program, which says "all checks
# passed" when it found nothing wrong.
function(kelmora_run_check dir)
  file(MAKE_DIRECTORY ${dir})
  kelmora_run(WORKING_DIRECTORY ${dir} OUTPUT out COMMAND ${ARGN})
  message("${out}")
  if(NOT out MATCHES "all checks passed")
    message(FATAL_ERROR "the check program did not finish")
  endif()
endfunction()

# In the fresh folder `dir`, with the simulated device's disk in dir/vdisk:
# the sample, and what it wrote: the response file in out/, and on the
# dongle the request and its follow-up, each holding the bytes sent.
function(kelmora_run_sample dir)
  file(MAKE_DIRECTORY ${dir})
  set(ENV{VEDORUR_SIM_DISK} vdisk)  # relative: the same for a POSIX and a Windows program
  kelmora_run(WORKING_DIRECTORY ${dir} OUTPUT out COMMAND ${ARGN})
  message("${out}")
  kelmora_expect_payload(${dir}/out/sample_0a0b007f_response.txt ${dir}/record.bin)
  kelmora_expect_payload(${dir}/vdisk/request/sample_0a0b007f_request.txt ${dir}/record.bin)
  file(SHA256 ${dir}/follow-up.bin sent)
  file(SHA256 ${dir}/vdisk/request/sample-follow_0a0b007f_request.txt written)
  if(NOT sent STREQUAL written)
    message(FATAL_ERROR "the sample's follow-up request does not hold follow-up.bin")
  endif()
endfunction()
