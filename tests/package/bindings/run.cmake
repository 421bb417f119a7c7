# Builds and runs one binding's check program (check.py, check.cs or
# check.pas) in a fresh folder, against the plain library in PLAIN and its
# simulated device, whose virtual disk is WORK/vdisk.
#   cmake -DLANGUAGE=python|csharp|pascal -DSOURCE_DIR=... -DPLAIN=... -DWORK=...
#         -DTOOL=python3|mcs|fpc [-DMONO=mono] -P run.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)

if(NOT TOOL)
  message(FATAL_ERROR "no compiler or interpreter for ${LANGUAGE} (scripts/ensure-tools posix)")
endif()
kelmora_fresh_folder(${WORK})
set(ENV{LD_LIBRARY_PATH} "${PLAIN}/lib:${PLAIN}/sim")
set(ENV{VEDORUR_SIM_DISK} ${WORK}/vdisk)
unset(ENV{VEDORUR_SIM_FAIL})
set(bindings ${SOURCE_DIR}/bindings)
set(checks ${CMAKE_CURRENT_LIST_DIR})

if(LANGUAGE STREQUAL "python")
  set(run ${TOOL} ${checks}/check.py ${bindings}/python)
elseif(LANGUAGE STREQUAL "csharp")
  kelmora_run(WORKING_DIRECTORY ${WORK}
    COMMAND ${TOOL} -warnaserror -out:check.exe ${bindings}/csharp/KelmoraVedorur.cs
            ${checks}/check.cs)
  set(run ${MONO} ${WORK}/check.exe)
elseif(LANGUAGE STREQUAL "pascal")
  file(MAKE_DIRECTORY ${WORK}/units)
  kelmora_run(WORKING_DIRECTORY ${WORK}
    COMMAND ${TOOL} -vew -Sew -Fu${bindings}/pascal -Fl${PLAIN}/lib -FU${WORK}/units
            -FE${WORK} ${checks}/check.pas)
  set(run ${WORK}/check)
else()
  message(FATAL_ERROR "unknown LANGUAGE ${LANGUAGE}")
endif()

set(run_dir ${WORK}/run)
file(MAKE_DIRECTORY ${run_dir})
kelmora_run(WORKING_DIRECTORY ${run_dir} OUTPUT out COMMAND ${run})
message("${out}")
if(NOT out MATCHES "all checks passed")
  message(FATAL_ERROR "the check program did not finish")
endif()
