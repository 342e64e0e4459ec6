#!/usr/bin/env bash
# The client program under a display: "--smoke" (in any position) saves a 1280x800 screenshot
# and exits by itself; anything that only resembles it does not. Needs DISPLAY (Xvfb).
set -u
program="$1"
fail=0
work=$(mktemp -d)

# Each program runs in its own folder with an empty HOME; all three start at once, so the
# look-alikes cost no time of their own beyond outliving the real run.
declare -A pids
launch() {
  local name=$1 dir="$work/$1"; shift
  mkdir -p "$dir/home"
  ( cd "$dir" && HOME="$dir/home" SDL_AUDIODRIVER=dummy exec "$program" "$@" >"$dir/out" 2>&1 ) &
  pids[$name]=$!
}
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# Tenths of a second on the clock. Deadlines are on the clock, not a count of polls: on a
# loaded machine each poll takes far longer than its 0.1 s sleep.
now() { echo $(( $(date +%s%N) / 100000000 )); }

# Waits for the program launched as $1 until the clock reaches $2; sets `result` to
# "exited <rc>" or "running". Not in a subshell: only this shell can collect the exit code.
result=""
await() {
  local pid=${pids[$1]} deadline=$2
  while [ "$(now)" -lt "$deadline" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; result="exited $?"; unset "pids[$1]"; return; fi
    sleep 0.1
  done
  # A program that lost its display may not answer SIGTERM: give it a moment, then SIGKILL.
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  unset "pids[$1]"
  result="running"
}

check() {
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', want '$3'"; fail=1; else echo "ok   $1"; fi
}

# A software renderer on a busy machine can take seconds per frame: the first limit is generous.
start=$(now)
launch smoke --smoke
launch late foo --smoke
launch other --SMOKE
await smoke $(( start + 6000 ))
check "--smoke exits" "$result" "exited 0"
took=$(( $(now) - start ))
png="$work/smoke/target/smoke.png"
if [ -f "$png" ]; then
  check "png size" "$(identify -format '%wx%h' "$png")" "1280x800"
  # Not black: the world camera cleared the image.
  mean=$(convert "$png" -colorspace Gray -format '%[fx:int(mean*255)]' info:)
  [ "$mean" -gt 10 ] && echo "ok   png not black ($mean)" || { echo "FAIL png is black"; fail=1; }
  # The start page's logo and primary button are ACCENT (240, 158, 69). At 1280 x 800 the
  # canvas is 1440 x 900 design units at scale 8/9, the margin m = 0.044 * 1440: the logo's
  # first stroke crosses (m + 23, 46) and the button spans (m + 23, 670) to (m + 455, 746),
  # its label centred. Points in pixels, clear of the label and the arrow.
  for spot in "logo 77 41" "button 112 629" "button 174 613"; do
    set -- $spot
    rgb=$(convert "$png" -format "%[fx:int(255*p{$2,$3}.r+0.5)] %[fx:int(255*p{$2,$3}.g+0.5)] %[fx:int(255*p{$2,$3}.b+0.5)]" info:)
    if echo "$rgb" | awk '{exit !(($1-240)^2 <= 64 && ($2-158)^2 <= 64 && ($3-69)^2 <= 64)}'; then
      echo "ok   $1 at $2,$3 is accent"
    else
      echo "FAIL $1 at $2,$3 is ($rgb), not accent"; fail=1
    fi
  done
else
  echo "FAIL no screenshot"; fail=1
fi
check "no profile written" "$(find "$work/smoke/home" -type f | wc -l)" "0"
await late $(( start + 6000 ))
check "foo --smoke exits" "$result" "exited 0"
# A look-alike runs on well past the point where the smoke run ended (the full list of
# look-alikes is a unit test of the command line; one run here checks the program's own path).
# Started together, both draw their frames on equal shares of the machine, so one that took
# itself for a smoke run would end with it, and sooner still once it has the machine alone:
# half the smoke run's time again, and 2 s, is a wide margin.
await other $(( start + took + took / 2 + 20 ))
check "--SMOKE keeps running" "$result" "running"
exit $fail
