#!/usr/bin/env bash
# Builds the assembler, linker and import-library tool for the device
# (target arm-mingw32ce) from Debian's binutils-source into PREFIX, once:
# a finished PREFIX is left as it is. The build happens beside PREFIX and is
# moved into place whole, so that an interrupted or concurrent build never
# leaves a half toolchain behind.
#   build-binutils.sh TARBALL PREFIX JOBS
set -euo pipefail
tarball=$1 prefix=$2 jobs=$3
[ -x "$prefix/bin/arm-mingw32ce-ld" ] && [ -f "$prefix/.complete" ] && exit 0
[ -f "$tarball" ] || { echo "build-binutils: $tarball is missing: apt-get install binutils-source" >&2; exit 1; }
mkdir -p "$(dirname "$prefix")"
work=$(mktemp -d "$prefix.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "building binutils for arm-mingw32ce (once, into $prefix)" >&2
tar -xf "$tarball" -C "$work"
# The tarball holds one folder, binutils-VERSION.
sources=("$work"/binutils-*)
mkdir "$work/build"
cd "$work/build"
"${sources[0]}/configure" --target=arm-mingw32ce --prefix="$work/install" --disable-nls --disable-werror \
    --disable-gdb --disable-gdbserver --disable-gprof --disable-sim --disable-libctf --disable-gold \
    --without-zstd --without-debuginfod >"$work/configure.log" 2>&1 ||
    { tail -20 "$work/configure.log" >&2; exit 1; }
# The manuals come built in the tarball; nothing needs makeinfo.
make -j"$jobs" MAKEINFO=true >"$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; exit 1; }
make install MAKEINFO=true >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; exit 1; }
touch "$work/install/.complete"
# Another build may have finished first; either toolchain is the same.
mv -T "$work/install" "$prefix" 2>/dev/null || [ -f "$prefix/.complete" ]
