# Builds and runs one binding's check program (check.py, check.cs or
# check.pas) in a fresh folder, against the plain library in PLAIN and its
# simulated device, whose virtual disk is WORK/vdisk; then the binding's
# sample, copied with the binding into a folder of its own as a host team
# would, and the files it wrote. LOCALE runs both in that locale (from
# LOCPATH).
#   cmake -DLANGUAGE=python|csharp|pascal -DSOURCE_DIR=... -DPLAIN=... -DWORK=...
#         -DTOOL=python3|mcs|fpc [-DMONO=mono] [-DLOCALE=... -DLOCPATH=...] -P run.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/programs.cmake)

if(NOT TOOL)
  message(FATAL_ERROR "no compiler or interpreter for ${LANGUAGE} (scripts/ensure-tools posix)")
endif()
kelmora_fresh_folder(${WORK})
set(ENV{LD_LIBRARY_PATH} "${PLAIN}/lib:${PLAIN}/sim")
set(ENV{VEDORUR_SIM_DISK} ${WORK}/vdisk)
set(ENV{KELMORA_TEST_LOG} ${PLAIN}/log/log.txt)
unset(ENV{VEDORUR_SIM_FAIL})
if(LOCALE)
  set(ENV{LC_ALL} ${LOCALE})
  set(ENV{LOCPATH} ${LOCPATH})
endif()
set(binding ${SOURCE_DIR}/bindings/${LANGUAGE})
set(checks ${CMAKE_CURRENT_LIST_DIR})
# The sample beside its binding, as the binding's README says to deploy it.
set(sample_dir ${WORK}/sample)
file(COPY ${binding}/ DESTINATION ${sample_dir})

# -B: no byte code beside the sources (bindings/ goes into the zip whole).
if(LANGUAGE STREQUAL "python")
  set(check ${TOOL} -B ${checks}/check.py ${binding})
  set(sample ${TOOL} -B ${sample_dir}/sample.py)
elseif(LANGUAGE STREQUAL "csharp")
  kelmora_run(WORKING_DIRECTORY ${WORK}
    COMMAND ${TOOL} -warnaserror -out:check.exe ${binding}/KelmoraVedorur.cs ${checks}/check.cs)
  kelmora_run(WORKING_DIRECTORY ${sample_dir}
    COMMAND ${TOOL} -warnaserror -out:Sample.exe Sample.cs KelmoraVedorur.cs)
  set(check ${MONO} ${WORK}/check.exe)
  set(sample ${MONO} ${sample_dir}/Sample.exe)
elseif(LANGUAGE STREQUAL "pascal")
  file(MAKE_DIRECTORY ${WORK}/units)
  kelmora_run(WORKING_DIRECTORY ${WORK}
    COMMAND ${TOOL} -vew -Sew -Fu${binding} -Fl${PLAIN}/lib -FU${WORK}/units
            -FE${WORK} ${checks}/check.pas)
  kelmora_run(WORKING_DIRECTORY ${sample_dir}
    COMMAND ${TOOL} -vew -Sew -Fl${PLAIN}/lib sample.pas)
  set(check ${WORK}/check)
  set(sample ${sample_dir}/sample)
else()
  message(FATAL_ERROR "unknown LANGUAGE ${LANGUAGE}")
endif()

kelmora_run_check(${WORK}/run ${check})
kelmora_run_sample(${WORK}/sample-run ${sample})
