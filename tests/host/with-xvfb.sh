#!/usr/bin/env bash
# with-xvfb.sh command [args...]
# Runs the command against a private headless X server of its own, which goes away
# with it, so that tests can open real windows on a machine without a display.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=

cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

# With -displayfd the server picks a free display number itself and writes it
# there once it accepts connections, so parallel runs never race for one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!

display=
for _ in $(seq 100); do
    if grep -qx '[0-9][0-9]*' "$work/display" 2>/dev/null; then
        display=$(cat "$work/display")
        break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done

if [ -z "$display" ]; then
    echo "with-xvfb.sh: Xvfb did not come up within 10 s" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

export DISPLAY=":$display"
"$@"
