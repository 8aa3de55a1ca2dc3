#!/usr/bin/env bash
# Runs a command under its own Xvfb and openbox, both stopped by their process ids afterwards.
# DVR_DISPLAY_SIZE (WIDTHxHEIGHT) sets the screen; 1280x1024 unless given. DVR_XVFB_ARGS adds
# arguments to the server's; DVR_DISPLAY_TCP=1 has the programs reach it over TCP.
set -u
# Xvfb takes a free display number itself and writes it once it accepts connections: a number
# picked here could be taken by a test starting beside this one (two tests on one screen), and a
# loaded machine starts the server late.
number_file=$(mktemp)
listen="-nolisten tcp"
[ "${DVR_DISPLAY_TCP:-0}" = 1 ] && listen="-listen tcp"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -screen 0 "${DVR_DISPLAY_SIZE:-1280x1024}x24" $listen ${DVR_XVFB_ARGS:-} 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do
  [ "$(wc -l < "$number_file")" -ge 1 ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display_num=$(tr -dc '0-9' < "$number_file")
rm -f "$number_file"
if [ -z "$display_num" ]; then
  echo "with_display.sh: Xvfb did not start" >&2
  kill "$xvfb_pid" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display_num" GDK_BACKEND=x11
[ "${DVR_DISPLAY_TCP:-0}" = 1 ] && export DISPLAY="localhost:$display_num"
openbox >/dev/null 2>&1 &
wm_pid=$!
# The window manager runs (it names itself on the root window) before the first window is mapped.
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
"$@"
status=$?
kill "$wm_pid" "$xvfb_pid" 2>/dev/null
wait "$wm_pid" "$xvfb_pid" 2>/dev/null
exit $status
