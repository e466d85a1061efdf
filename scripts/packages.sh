# shellcheck shell=bash
# Sourced by the other scripts: installs the Debian packages that the build
# and the tests need, where they are missing, by group:
#   ensure_packages GROUP...
ensure_packages() {
    local wanted=() group
    for group in "$@"; do
        case "$group" in
            # What the host build and its tests need (bindfs: the FUSE view
            # of a device that the trace and output tests mount; xfsprogs:
            # the rehearsal's test of clones, a file system that shares
            # blocks between files; shellcheck: the test of the scripts).
            host) wanted+=(cmake make g++ libgtest-dev libgmock-dev clang-format nlohmann-json3-dev bindfs xfsprogs
                           shellcheck) ;;
            # What the tests need besides: the JSON Schema validator that
            # holds the rehearsal's fleet output to its schema
            # (docs/rehearsal-json.md).
            test) wanted+=(python3-jsonschema) ;;
            # What the Windows build and its check under Wine need.
            windows) wanted+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
            # What the device image and cerun need: the compiler for ARM, the
            # source of binutils (built for the device once), what building
            # it takes, Unicorn, and the PE reader that checks the header
            # fields the build sets.
            device) wanted+=(g++-arm-linux-gnueabi binutils-source flex bison make xz-utils libunicorn-dev
                             python3-pefile) ;;
            # What the proof needs: Frama-C and its value analysis, Eva.
            proof) wanted+=(frama-c-base) ;;
            # What the fuzz targets need: clang with libFuzzer and the sanitizers.
            fuzz) wanted+=(clang libclang-rt-14-dev) ;;
            # What the benchmark's plot needs.
            bench) wanted+=(gnuplot-nox) ;;
            *)
                echo "scripts/packages.sh: no group of packages named $group" >&2
                exit 1
                ;;
        esac
    done
    local missing=() package
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages; install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "installing ${missing[*]}" >&2
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
