#!/usr/bin/env bash
# Installs what is missing, builds, then runs the program or the whole test suite.
#   tools/orvel.sh run [program arguments]   build and start Orvel Dora
#   tools/orvel.sh test [ctest arguments]    build and run every test
#   tools/orvel.sh package                   build the Debian package into build/packages
# ORVEL_SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan.
#
# `test` without ctest arguments is the whole suite, as CI runs it: the normal
# build's pass, then the same suite built with the sanitizers. With arguments
# (a subset while working) only the normal pass runs. ORVEL_SANITIZE=1 runs
# only the sanitizer pass, ORVEL_SANITIZE=0 only the normal one.
set -euo pipefail

mode=${1:-run}
shift || true
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev
          qtkeychain-qt6-dev qt6-multimedia-dev dbus gnome-keyring fonts-dejavu-core ccache
          qt6-tools-dev qt6-l10n-tools dpkg-dev desktop-file-utils appstream xvfb xdotool)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
    local dir=$root/build cfg=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    if [ "${1:-0}" = 1 ]; then
        dir=$root/build-asan
        # Line tables are all a sanitizer report needs; full debug information
        # and -O2 only make the second build of the suite slower.
        cfg+=(-DORVEL_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
    fi
    BUILD_DIR=$dir
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja "${cfg[@]}"
    fi
    cmake --build "$dir"
}

run_tests() {
    # A private home, data folder and D-Bus session with a freshly unlocked
    # keyring: the tests never see the user's own settings or secrets.
    local scratch status=0
    scratch=$(mktemp -d /tmp/orvel-tests-XXXXXX)
    mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
    env HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
        XDG_CACHE_HOME="$scratch/cache" QT_QPA_PLATFORM=offscreen \
        dbus-run-session -- bash -c '
            echo -n orvel-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
            # Tests that store secrets run only where this marker says the
            # keyring is the private one above.
            export ORVEL_PRIVATE_KEYRING=1
            ctest --test-dir "$0" --output-on-failure -j2 "$@"' "$BUILD_DIR" "$@" || status=$?
    rm -rf "$scratch"
    return "$status"
}

# Any report of a sanitizer fails the test that caused it. Leaks inside
# system libraries the program only calls are listed in lsan.supp.
sanitizer_env() {
    export ASAN_OPTIONS=detect_leaks=1
    export LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

test_passes() {
    case "${ORVEL_SANITIZE:-}" in
        1) echo 1 ;;
        0) echo 0 ;;
        *) if [ $# -eq 0 ]; then echo 0 1; else echo 0; fi ;;
    esac
}

install_missing
case "$mode" in
    run) build "${ORVEL_SANITIZE:-0}"; exec "$BUILD_DIR/orvel-dora" "$@" ;;
    test)
        for sanitize in $(test_passes "$@"); do
            if [ "$sanitize" = 1 ]; then
                echo "== Sanitizer pass (AddressSanitizer, UndefinedBehaviorSanitizer): build-asan"
                sanitizer_env
            fi
            build "$sanitize"
            run_tests "$@"
        done ;;
    package) build "${ORVEL_SANITIZE:-0}"; cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/packages" ;;
    *) echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac
