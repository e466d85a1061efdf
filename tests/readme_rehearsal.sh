#!/usr/bin/env bash
# Runs the README's rehearsal commands (its fenced blocks marked
# "sh rehearsal") as written, from a scratch folder that holds a copy of the
# sample device and, as scripts/rehearse, the rehearsal this build made (the
# script itself would build build/default first), and checks that each
# succeeds and that neither the sample device nor its copy changes.
# Usage: readme_rehearsal.sh SOURCE REHEARSE
set -euo pipefail
source=$1
program=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

commands=$(awk '/^```sh rehearsal$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$source/README.md")
if [ -z "$commands" ]; then
    echo "README.md holds no block marked sh rehearsal" >&2
    exit 1
fi
cp -a "$source/examples" "$scratch/examples"
mkdir "$scratch/scripts"
ln -s "$program" "$scratch/scripts/rehearse"

state() { (cd "$1" && find . -printf '%p %y %m %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
sample_before=$(state "$source/examples")
copy_before=$(state "$scratch/examples")

cd "$scratch"
# What the commands make with mktemp goes with the scratch folder.
mkdir "$scratch/tmp"
export TMPDIR="$scratch/tmp"
while IFS= read -r command; do
    [ -z "$command" ] && continue
    echo "\$ $command"
    if ! bash -c "$command" >"$scratch/out" 2>&1; then
        cat "$scratch/out"
        echo "the README's command failed: $command" >&2
        exit 1
    fi
    head -3 "$scratch/out"
done <<<"$commands"

[ "$(state "$source/examples")" = "$sample_before" ] || { echo "examples/ changed" >&2; exit 1; }
[ "$(state "$scratch/examples")" = "$copy_before" ] || { echo "the copy of examples/ changed" >&2; exit 1; }
echo "every rehearsal command of the README ran; examples/ is as it was"
