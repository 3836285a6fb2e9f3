#!/usr/bin/env bash
# The Standalone app starts without an audio device and without a JACK server, shows the
# editor in its window, and quits cleanly when interrupted (JUCE turns SIGINT into a
# normal quit).
#
# usage: standalone_smoke.sh STANDALONE_APP SNAPSHOT_TOOL [WORK_DIR]
# Runs under the current X display, or under xvfb-run when there is none.
set -uo pipefail

app="${1:?usage: standalone_smoke.sh STANDALONE_APP SNAPSHOT_TOOL [WORK_DIR]}"
snapshot_tool="${2:?usage: standalone_smoke.sh STANDALONE_APP SNAPSHOT_TOOL [WORK_DIR]}"
work="${3:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$app" "$snapshot_tool" "$work"
fi

fail() { echo "standalone smoke: FAIL: $*" >&2; [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2; exit 1; }

for tool in xwininfo xwd; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs x11-utils and x11-apps)"
done

[ -x "$app" ] || fail "no Standalone app at $app (build the Quorvane_Standalone target)"

# JACK support is compiled in (JUCE opens libjack by this name at run time), and no JACK
# server can answer: a server name nobody runs, and libjack may not start one.
grep -qa "libjack.so.0" "$app" || fail "the app does not open libjack: JACK support is not compiled in"
export JACK_DEFAULT_SERVER="quorvane-smoke-test-no-server" JACK_NO_START_SERVER=1
mkdir -p "$work"

# A fresh home: the app keeps its settings and last state under ~/.config, and the
# picture must show the defaults.
export HOME="$work/home"
mkdir -p "$HOME"

"$app" >"$work/app.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the app exited early with status $?"; }
    window="$(xwininfo -root -tree 2>/dev/null | awk '/"Quorvane"/ { print $1; exit }')"
    [ -n "$window" ] && xwininfo -id "$window" | grep -q "Map State: IsViewable" && break
    window=""
    sleep 0.2
done
[ -n "$window" ] || { kill -KILL "$pid"; fail "no viewable window named Quorvane appeared within 20 s"; }

# Let it settle and paint, then check it is still running.
sleep 3
kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the app died after showing its window (status $?)"; }

geometry="$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')"
echo "standalone smoke: window $window, $geometry"

# The window must contain the editor exactly as the snapshot tool paints it.
xwd -id "$window" -silent >"$work/window.xwd" || fail "xwd could not capture the window"
"$snapshot_tool" "$work/editor.png" >/dev/null || fail "the snapshot tool failed"
python="/usr/bin/python3"
[ -x "$python" ] || python=python3
"$python" "$here/find_editor_in_window.py" "$work/window.xwd" "$work/editor.png" "$work/window.png" \
    || fail "the window does not show the editor (see $work/window.png)"

kill -INT "$pid"
for _ in $(seq 1 75); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done

if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "the app did not quit within 15 s of SIGINT"
fi

wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the app exited with status $status (above 128 means killed by signal $((status - 128)))"

# In Debug builds JUCE reports leaks (at exit) and failed assertions on stderr.
if grep -E "Leaked objects detected|JUCE Assertion failure" "$work/app.log" >&2; then
    fail "JUCE reported leaks or failed assertions"
fi

echo "standalone smoke: started, showed the editor, quit cleanly"
