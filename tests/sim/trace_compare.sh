#!/usr/bin/env bash
# Runs the bit-exact duel trace twice with the optimised build and once unoptimised;
# all three must be identical.
set -euo pipefail
optimised="$1"
unoptimised="$2"
args=(--levels hard normal --trace --every 1)
a=$("$optimised" "${args[@]}")
b=$("$optimised" "${args[@]}")
c=$("$unoptimised" "${args[@]}")
[ -n "$a" ] || { echo "empty trace"; exit 1; }
[ "$a" = "$b" ] || { echo "two runs differ"; diff <(echo "$a") <(echo "$b") | head; exit 1; }
[ "$a" = "$c" ] || { echo "-O0 and optimised builds differ"; diff <(echo "$a") <(echo "$c") | head; exit 1; }
echo "identical: $(echo "$a" | wc -l) lines; $(echo "$a" | tail -n 1)"
