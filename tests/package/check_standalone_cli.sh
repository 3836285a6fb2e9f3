#!/usr/bin/env bash
# The Standalone app as a command: --help and --version answer on the terminal with or
# without a display and open no window; any other argument is refused in one line with
# exit status 2, before any window; without a display it says so in one line and exits
# 1 (no crash); libjack's complaints about a missing server never reach a user who did
# not choose JACK, and one who did gets a single line.
#
# usage: check_standalone_cli.sh STANDALONE_APP VERSION WORK_DIR
set -uo pipefail
app="$1" version="$2" work="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$app" ] || fail "no Standalone app at $app"
command -v xvfb-run >/dev/null || fail "xvfb-run is missing (scripts/setup installs xvfb)"

rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home"
# No JACK server can answer, and libjack may not start one.
export JACK_DEFAULT_SERVER="quorvane-test-no-server" JACK_NO_START_SERVER=1

# expect NAME STATUS STDOUT_PATTERN STDERR_LINES STDERR_PATTERN -- COMMAND...
# (an empty STDOUT_PATTERN: nothing on stdout)
expect() {
    local name="$1" status="$2" out_pattern="$3" err_lines="$4" err_pattern="$5"
    shift 6
    timeout 20 "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status; stderr: $(cat "$work/err")"
    if [ -z "$out_pattern" ]; then
        [ ! -s "$work/out" ] || fail "$name: expected nothing on stdout, got: $(cat "$work/out")"
    else
        grep -qE -- "$out_pattern" "$work/out" || fail "$name: stdout does not match '$out_pattern': $(cat "$work/out")"
    fi
    [ "$(wc -l <"$work/err")" -eq "$err_lines" ] || fail "$name: $err_lines stderr lines expected, got: $(cat "$work/err")"
    [ "$err_lines" -eq 0 ] || grep -qE -- "$err_pattern" "$work/err" || fail "$name: stderr does not match '$err_pattern': $(cat "$work/err")"
    echo "ok: $name"
}

settings="$HOME/.config/Quorvane.settings"

#            name                          status stdout                     err  stderr
expect "no display"                        1 ''                             1 '^quorvane: no display .*xvfb-run' \
    -- env -u DISPLAY "$app"
expect "unreachable display"               1 ''                             1 '^quorvane: cannot open display ":4711"' \
    -- env DISPLAY=:4711 "$app"
expect "--version without a display"       0 "^quorvane $version\$"           0 '' -- env -u DISPLAY "$app" --version
expect "--help without a display"          0 '^Usage: quorvane \[--help\]'     0 '' -- env -u DISPLAY "$app" --help
expect "--help names the settings file"    0 "$settings"                      0 '' -- env -u DISPLAY "$app" --help
expect "--version with a display"          0 "^quorvane $version\$"           0 '' -- xvfb-run -a -s "-screen 0 640x480x24" "$app" --version
expect "--help with a display"             0 '^Usage: quorvane \[--help\]'     0 '' -- xvfb-run -a -s "-screen 0 640x480x24" "$app" --help
# Anything else is refused before a window opens, as the renderer refuses it.
expect "unknown option"                    2 ''                             1 '^quorvane: --bogus: unknown option \(see --help\)$' \
    -- env -u DISPLAY "$app" --bogus
expect "unknown option with a display"     2 ''                             1 '^quorvane: --bogus: unknown option \(see --help\)$' \
    -- xvfb-run -a -s "-screen 0 640x480x24" "$app" --bogus
expect "unknown short option"              2 ''                             1 '^quorvane: -x: unknown option' -- env -u DISPLAY "$app" -x
expect "a file name"                       2 ''                             1 '^quorvane: take\.wav: unexpected argument' \
    -- env -u DISPLAY "$app" take.wav
[ ! -e "$HOME/.config" ] || fail "--help or --version wrote settings: $(find "$HOME/.config")"

# run_app LOG: starts the app under a virtual display, waits for its window, quits it.
run_app() {
    local log="$1"
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        "$1" 2>"$2" >/dev/null &
        pid=$!
        for _ in $(seq 1 100); do
            xwininfo -root -tree 2>/dev/null | grep -q "\"Quorvane\"" && break
            kill -0 "$pid" 2>/dev/null || exit 3
            sleep 0.2
        done
        sleep 2
        kill -INT "$pid"
        wait "$pid"' _ "$app" "$log"
}

# Nothing chosen yet (a first start): libjack's complaints must not show.
run_app "$work/first.log" || fail "the app did not start and quit cleanly: $(cat "$work/first.log")"
if grep -iqE 'jack|cannot connect|server' "$work/first.log"; then
    fail "libjack's messages reach a user who did not choose JACK: $(cat "$work/first.log")"
fi
echo "ok: no JACK messages when JACK was not chosen"

# JACK chosen in the settings, its server gone: one line that names it.
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
EOF
run_app "$work/jack.log" || fail "the app did not start and quit cleanly with JACK chosen: $(cat "$work/jack.log")"
lines="$(grep -icE 'jack' "$work/jack.log")"
[ "$lines" -eq 1 ] || fail "expected one line about JACK, got $lines: $(cat "$work/jack.log")"
grep -qE '^quorvane: JACK is chosen in .*Quorvane.settings' "$work/jack.log" \
    || fail "the JACK line does not say what happened: $(cat "$work/jack.log")"
echo "ok: one line when JACK was chosen and no server runs"
rm -rf "$work"
