# The NuGet package that the package step makes beside the zip in DIST.
#   PART=contents: its entries are exactly the maker's list, each file of a
#     project is the zip's (natives, binding, licences), the manifest names
#     this id and version, and nothing in it names a folder of this machine.
#   PART=install: Debian's nuget installs it from DIST; the installed folder
#     holds exactly the files of a project; a packages.config project built
#     with xbuild gets the natives in its output's x86\ and x64\; the C#
#     sample compiles with mcs against the installed binding; and the
#     binding's search, run under Mono, takes the DLL of each bitness from
#     each layout the package makes in an application's output.
#   cmake -DPART=contents|install -DDIST=... -DWORK=... -DVERSION=... -DFILE_VERSION=...
#         -DSOURCE_DIR=... -DBUILD_DIR=... -DPYTHON=... [-DNUGET= -DXBUILD= -DMCS= -DMONO=]
#         -P nuget.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../common.cmake)

set(id kelmora_vedorur)
set(package ${id}.${FILE_VERSION})
set(nupkg ${DIST}/${package}.nupkg)
set(maker ${SOURCE_DIR}/packaging/nuget/make-nupkg.py)
if(NOT EXISTS ${nupkg})
  file(GLOB made ${DIST}/*)
  message(FATAL_ERROR "no ${package}.nupkg; the package step made: ${made}")
endif()
kelmora_fresh_folder(${WORK})

# The zip beside it, unpacked: what the package's files must equal.
set(zip_name ${id}-${VERSION}-win32)
kelmora_run(WORKING_DIRECTORY ${WORK} COMMAND ${CMAKE_COMMAND} -E tar xf ${DIST}/${zip_name}.zip)
set(zip ${WORK}/${zip_name})

# kelmora_maker_list(var --list|--list-files)
function(kelmora_maker_list var option)
  kelmora_run(COMMAND ${PYTHON} ${maker} ${option} OUTPUT out)
  string(STRIP "${out}" out)
  string(REPLACE "\n" ";" out "${out}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# Fails unless `file` holds the same bytes as `expected`.
function(kelmora_expect_same file expected)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing (expected a copy of ${expected})")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${file} ${expected}
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${file} is not a copy of ${expected}")
  endif()
endfunction()

# The natives a project gets: the package's file, the zip's.
set(natives
  "runtimes/win-x86/native/kelmora_vedorur.dll|bin/kelmora_vedorur.dll"
  "runtimes/win-x64/native/kelmora_vedorur.dll|bin64/kelmora_vedorur.dll"
  "runtimes/win-x64/native/kelmora_vedorur32.exe|bin64/kelmora_vedorur32.exe")

if(PART STREQUAL "contents")
  # The entries, in the archive's order, with none twice.
  kelmora_run(COMMAND ${CMAKE_COMMAND} -E tar tf ${nupkg} OUTPUT listed)
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" listed "${listed}")
  kelmora_maker_list(entries --list)
  if(NOT listed STREQUAL entries)
    list(JOIN listed "\n  " shown)
    list(JOIN entries "\n  " wanted)
    message(FATAL_ERROR "${nupkg} holds\n  ${shown}\nexpected\n  ${wanted}")
  endif()

  set(unpacked ${WORK}/nupkg)
  file(MAKE_DIRECTORY ${unpacked})
  kelmora_run(WORKING_DIRECTORY ${unpacked} COMMAND ${CMAKE_COMMAND} -E tar xf ${nupkg})
  foreach(pair IN LISTS natives ITEMS
          "content/KelmoraVedorur.cs|bindings/csharp/KelmoraVedorur.cs"
          "contentFiles/cs/any/KelmoraVedorur.cs|bindings/csharp/KelmoraVedorur.cs"
          "LICENSE.txt|LICENSE.txt" "THIRD-PARTY.txt|THIRD-PARTY.txt")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 mine)
    list(GET pair 1 theirs)
    kelmora_expect_same(${unpacked}/${mine} ${zip}/${theirs})
  endforeach()

  # The manifest: this id and version, the binding for PackageReference
  # projects, the licence and README files it names present.
  file(READ ${unpacked}/${id}.nuspec nuspec)
  foreach(want "<id>${id}</id>" "<version>${FILE_VERSION}</version>"
          "<license type=\"file\">LICENSE.txt</license>" "<readme>README.md</readme>"
          "<files include=\"cs/any/KelmoraVedorur.cs\" buildAction=\"Compile\" />")
    string(FIND "${nuspec}" "${want}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${id}.nuspec has no ${want}:\n${nuspec}")
    endif()
  endforeach()
  # Every file the targets copy is in the package.
  file(STRINGS ${unpacked}/build/${id}.targets includes REGEX "Include=")
  list(LENGTH natives native_count)
  list(LENGTH includes include_count)
  if(NOT include_count EQUAL native_count)
    message(FATAL_ERROR "build/${id}.targets copies ${include_count} files, not the "
                        "${native_count} natives:\n${includes}")
  endif()
  foreach(line IN LISTS includes)
    string(REGEX REPLACE ".*\\)\\.\\.\\\\([^\"]*)\".*" "\\1" file "${line}")
    string(REPLACE "\\" "/" file "${file}")
    if(NOT EXISTS ${unpacked}/${file})
      message(FATAL_ERROR "build/${id}.targets copies ${file}, which the package does not hold")
    endif()
  endforeach()
  # The package's README: its version, and where VEDorur.dll goes.
  file(READ ${unpacked}/README.md readme)
  foreach(want "${id} ${FILE_VERSION} for .NET" "2. the folder of the host's .exe;"
          "3. the folder of kelmora_vedorur.dll itself;" "Place 2 of the search below is"
          "Place 3 is the folder of the `kelmora_vedorur.dll` that")
    string(FIND "${readme}" "${want}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the package's README.md has no \"${want}\":\n${readme}")
    endif()
  endforeach()
  if(readme MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "the package's README.md has an unreplaced ${CMAKE_MATCH_0}")
  endif()

  # No folder of the build machine, in any file (as bytes, 8-bit text).
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${unpacked}/*)
  foreach(folder ${SOURCE_DIR} ${BUILD_DIR})
    string(HEX "${folder}" folder_hex)
    foreach(file IN LISTS files)
      # A coverage build's programs and DLLs name their counters' files.
      if(COVERAGE AND file MATCHES "\\.(dll|exe)$")
        continue()
      endif()
      file(READ ${file} bytes HEX)
      string(FIND "${bytes}" "${folder_hex}" at)
      math(EXPR odd "${at} % 2")
      if(at GREATER_EQUAL 0 AND odd EQUAL 0)
        message(FATAL_ERROR "${file} names ${folder}")
      endif()
    endforeach()
  endforeach()
  return()
endif()

if(NOT PART STREQUAL "install")
  message(FATAL_ERROR "PART is contents or install, not '${PART}'")
endif()
foreach(tool NUGET XBUILD MCS MONO)
  if(NOT ${tool})
    message(FATAL_ERROR "no ${tool} (scripts/ensure-tools windows)")
  endif()
endforeach()

# nuget keeps its configuration and cache below HOME: one of the test's own.
set(ENV{HOME} ${WORK}/home)
file(MAKE_DIRECTORY ${WORK}/home)
set(app ${WORK}/app)
set(installed ${app}/packages/${package})
kelmora_run(COMMAND ${NUGET} install ${id} -Version ${FILE_VERSION} -Source ${DIST}
                    -OutputDirectory ${app}/packages -NonInteractive)
kelmora_maker_list(files --list-files)
kelmora_expect_files(${installed} ${files} ${package}.nupkg)
kelmora_expect_same(${installed}/${package}.nupkg ${nupkg})

# packages.config: the binding is added to the project, the targets imported.
file(COPY ${SOURCE_DIR}/bindings/csharp/Sample.cs ${installed}/content/KelmoraVedorur.cs
     DESTINATION ${app})
set(PACKAGE ${package})
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.csproj.in ${app}/Sample.csproj @ONLY)
kelmora_run(WORKING_DIRECTORY ${app}
  COMMAND ${XBUILD} /nologo /verbosity:minimal /property:TreatWarningsAsErrors=true Sample.csproj)
set(output ${app}/bin/Release)
foreach(pair IN LISTS natives)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 1 theirs)
  string(REGEX REPLACE "^bin/" "x86/" mine "${theirs}")
  string(REGEX REPLACE "^bin64/" "x64/" mine "${mine}")
  kelmora_expect_same(${output}/${mine} ${zip}/${theirs})
endforeach()
if(NOT EXISTS ${output}/Sample.exe)
  message(FATAL_ERROR "xbuild made no Sample.exe in ${output}")
endif()

# The sample, compiled by hand against the installed binding, for either
# kind of project (.NET Framework 4.0 too).
foreach(binding content/KelmoraVedorur.cs contentFiles/cs/any/KelmoraVedorur.cs)
  foreach(symbols "" "-define:NET40")
    kelmora_run(WORKING_DIRECTORY ${WORK}
      COMMAND ${MCS} -warnaserror ${symbols} -out:${WORK}/Sample.exe
              ${SOURCE_DIR}/bindings/csharp/Sample.cs ${installed}/${binding})
  endforeach()
endforeach()

# What a .NET program's output holds from the package: a build for any
# runtime keeps runtimes\ as it is; one for win-x86 or win-x64 has that
# runtime's natives beside the program. And the .NET Framework project's.
set(any ${WORK}/dotnet-any)
file(COPY ${installed}/runtimes DESTINATION ${any})
foreach(rid win-x86 win-x64)
  file(GLOB natives_of_rid ${installed}/runtimes/${rid}/native/*)
  file(COPY ${natives_of_rid} DESTINATION ${WORK}/dotnet-${rid})
endforeach()
kelmora_run(WORKING_DIRECTORY ${WORK}
  COMMAND ${MCS} -warnaserror -out:${WORK}/choose.exe ${CMAKE_CURRENT_LIST_DIR}/choose.cs
          ${installed}/content/KelmoraVedorur.cs)
kelmora_run(COMMAND ${MONO} ${WORK}/choose.exe ${output} ${any} ${WORK}/dotnet-win-x86
                    ${WORK}/dotnet-win-x64 OUTPUT chosen)
# folder, bitness, the file taken (relative to the folder; "-" none), its
# copy in the zip. A build for one runtime runs at that runtime's bitness
# alone.
set(expected
  "${output}|x86|x86/kelmora_vedorur.dll|bin" "${output}|x64|x64/kelmora_vedorur.dll|bin64"
  "${any}|x86|runtimes/win-x86/native/kelmora_vedorur.dll|bin"
  "${any}|x64|runtimes/win-x64/native/kelmora_vedorur.dll|bin64"
  "${WORK}/dotnet-win-x86|x86|kelmora_vedorur.dll|bin"
  "${WORK}/dotnet-win-x64|x64|kelmora_vedorur.dll|bin64")
foreach(row IN LISTS expected)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 folder)
  list(GET row 1 bits)
  list(GET row 2 file)
  list(GET row 3 zip_folder)
  set(path -)
  if(NOT file STREQUAL "-")
    set(path ${folder}/${file})
  endif()
  string(FIND "${chosen}" "${folder} ${bits} ${path}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "the binding's search in ${folder} for ${bits} did not take ${file}:\n"
                        "${chosen}")
  endif()
  if(NOT file STREQUAL "-")
    kelmora_expect_same(${path} ${zip}/${zip_folder}/kelmora_vedorur.dll)
    if(zip_folder STREQUAL "bin64")
      get_filename_component(dir ${path} DIRECTORY)
      kelmora_expect_same(${dir}/kelmora_vedorur32.exe ${zip}/bin64/kelmora_vedorur32.exe)
    endif()
  endif()
endforeach()
