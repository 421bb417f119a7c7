# Run by CPack after it has installed the package's files into its staging
# folder and before it zips them (CPACK_PRE_BUILD_SCRIPTS): when the
# environment names a certificate (KELMORA_SIGN_PKCS12, see
# scripts/sign-windows), every program and DLL to be zipped is signed there.
# Unset, the zip holds the files as built: unsigned.
if(NOT DEFINED ENV{KELMORA_SIGN_PKCS12})
  return()
endif()
file(GLOB_RECURSE kelmora_images LIST_DIRECTORIES false
  ${CPACK_TEMPORARY_DIRECTORY}/*.dll ${CPACK_TEMPORARY_DIRECTORY}/*.exe)
list(SORT kelmora_images)
if(NOT kelmora_images)
  message(FATAL_ERROR "signing: no program or DLL in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(COMMAND sh ${CPACK_KELMORA_SIGN_SCRIPT} ${kelmora_images}
  RESULT_VARIABLE kelmora_signed)
if(NOT kelmora_signed EQUAL 0)
  message(FATAL_ERROR "signing failed: no zip is made")
endif()
