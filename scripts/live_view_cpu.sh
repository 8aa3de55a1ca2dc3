#!/usr/bin/env bash
# CPU of the recorder while it records 16 test-board cameras (352 x 288, 25 pictures a second),
# with the live view open showing 16, 4 or 1 of them (the start layout "stmode"; with fewer than
# 16 the windows are larger than their pictures and enlarged) against the same recorder with no
# window open (started in the main menu). Each run starts the recorder on its own Xvfb with
# openbox and the software GL, waits for it to settle, then reads its utime + stime and those of
# its X server from /proc over the same seconds (the X server's work for the pictures counts on
# both sides); within a run the kinds alternate (alone, then each window count) so that other load
# on the machine falls on all of them. Prints every run, then per window count the min and median
# and the ratios of the medians and of the minimums against recording alone, for the recorder
# alone and for the recorder with its X server.
# Usage: live_view_cpu.sh BUILD_DIR [seconds, default 40] [runs of each, default 3] [cores, default 0,1]
#        (BUILD_DIR holds DVR and data/, e.g. a Release build; drawmode 0: the OpenGL views, or set
#        DRAWMODE=1 for the device-context views; WINDOWS="16 4 1" the window counts measured;
#        SHOT=path/prefix keeps a screenshot of each run's live view, taken right after its
#        measurement; WAYS="shm paint" measures each window count with the pictures put from X
#        shared memory and with them through the window's paint, alternating; "shm" by default.)
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-40}
runs=${3:-3}
cores=${4:-0,1}
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${SETTLE:-12}
drawmode=${DRAWMODE:-0}
read -r -a windows <<< "${WINDOWS:-16 4 1}"
read -r -a ways <<< "${WAYS:-shm}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bash "$root/scripts/prepare_store.sh" "$dir" >/dev/null

# One measurement: startmode 0 opens the live view showing stmode windows, 1 only the main menu.
# Prints CPU % of a core of the recorder, then of the recorder with its X server.
measure() {
  local startmode=$1 stmode=$2 shot=${3:-} way=${4:-shm} run="$dir/run" xshm=1
  [ "$way" = paint ] && xshm=0
  rm -rf "$run"
  mkdir -p "$run"
  ln -s "$build/data/resources" "$run/resources"
  ln -s "$build/data/languages" "$run/languages"
  ln -s "$dir/drives" "$run/drives"
  {
    echo "set global global startmode int $startmode"
    echo "set global global drawmode int $drawmode"
    echo "set global global stmode int $stmode"
    echo "addcard null tb"
    for i in $(seq 0 15); do
      echo "addcamera tb $i cam$((i + 1)) 25"
    done
    echo "start"
  } > "$run/autoexec.vtd"
  (
    cd "$run"
    DVR_VIEW_XSHM=$xshm LIBGL_ALWAYS_SOFTWARE=1 bash "$root/tests/app/with_display.sh" bash -c '
      taskset -c "$1" "$2/DVR" >/dev/null 2>&1 &
      pid=$!
      # The X server of this display, by the process id in its lock file.
      xpid=$(tr -d " " < "/tmp/.X${DISPLAY#:}-lock")
      sleep "$3"
      read -r -a a < <(sed "s/.*) //" /proc/$pid/stat)
      read -r -a xa < <(sed "s/.*) //" /proc/$xpid/stat)
      t0=$(date +%s.%N)
      sleep "$4"
      read -r -a b < <(sed "s/.*) //" /proc/$pid/stat)
      read -r -a xb < <(sed "s/.*) //" /proc/$xpid/stat)
      t1=$(date +%s.%N)
      # utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
      ticks=$(( b[11] + b[12] - a[11] - a[12] ))
      xticks=$(( xb[11] + xb[12] - xa[11] - xa[12] ))
      echo "$ticks $xticks $(getconf CLK_TCK) $t0 $t1" |
        awk "{ printf \"%.1f %.1f\n\", 100 * \$1 / \$3 / (\$5 - \$4), 100 * (\$1 + \$2) / \$3 / (\$5 - \$4) }"
      [ -n "$5" ] && import -window root "PNG24:$5" 2>/dev/null
      kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
    ' _ "$cores" "$build" "$settle" "$seconds" "$shot"
  )
}

goal() { case $1 in 16) echo 1.40 ;; 4) echo 1.60 ;; 1) echo 1.60 ;; *) echo - ;; esac; }
alone=()
alonex=()
declare -A live livex
for r in $(seq "$runs"); do
  read -r a ax < <(measure 1 16)
  alone+=("$a")
  alonex+=("$ax")
  line="run $r: recording alone $a % of a core ($ax % with X)"
  for n in "${windows[@]}"; do
    for w in "${ways[@]}"; do
      read -r l lx < <(measure 0 "$n" "${SHOT:+$SHOT.$n.$w.$r.png}" "$w")
      live[$n/$w]="${live[$n/$w]:-} $l"
      livex[$n/$w]="${livex[$n/$w]:-} $lx"
      line+=", $n windows ($w) $l % ($(awk "BEGIN{printf \"%.2f\", $l / $a}"); with X $lx %, $(awk "BEGIN{printf \"%.2f\", $lx / $ax}"))"
    done
  done
  echo "$line"
done
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{printf "%s %s\n", v[1], v[int((NR+1)/2)]}'; }
report() {
  local what=$1 amin=$2 amed=$3
  shift 3
  echo "$what: recording alone min $amin %, median $amed % (cores $cores, drawmode $drawmode)"
  for n in "${windows[@]}"; do
    for w in "${ways[@]}"; do
      local -n values=$1
      # shellcheck disable=SC2086
      read -r lmin lmed < <(stats ${values[$n/$w]})
      awk "BEGIN{printf \"%2d windows (%s): min %s %%, median %s %%; live/alone %.2f by medians, %.2f by minimums (goal <= %s)\n\", \
        $n, \"$w\", $lmin, $lmed, $lmed / $amed, $lmin / $amin, \"$(goal "$n")\"}"
    done
  done
}
read -r amin amed < <(stats "${alone[@]}")
report "recorder" "$amin" "$amed" live
read -r amin amed < <(stats "${alonex[@]}")
report "recorder and X server" "$amin" "$amed" livex
