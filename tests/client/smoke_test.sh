#!/usr/bin/env bash
# The client program under a display: "--smoke" (in any position) saves a 1280x800 screenshot
# and exits by itself; anything that only resembles it does not. Needs DISPLAY (Xvfb).
set -u
program="$1"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the program in its own folder with an empty HOME for at most $limit tenths of a
# second; prints "exited <rc>" or "running". A software renderer on a busy machine can take
# seconds per frame, so the first limit is generous.
limit=6000
run() {
  local dir="$work/$1"; shift
  mkdir -p "$dir/home"
  ( cd "$dir" && HOME="$dir/home" SDL_AUDIODRIVER=dummy "$program" "$@" >"$dir/out" 2>&1 ) &
  local pid=$!
  for _ in $(seq 1 "$limit"); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "exited $?"; return; fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "running"
}

check() {
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', want '$3'"; fail=1; else echo "ok   $1"; fi
}

start=$(date +%s%N)
check "--smoke exits" "$(run smoke --smoke)" "exited 0"
# The look-alikes get well over the time a real smoke run took on this machine.
took=$(( ($(date +%s%N) - start) / 100000000 ))
limit=$(( took * 2 + 20 ))
png="$work/smoke/target/smoke.png"
if [ -f "$png" ]; then
  check "png size" "$(identify -format '%wx%h' "$png")" "1280x800"
  # Not black: the world camera cleared the image.
  mean=$(convert "$png" -colorspace Gray -format '%[fx:int(mean*255)]' info:)
  [ "$mean" -gt 10 ] && echo "ok   png not black ($mean)" || { echo "FAIL png is black"; fail=1; }
else
  echo "FAIL no screenshot"; fail=1
fi
check "no profile written" "$(find "$work/smoke/home" -type f | wc -l)" "0"
check "foo --smoke exits" "$(run late foo --smoke)" "exited 0"
# The look-alikes run side by side: each must still be running at the limit.
results="$work/results"
mkdir -p "$results"
for arg in --smoke=1 --SMOKE smoke; do
  run "other$arg" "$arg" > "$results/other$arg" &
done
wait
for arg in --smoke=1 --SMOKE smoke; do
  check "$arg keeps running" "$(cat "$results/other$arg")" "running"
done
exit $fail
