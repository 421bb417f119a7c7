#!/bin/bash
# Compiler launcher of the Windows build with CodeView debug information.
#   relative-compile.sh SOURCE_DIR COMPILER ARGS...
#
# clang records its command line and folder in the CodeView information, and
# lld copies them into the PDB, whose hash is the GUID the DLL names. So that
# neither the clone's nor the build folder's path gets in, the compiler runs
# in the source folder with the paths below it made relative to it, and the
# object file named by its absolute path (the output is not recorded). The
# dependency file, whose name would be recorded, is written by a second,
# preprocessing-only run with the arguments as given.
set -eu
root=$1
shift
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
    "$root") arg=. ;;
    "$root"/*) arg=${arg#"$root"/} ;;
    -I"$root") arg=-I. ;;
    -I"$root"/*) arg=-I${arg#-I"$root"/} ;;
    esac
    compile+=("$arg")
done

if [ $depfile = yes ]; then
    # -MD became -M: only the dependencies, no object file.
    "${depend[@]}"
fi
cd "$root"
exec "${compile[@]}" -ffile-compilation-dir=.
