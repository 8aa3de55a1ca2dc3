#!/usr/bin/env bash
# Runs a command under its own Xvfb and openbox, both stopped by their process ids afterwards.
# DVR_DISPLAY_SIZE (WIDTHxHEIGHT) sets the screen; 1280x1024 unless given. DVR_XVFB_ARGS adds
# arguments to the server's; DVR_DISPLAY_TCP=1 has the programs reach it over TCP.
set -u
display_num=$(( 90 + RANDOM % 400 ))
while [ -e "/tmp/.X11-unix/X$display_num" ] || [ -e "/tmp/.X$display_num-lock" ]; do display_num=$((display_num + 1)); done
listen="-nolisten tcp"
[ "${DVR_DISPLAY_TCP:-0}" = 1 ] && listen="-listen tcp"
# shellcheck disable=SC2086
Xvfb ":$display_num" -screen 0 "${DVR_DISPLAY_SIZE:-1280x1024}x24" $listen ${DVR_XVFB_ARGS:-} >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display_num" ] && break; sleep 0.05; done
export DISPLAY=":$display_num" GDK_BACKEND=x11
[ "${DVR_DISPLAY_TCP:-0}" = 1 ] && export DISPLAY="localhost:$display_num"
openbox >/dev/null 2>&1 &
wm_pid=$!
"$@"
status=$?
kill "$wm_pid" "$xvfb_pid" 2>/dev/null
wait "$wm_pid" "$xvfb_pid" 2>/dev/null
exit $status
