#!/usr/bin/env bash
# Installs what is missing, builds, then runs the program or the whole test suite.
#   tools/orvel.sh run [program arguments]   build and start Orvel Dora
#   tools/orvel.sh test [ctest arguments]    build and run every test
#   tools/orvel.sh package                   build the Debian package into build/packages
# ORVEL_SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan.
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
    if [ "${ORVEL_SANITIZE:-0}" = 1 ]; then
        dir=$root/build-asan
        cfg+=(-DORVEL_SANITIZE=ON)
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
    scratch=$(mktemp -d /tmp/orvel-tests-XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
    env HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
        XDG_CACHE_HOME="$scratch/cache" QT_QPA_PLATFORM=offscreen \
        dbus-run-session -- bash -c '
            echo -n orvel-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
            # Tests that store secrets run only where this marker says the
            # keyring is the private one above.
            export ORVEL_PRIVATE_KEYRING=1
            ctest --test-dir "$0" --output-on-failure -j2 "$@"' "$BUILD_DIR" "$@"
}

install_missing
build
case "$mode" in
    run) exec "$BUILD_DIR/orvel-dora" "$@" ;;
    test) run_tests "$@" ;;
    package) cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/packages" ;;
    *) echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac
