# The signing step (scripts/sign-windows, run by CPack when the environment
# names a certificate): a throw-away CA and code-signing certificate, the zip
# made twice from one build with the password once from a file and once from
# the environment, the signing time SOURCE_DATE_EPOCH and no timestamp
# server. The two zips are the same byte for byte; every program and DLL in
# them verifies against the CA, and the DLL still matches its PDB. A wrong
# password makes no zip.
#   cmake -DBUILD_DIR=... -DWORK=... -DCPACK=... -DCONFIG=... -DVERSION=...
#         -DOPENSSL=... -DOSSLSIGNCODE=... -DCHECK_PDB=... -DREADOBJ=... -DPDBUTIL=...
#         -DBUILT_DLL=... -P signed_zip.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
kelmora_fresh_folder(${WORK})

# The certificates: a CA, and a signer it issued for code signing (RSA: its
# signatures are the same for the same bytes).
set(password "throw-away password")
file(WRITE ${WORK}/signer.ext "basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
")
kelmora_run(WORKING_DIRECTORY ${WORK} COMMAND ${OPENSSL} req -x509 -newkey rsa:2048 -nodes
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=kelmora_vedorur test CA"
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign")
kelmora_run(WORKING_DIRECTORY ${WORK} COMMAND ${OPENSSL} req -newkey rsa:2048 -nodes
  -keyout signer.key -out signer.csr -subj "/CN=kelmora_vedorur test signer")
kelmora_run(WORKING_DIRECTORY ${WORK} COMMAND ${OPENSSL} x509 -req -in signer.csr -CA ca.pem
  -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext -out signer.pem)
kelmora_run(WORKING_DIRECTORY ${WORK} COMMAND ${OPENSSL} pkcs12 -export -inkey signer.key
  -in signer.pem -certfile ca.pem -out signer.p12 -passout "pass:${password}")
file(WRITE ${WORK}/password.txt "${password}\n")

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 1767225600)
endif()
set(ENV{KELMORA_SIGN_PKCS12} ${WORK}/signer.p12)
unset(ENV{KELMORA_SIGN_TIMESTAMP_URL})
set(name kelmora_vedorur-${VERSION}-win32)

# package(dist): the zip into WORK/dist, signed as the environment says.
function(package dist)
  kelmora_run(COMMAND ${CPACK} -G ZIP -C "${CONFIG}" -B ${WORK}/${dist}
                      --config ${BUILD_DIR}/CPackConfig.cmake)
endfunction()
set(ENV{KELMORA_SIGN_PASSWORD_FILE} ${WORK}/password.txt)
package(from-file)
unset(ENV{KELMORA_SIGN_PASSWORD_FILE})
set(ENV{KELMORA_SIGN_PASSWORD} "${password}")
package(from-environment)
file(SHA256 ${WORK}/from-file/${name}.zip one)
file(SHA256 ${WORK}/from-environment/${name}.zip two)
if(NOT one STREQUAL two)
  message(FATAL_ERROR "two signed zips of one build differ")
endif()

set(root ${WORK}/unpacked/${name})
file(MAKE_DIRECTORY ${WORK}/unpacked)
kelmora_run(WORKING_DIRECTORY ${WORK}/unpacked COMMAND ${CMAKE_COMMAND} -E tar xf
            ${WORK}/from-file/${name}.zip)
file(GLOB_RECURSE images LIST_DIRECTORIES false ${root}/*.dll ${root}/*.exe)
list(LENGTH images count)
if(count LESS 4)
  message(FATAL_ERROR "the zip holds ${count} programs and DLLs: ${images}")
endif()
foreach(image IN LISTS images)
  kelmora_run(COMMAND ${OSSLSIGNCODE} verify -CAfile ${WORK}/ca.pem -in ${image})
endforeach()
# The check is a real one: the unsigned DLL of the build does not pass it.
execute_process(COMMAND ${OSSLSIGNCODE} verify -CAfile ${WORK}/ca.pem -in ${BUILT_DLL}
  RESULT_VARIABLE unsigned OUTPUT_QUIET ERROR_QUIET)
if(unsigned EQUAL 0)
  message(FATAL_ERROR "osslsigncode verifies the unsigned ${BUILT_DLL}")
endif()
kelmora_run(COMMAND sh ${CHECK_PDB} ${root}/bin/kelmora_vedorur.dll ${root}/bin/kelmora_vedorur.pdb
                    ${READOBJ} ${PDBUTIL})
file(SHA256 ${root}/bin/kelmora_vedorur.dll in_bin)
file(SHA256 ${root}/tools/kelmora_vedorur.dll in_tools)
if(NOT in_bin STREQUAL in_tools)
  message(FATAL_ERROR "the signed copies of the DLL in bin/ and tools/ differ")
endif()

# A wrong password: the step fails, and no zip is made.
set(ENV{KELMORA_SIGN_PASSWORD} "not the password")
execute_process(COMMAND ${CPACK} -G ZIP -C "${CONFIG}" -B ${WORK}/wrong-password
                        --config ${BUILD_DIR}/CPackConfig.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR EXISTS ${WORK}/wrong-password/${name}.zip)
  message(FATAL_ERROR "packaging with a wrong password did not fail:\n${out}${err}")
endif()
message(STATUS "signed zips identical; ${count} programs and DLLs verify")
