#!/bin/bash
# Compiler launcher of the Windows build with CodeView debug information.
#   relative-compile.sh VIEW SOURCE_DIR BINARY_DIR COMPILER ARGS...
#
# clang records its command line and folder in the CodeView information, and
# lld copies them into the PDB, whose hash is the GUID the DLL names. So that
# neither the clone's nor the build folder's path gets in, the compiler runs
# in VIEW, a folder that holds two links: kelmora_vedorur to the source
# folder and build to the build folder; the paths below those two are passed
# through the links, relative to VIEW. The object file is named by its
# absolute path (the output is not recorded). The dependency file, whose name
# would be recorded, is written by a second, preprocessing-only run with the
# arguments as given, so that it names the files as the build tool expects.
set -eu
view=$1
root=$2
bin=$3
shift 3
here=$PWD

compile=()
depend=()
depfile=no
next=""
for arg in "$@"; do
    case $next in
    output)
        case $arg in /*) ;; *) arg=$here/$arg ;; esac
        compile+=("$arg")
        next=""
        continue
        ;;
    depend)
        depend+=("$arg")
        next=""
        continue
        ;;
    esac
    case $arg in
    -MD | -MMD)
        depend+=("${arg%D}")
        depfile=yes
        continue
        ;;
    -MF | -MT | -MQ)
        depend+=("$arg")
        next=depend
        continue
        ;;
    -o)
        compile+=("$arg")
        next=output
        continue
        ;;
    esac
    depend+=("$arg")
    case $arg in
    "$bin" | "$bin"/*) arg=build${arg#"$bin"} ;;
    -I"$bin" | -I"$bin"/*) arg=-Ibuild${arg#-I"$bin"} ;;
    "$root" | "$root"/*) arg=kelmora_vedorur${arg#"$root"} ;;
    -I"$root" | -I"$root"/*) arg=-Ikelmora_vedorur${arg#-I"$root"} ;;
    esac
    compile+=("$arg")
done

if [ $depfile = yes ]; then
    # -MD became -M: only the dependencies, no object file.
    "${depend[@]}"
fi
cd "$view"
exec "${compile[@]}" -ffile-compilation-dir=.
