#!/usr/bin/env bash
# Times the host build emptying an old folder that the tool names in another
# case than the host folder holds it: the old folder spelt SERVICEPACKOLD
# with 2,000 files, and ENTRIES other entries (names as long as the old
# folder's) in \Temp, or with --root in the root, whose Temp is then spelt
# TEMP. With --touching, another process creates and removes an entry of
# that folder all through the run. Prints the wall, user and system seconds
# of one run.
#   bench/old_folder_spelling.sh [--root] [--touching] PROGRAM ENTRIES [SETTING=VALUE...]
# e.g. bench/old_folder_spelling.sh --root build/default/spcleanup 100000 CEDEVICE_SHORTCUTS=off
set -euo pipefail
in_root=0 touching=0
while [[ $1 == --* ]]; do
    case $1 in
        --root) in_root=1 ;;
        --touching) touching=1 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
program=$(realpath "$1")
entries=$2
shift 2
scratch=$(mktemp -d)
toucher=
trap '[ -n "$toucher" ] && kill "$toucher" 2>/dev/null; rm -rf "$scratch"' EXIT
temp=Temp crowded="$scratch/device/Temp"
if [ "$in_root" -eq 1 ]; then temp=TEMP crowded="$scratch/device"; fi
mkdir -p "$scratch/device/$temp/SERVICEPACKOLD" "$scratch/device/$temp/ServicePack"
(cd "$crowded" && seq -f "e%013g" 1 "$entries" | xargs touch)
(cd "$scratch/device/$temp/SERVICEPACKOLD" && seq -f "file-%g.txt" 1 2000 | xargs touch)
cp "$program" "$scratch/device/$temp/ServicePack/SPCleanup.exe"
if [ "$touching" -eq 1 ]; then
    (while :; do touch "$crowded/touched"; rm -f "$crowded/touched"; done) &
    toucher=$!
fi
env CEDEVICE_ROOT="$scratch/device" "$@" /usr/bin/time -f "%e s, user %U s, system %S s" \
    "$scratch/device/$temp/ServicePack/SPCleanup.exe"
left=$(find "$scratch/device/$temp/SERVICEPACKOLD" -mindepth 1 -maxdepth 1 -printf . | wc -c)
[ "$left" -eq 1 ] || { echo "the old folder still holds $left entries" >&2; exit 1; }
