#!/usr/bin/env bash
# The real recorder's windows on a display: the main window at the bottom centre of the work area
# with its title and icons; SIGTERM ends it with status 0; with savemode 1 the stop asks
# "Save settings?" when the window is closed (never at a signal's stop), and the answer given by a
# key decides whether settings.vtd is written; a stop while a login question is open ends it and
# stops with status 0; a start with the live view and the settings window open writes no GTK
# warnings.
set -u
dvr="$1"; send_key="$2"; data="$3"
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir"
ln -s "$data/resources" resources
ln -s "$data/languages" languages
fail() { echo "FAIL: $*"; cat vantor.log 2>/dev/null; exit 1; }
title="Vantor DVR - Gate - Not logged in"

# Waits for a top-level window of exactly this name (its client window id on stdout).
wait_window() {
  for _ in $(seq 200); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$1\":" | head -1 | awk '{print $1}')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Runs "$@" again every 0.1 s until it succeeds, for 30 s at most: a loaded machine maps, places
# and focuses windows late.
wait_for() {
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The window manager's active window is this one (keys go to it).
active() {
  local a
  a=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}')
  [ -n "$a" ] && [ $((a)) -eq $(($1)) ]
}
# Every run's stderr is kept: GTK reports a dialog shown or raised before it is realized there.
start() { "$dvr" 2>> stderr.txt & pid=$!; }
no_gtk_warnings() {
  if grep -q "Gtk-" stderr.txt; then cat stderr.txt; fail "GTK warnings on stderr $1"; fi
}
stop_with_status() {
  kill -TERM "$pid"; wait "$pid"; local s=$?; pid=""; return $s
}

# 1. Placement, title, icons; SIGTERM.
printf 'set global global customer string Gate\nset global global startmode int 1\n' > autoexec.vtd
start
win=$(wait_window "$title") || fail "no main window titled '$title'"
xprop -id "$win" _NET_WM_NAME | grep -qF "\"$title\"" || fail "title: $(xprop -id "$win" _NET_WM_NAME)"
# The frame's place against the work area's bottom centre.
geometry() {
  read -r cx cy cw ch < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  read -r el er et eb _ < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
  read -r ax ay aw ah _ < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,/ /g')
  fx=$((cx - el)); fy=$((cy - et)); fw=$((cw + el + er)); fh=$((ch + et + eb))
  want_x=$((ax + aw / 2 - fw / 2)); want_bottom=$((ay + ah - 1))
}
placed() {
  geometry
  [ $((fx - want_x)) -ge -1 ] && [ $((fx - want_x)) -le 1 ] && [ $((fy + fh - want_bottom)) -ge -1 ] &&
    [ $((fy + fh - want_bottom)) -le 1 ]
}
# The window settles where it belongs, and is drawn (its icons, checked below) once it has the focus.
wait_for placed
wait_for active "$win"
geometry
[ $((fx - want_x)) -ge -1 ] && [ $((fx - want_x)) -le 1 ] || fail "frame x $fx, want $want_x (work area $ax $ay $aw $ah)"
[ $((fy + fh - want_bottom)) -ge -1 ] && [ $((fy + fh - want_bottom)) -le 1 ] ||
  fail "frame bottom $((fy + fh)), want $want_bottom"
# Each icon's own colour inside the window: shot again while it is not yet drawn.
icons_shown() {
  import -window root "PNG24:$dir/shot.png" || return 1
  counts=$(python3 "$here/png_colours.py" "$dir/shot.png" "$cx" "$cy" "$cw" "$ch" 1F4E9A F08C1E 2E9E44 3C8CE6)
}
wait_for icons_shown
[ -f "$dir/shot.png" ] || fail "no screenshot"
[ -n "${DVR_SCREENSHOT_DIR:-}" ] && mkdir -p "$DVR_SCREENSHOT_DIR" && cp "$dir/shot.png" "$DVR_SCREENSHOT_DIR/dvr_main_window.png"
icons_shown || fail "icon colours inside the window: $counts"
stop_with_status || fail "status $? after SIGTERM"
grep -q "Recorder stopped." vantor.log || fail "no stop line after SIGTERM"
no_gtk_warnings "with the main window"

# 2. savemode 1: the question at the stop the window's close asks for, answered by a key.
answer() {  # key, then whether settings.vtd must change
  printf 'set global global customer string Gate\nset global global startmode int 1\nset global global savemode int 1\n' \
    > autoexec.vtd
  printf '# kept as it is\n' > settings.vtd
  cp settings.vtd before.vtd
  start
  win=$(wait_window "$title") || fail "no main window"
  wait_for active "$win" || fail "the main window never had the focus"
  "$send_key" altf4 || fail "no close"
  question=$(wait_window "Vantor DVR") || fail "no question titled 'Vantor DVR' at the stop"
  wait_for active "$question" || fail "the question never had the focus"
  [ -n "${DVR_SCREENSHOT_DIR:-}" ] && import -window root "PNG24:$DVR_SCREENSHOT_DIR/dvr_save_question.png"
  "$send_key" "$1" || fail "key $1 not sent"
  wait "$pid"; local s=$?; pid=""
  [ $s -eq 0 ] || fail "status $s after answering with $1"
  if [ "$2" = changed ]; then
    grep -q "set global global savemode int 1" settings.vtd || fail "Yes did not write settings.vtd"
  else
    cmp -s before.vtd settings.vtd || fail "No changed settings.vtd"
  fi
}
answer escape same
answer return changed
no_gtk_warnings "with the question at the stop"

# 3. SIGTERM while a login question is open (a click on Live with users set): status 0.
printf 'set global global customer string Gate\nset global global startmode int 1\nadduser bob\nset user bob pass string pw\n' \
  > autoexec.vtd
rm -f settings.vtd
start
win=$(wait_window "$title") || fail "no main window"
wait_for placed || fail "the main window is not placed"
wait_for active "$win" || fail "the main window never had the focus"
read -r cx cy ch < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /Height:/{h=$2} END{print x, y, h}')
"$send_key" dblclick $((cx + 22)) $((cy + ch / 2)) || fail "no click"
wait_window "Login" > /dev/null || fail "no login question after a click on Live"
stop_with_status || fail "status $? after SIGTERM during the login question"
grep -q "Recorder stopped." vantor.log || fail "no stop line after SIGTERM during the login question"
no_gtk_warnings "with the login question"
# 4. A start that opens the main window, the live view with a camera and the settings window: GTK
# has nothing to say on stderr (a bar or a list laid out smaller than its minimum is reported).
printf 'set global global customer string Gate\nset global global startmode int 0\naddcard null nb\naddcamera nb 0 cam1 10\nstart\nopenwindow setup\n' \
  > autoexec.vtd
rm -f settings.vtd
start
wait_window "$title" > /dev/null || fail "no main window"
wait_window "Live image - Gate - Not logged in" > /dev/null || fail "no live view"
settings=$(wait_window "Settings - Gate - Not logged in") || fail "no settings window"
# Laid out and drawn: the settings window, opened last, has the focus.
wait_for active "$settings" || fail "the settings window never had the focus"
[ -n "${DVR_SCREENSHOT_DIR:-}" ] && import -window root "PNG24:$DVR_SCREENSHOT_DIR/dvr_start_windows.png"
stop_with_status || fail "status $? after SIGTERM with the live view and the settings window open"
no_gtk_warnings "with the live view and the settings window"
echo "1 passed, 0 failed"
