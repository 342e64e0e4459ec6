#!/usr/bin/env bash
# Hosted-match capacity: vantor-server beside bench_floor (the same traffic with no game
# logic), N matches each, the servers pinned to one set of CPUs and vantor-loadgen to
# another. Prints every run's figures, then the median of the runs for each N.
#
#   bench/capacity.sh [--build DIR] [--runs R] [--seconds S] [--warmup S] [--pin CPUS]
#                     [--client-pin CPUS] [--futex] N...
#
# Defaults: build/, 3 runs, a 20 s window after a 5 s warm-up, servers on 0-3, loadgen on 4-7.
# Figures are only as quiet as the machine: check the load average printed before each run.
set -euo pipefail

build=build runs=3 seconds=20 warmup=5 pin=0-3 client_pin=4-7 futex=()
counts=()
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    --client-pin) client_pin=$2; shift 2 ;;
    --futex) futex=(--futex); shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
((${#counts[@]})) || counts=(250 500)

loadgen=$build/tools/loadgen/vantor-loadgen
for program in "$loadgen" "$build/server/vantor-server" "$build/bench/bench_floor"; do
  [[ -x $program ]] || { echo "missing $program: cmake --build $build --target vantor-server vantor-loadgen bench_floor" >&2; exit 1; }
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for n in "${counts[@]}"; do
  for ((run = 1; run <= runs; run++)); do
    echo "== $n matches, run $run of $runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "$loadgen" --pin "$pin" --client-pin "$client_pin" --warmup "$warmup" "${futex[@]}" \
      --floor "$build/bench/bench_floor" "$build/server/vantor-server" "$n" "$seconds" | tee -a "$results"
  done
done

# The value of KEY in a result line.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }

# The median of the numbers on standard input (the lower middle one of an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

keys=(started lost rate_min rate_median bytes late_p50 late_p99 late_p999 late_max cpu_pct cpu_us_per_snap
      vcsw_per_snap ivcsw_per_snap)
((${#futex[@]})) && keys+=(futex_per_snap)
keys+=(server_wait_pct loadgen_cpu_pct loadgen_wait_pct)

echo
echo "== medians of $runs runs (window ${seconds}s, servers on CPUs $pin, loadgen on $client_pin)"
printf '%-18s' matches
for n in "${counts[@]}"; do printf '%12s%12s' "$n server" "$n floor"; done
echo
for key in "${keys[@]}"; do
  printf '%-18s' "$key"
  for n in "${counts[@]}"; do
    for target in server floor; do
      printf '%12s' "$(grep "^result target=$target matches=$n " "$results" | field "$key" | median)"
    done
  done
  echo
done
printf '%-18s' "cpu/snap ratio"
for n in "${counts[@]}"; do
  s=$(grep "^result target=server matches=$n " "$results" | field cpu_us_per_snap | median)
  f=$(grep "^result target=floor matches=$n " "$results" | field cpu_us_per_snap | median)
  printf '%24s' "$(awk -v s="$s" -v f="$f" 'BEGIN { if (f > 0) printf "%.2f", s / f }')"
done
echo
