#!/usr/bin/env bash
# Smoke test: starts the program with --no-splash in a real X window under a
# virtual X server and waits until its login window is mapped.
#   tests/smoke/xvfb-login.sh build/orvel-dora [screenshot.png]
# Exits 77 (skipped) when xvfb-run or xdotool is not installed.
set -u

program=${1:?usage: $0 path/to/orvel-dora [screenshot.png]}
shot=${2:-}
for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

# A private home and settings; the saved login server is not the default
# local one, so the program leaves port 5190 and the local test server alone,
# and the automatic update check is off: tests reach nothing beyond loopback.
scratch=$(mktemp -d /tmp/orvel-smoke-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config/Orvel Dora" "$scratch/data" "$scratch/cache"
printf '[server]\nhost=127.0.0.1\nport=1\n\n[updates]\nautomatic=false\n' >"$scratch/config/Orvel Dora/Orvel Dora.conf"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" QT_QPA_PLATFORM=xcb

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    program=$1 shot=$2
    "$program" --no-splash &
    pid=$!
    found=
    for _ in $(seq 1 150); do
        if xdotool search --onlyvisible --name "^Orvel Dora$" >/dev/null 2>&1; then
            found=1
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    if [ -n "$found" ] && [ -n "$shot" ] && command -v import >/dev/null 2>&1; then
        sleep 0.5
        import -window root "$shot"
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ -z "$found" ]; then
        echo "FAIL: the login window did not appear"
        exit 1
    fi
    echo "login window shown"
' smoke "$program" "$shot"
