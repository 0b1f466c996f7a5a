#!/usr/bin/env bash
# Qtractor, a real DAW, opens a session holding kelvo-2 with a non-default state, shows the editor, saves,
# quits, reopens and saves again. Passes when Qtractor never crashes, never marks the session modified on
# open, quits without asking to save, and both saves carry the same plug-in state and parameter values,
# the fixture's own among them. Exit 77 (skipped) when the machine cannot run it, saying why.
#
# usage: qtractor_session_test.sh PLUGIN_DIR   (the folder holding kelvo-2.clap; needs DISPLAY)
set -euo pipefail

plugin_dir=$(cd "${1:?usage: qtractor_session_test.sh PLUGIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/qtractor/kelvo.qtr

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/qtractor.log" ] && { echo "--- Qtractor output:" >&2; tail -n 40 "$work/qtractor.log" >&2; }
  [ -f "$work/messages.log" ] && { echo "--- Qtractor messages:" >&2; tail -n 20 "$work/messages.log" >&2; }
  exit 1
}

for tool in qtractor jackd jack_wait xdotool xwininfo pigz; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -f "$plugin_dir/kelvo-2.clap" ] || skip "no kelvo-2.clap in $plugin_dir"
[ -n "${DISPLAY:-}" ] || skip "no X display (DISPLAY is not set)"
xdotool getdisplaygeometry >/dev/null 2>&1 || skip "X display $DISPLAY does not answer"

