#!/usr/bin/env bash
# Installs what is missing, builds, then runs the program or the whole test suite.
#   tools/orvel.sh run [program arguments]   build and start Orvel Dora
#   tools/orvel.sh test [ctest arguments]    build and run every test
#   tools/orvel.sh package                   build the Debian package into build/packages
#   tools/orvel.sh fuzz [seconds] [target...] build the libFuzzer targets (clang, ASan+UBSan) into
#                                            build-fuzz and run each (or the named ones, such as
#                                            fuzz_flap) for the given time (60 s)
# ORVEL_SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan.
#
# `test` with no arguments runs the whole suite twice: the normal build, then
# the build with the sanitizers. With ctest arguments (`test -R oscar`) only the
# normal pass runs, so a developer's focused run stays quick. ORVEL_SANITIZE
# chooses the passes instead: 0 the normal one, 1 the sanitizer one, all both.
set -euo pipefail

mode=${1:-run}
shift || true
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev
          qtkeychain-qt6-dev qt6-multimedia-dev dbus gnome-keyring fonts-dejavu-core ccache
          qt6-tools-dev qt6-l10n-tools dpkg-dev desktop-file-utils appstream xvfb xdotool
          libgumbo-dev)

# Only the fuzz mode needs these.
fuzz_packages=(clang libclang-rt-14-dev util-linux)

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
        all) echo 0 1 ;;
        *) if [ $# -eq 0 ]; then echo 0 1; else echo 0; fi ;;
    esac
}

# Each target in tests/fuzz runs on its own, one after the other, in an empty
# network namespace (nothing a fuzzed login reply or redirect names can be
# reached) with a throw-away HOME. Seeds are written by the targets themselves
# from the captured frames and the program's own encoders; what a run finds
# worth keeping stays in build-fuzz/corpus for the next run.
run_fuzz() {
    local seconds=${1:-60}
    case "$seconds" in ''|*[!0-9]*) echo "usage: $0 fuzz [seconds] [target...]" >&2; exit 2 ;; esac
    shift || true
    local only=("$@")
    packages=("${fuzz_packages[@]}")
    install_missing
    local dir=$root/build-fuzz
    if [ ! -f "$dir/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DORVEL_FUZZ=ON \
            -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only"
    fi
    cmake --build "$dir"
    if ! unshare -rn true 2>/dev/null; then
        echo "fuzz: cannot create a network namespace (unshare -rn); refusing to run without one" >&2
        exit 1
    fi
    scratch=$(mktemp -d /tmp/orvel-fuzz-XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime" \
        "$dir/corpus" "$dir/artifacts"
    chmod 700 "$scratch/runtime"
    local environment=(HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
        XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen
        ORVEL_CAPTURES_DIR="$root/tests/oscar/captures"
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
        LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
    local failed=() summary=() target name log executions
    for target in "$dir"/tests/fuzz/fuzz_*; do
        [ -x "$target" ] && [ -f "$target" ] || continue
        name=$(basename "$target")
        if [ ${#only[@]} -ne 0 ] && [[ " ${only[*]} " != *" $name "* ]]; then
            continue
        fi
        rm -rf "$scratch/seeds"
        env "${environment[@]}" ORVEL_FUZZ_SEEDS_OUT="$scratch/seeds/$name" "$target" >/dev/null
        mkdir -p "$dir/corpus/$name"
        log=$dir/artifacts/$name.log
        echo "fuzz: $name for ${seconds}s"
        if env "${environment[@]}" unshare -rn "$target" -max_total_time="$seconds" -detect_leaks=1 -timeout=30 \
            -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
            "$dir/corpus/$name" "$scratch/seeds/$name" >"$log" 2>&1; then
            :
        else
            failed+=("$name")
        fi
        executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        summary+=("$(printf '%-20s %12s executions in %ss' "$name" "${executions:-?}" "$seconds")")
        grep -E "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|deadly signal|Test unit written" "$log" || true
    done
    printf '%s\n' "${summary[@]}"
    if [ ${#failed[@]} -ne 0 ]; then
        echo "fuzz: FAILED: ${failed[*]} (logs and crashing inputs in $dir/artifacts)" >&2
        exit 1
    fi
}

if [ "$mode" = fuzz ]; then
    run_fuzz "$@"
    exit 0
fi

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
    *) echo "usage: $0 run|test|package|fuzz" >&2; exit 2 ;;
esac