work=$(mktemp -d)
jack_pid=
qtractor_pid=
cleanup() {
  set +e
  [ -n "$qtractor_pid" ] && kill -KILL "$qtractor_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private JACK server on the dummy driver: nothing else on the machine can see or disturb it.
export JACK_DEFAULT_SERVER="kelvo2-qtractor-$$"
jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 10 >/dev/null 2>&1 || skip "the JACK dummy server did not start: $(tail -n 3 "$work/jackd.log" | tr '\n' ' ')"

# A private home: Qtractor's settings come from the file below (no autosave or backups, messages to a
# log we read, no plug-in scan), kelvo-2's preset store and the X runtime stay inside the work folder,
# and only CLAP_PATH makes kelvo-2 discoverable.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run CLAP_PATH=$plugin_dir
mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" <<EOF
[Program]
Version=0.9.31

[AutoSave]
Enabled=false

[Default]
SessionBackup=false

[Options]
Display\\StdoutCapture=false
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$work/messages.log

[Plugins]
DummyPluginScan=false
OpenEditor=true
EOF

# The main window's title: the session file's path, then " [modified]" while Qtractor holds unsaved changes.
title() { xdotool getwindowname "$main_window" 2>/dev/null || true; }

# Starts Qtractor on SESSION and waits for the loaded session. Without an ALSA sequencer (containers) its
# engine does not start and a modal error box waits for OK: the only dialog answered by a key, and only
# after the log shows that error. The session loads once it is gone.
open_session() {
  local session=$1 phase=$2
  : >"$work/messages.log"
  qtractor "$session" >"$work/qtractor.log" 2>&1 &
  qtractor_pid=$!
  main_window=
  local name=${session##*/}
  for _ in $(seq 300); do
    kill -0 "$qtractor_pid" 2>/dev/null || { wait "$qtractor_pid" || fail "Qtractor died opening $name $phase (exit $?)"; }
    if grep -q 'engine could not be started' "$work/messages.log" 2>/dev/null; then
      local box
      box=$(xdotool search --all --pid "$qtractor_pid" --name '^Error' 2>/dev/null | head -n 1 || true)
      [ -n "$box" ] && xdotool key --window "$box" Return 2>/dev/null || true
    fi
    if grep -q "Open session: \"$session\"" "$work/messages.log" 2>/dev/null; then
      main_window=$(xdotool search --all --pid "$qtractor_pid" --name "$name" 2>/dev/null | head -n 1 || true)
      [ -n "$main_window" ] && break
    fi
    sleep 0.1
  done
  [ -n "$main_window" ] || fail "Qtractor did not open $name $phase within 30 s"
  # Host timers, deferred callbacks and the plug-in's first editor-less pumps happen after the load.
  sleep 3
  kill -0 "$qtractor_pid" 2>/dev/null || { wait "$qtractor_pid" || fail "Qtractor died after opening $name $phase (exit $?)"; }
  case $(title) in
    *"[modified]"*) fail "Qtractor marks $name modified right after opening it $phase: '$(title)'" ;;
  esac
}

# Double-clicks kelvo-2 in the track's plug-in list (first track row, bus column) and waits for Qtractor's
# editor window to hold the window kelvo-2 embeds, which is named after the plug-in.
show_editor() {
  xdotool mousemove --window "$main_window" 177 180 click --repeat 2 --delay 80 1
  local frame=
  for _ in $(seq 100); do
    frame=$(xdotool search --all --pid "$qtractor_pid" --name '^kelvo-2 - kelvo-2' 2>/dev/null | head -n 1 || true)
    [ -n "$frame" ] && [[ $(xwininfo -tree -id "$frame" 2>/dev/null) == *'"kelvo-2"'* ]] && break
    frame=
    kill -0 "$qtractor_pid" 2>/dev/null || { wait "$qtractor_pid" || fail "Qtractor died showing the editor (exit $?)"; }
    sleep 0.1
  done
  [ -n "$frame" ] || fail "the kelvo-2 editor did not open in Qtractor's editor window"
  sleep 2
}

# SIGUSR1 is Qtractor's File/Save.
save_session() {
  local saves
  saves=$(grep -c '^.* Save session:' "$work/messages.log" || true)
  kill -USR1 "$qtractor_pid"
  for _ in $(seq 100); do
    [ "$(grep -c '^.* Save session:' "$work/messages.log" || true)" -gt "$saves" ] && return 0
    sleep 0.1
  done
  fail "Qtractor did not save within 10 s"
}

# SIGTERM is Qtractor's graceful quit; a session it thinks modified would stop it at a save question.
quit_session() {
  kill -TERM "$qtractor_pid"
  for _ in $(seq 100); do
    kill -0 "$qtractor_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$qtractor_pid" 2>/dev/null; then
    fail "Qtractor did not quit within 10 s (windows: $(xdotool search --all --pid "$qtractor_pid" --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))"
  fi
  local status=0
  wait "$qtractor_pid" || status=$?
  qtractor_pid=
  [ "$status" -eq 0 ] || fail "Qtractor quit with exit status $status"
}

# The plug-in's saved state as Qtractor writes it (compressed, base64, wrapped) without the line breaks;
# the raw state blob inside it (Qt's compression is a 4-byte length before a zlib stream); and the
# parameter values Qtractor read back from the plug-in, one "INDEX NAME=VALUE" line each, sorted.
state_of() { sed -n '/<config key="state">/,/<\/config>/p' "$1" | sed 's/<[^>]*>//g' | tr -d ' \n'; }
blob_of() { state_of "$1" | base64 -d | tail -c +5 | pigz -dz; }
params_of() {
  sed -n -e 's/^ *<param index="\([0-9]*\)" name="\([^"]*\)">\([^<]*\)<\/param>/\1 \2=\3/p' \
         -e 's/^ *<param name="\([^"]*\)" index="\([0-9]*\)">\([^<]*\)<\/param>/\2 \1=\3/p' "$1" | sort -n
}
# The bits of parameter ID's value in a state blob: after magic, version and count, (id, f32) pairs.
value_bits() {
  local count
  count=$(od -An -tu4 -j8 -N4 "$1" | tr -d ' ')
  od -An -v -tu4 -w8 -j12 -N $((8 * count)) "$1" | awk -v id="$2" '$1 == id { print $2 }'
}

session=$work/kelvo.qtr
cp "$fixture" "$session"
start=$(date +%s)

open_session "$session" "(the fixture)"
show_editor
save_session
quit_session
cp "$session" "$work/first.qtr"

open_session "$session" "(as saved)"
save_session
quit_session

first_state=$(state_of "$work/first.qtr")
[ -n "$first_state" ] || fail "the first save holds no kelvo-2 state"
[ "$(state_of "$session")" = "$first_state" ] || fail "the state saved after reopening differs from the first save"
blob_of "$work/first.qtr" >"$work/first.state" || fail "the first save's kelvo-2 state does not decompress"
# L1 Slot 1 Source is hidden from the host, so only the state carries it: 3.0 (0x40400000), not the default 2.
[ "$(value_bits "$work/first.state" 186)" = 1077936128 ] || fail "the state lost the fixture's L1 Slot 1 Source"

params_of "$work/first.qtr" >"$work/first.params"
params_of "$session" >"$work/second.params"
[ -s "$work/first.params" ] || fail "the first save lists no parameter values"
diff "$work/first.params" "$work/second.params" >&2 || fail "the parameter values differ between the two saves"
# The fixture's sound, read back from the plug-in by the host.
for expected in "0 L1 Osc 1 Wave=1" "19 L1 Cutoff=2500" "51 L1 Width=3" "176 Reverb Mix=0.35"; do
  grep -qx "$expected" "$work/first.params" || fail "expected '$expected' in the saved values, found '$(grep "^${expected%%=*}=" "$work/first.params" || true)'"
done

echo "qtractor_session_test: passed in $(($(date +%s) - start)) s ($(qtractor --version 2>/dev/null | head -n 1 || true))"
