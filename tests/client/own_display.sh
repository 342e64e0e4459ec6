#!/usr/bin/env bash
# Runs one window test on an X server of its own: a window test reads back its own pixels,
# takes the focus and moves the display's one pointer, so two tests on one display disturb
# each other. With a display each they can run side by side.
#   own_display.sh PROGRAM [ARGS...]
# Listing a test program's cases needs no display. Without Xvfb the tests take turns on the
# display already set (the user's own X), one at a time.
set -u

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

if ! command -v Xvfb >/dev/null 2>&1; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "own_display: window tests need Xvfb (scripts/setup installs it) or an X display" >&2
    exit 1
  fi
  lock="${TMPDIR:-/tmp}/vantor-window-tests-${USER:-$(id -u)}-${DISPLAY//[^0-9A-Za-z.]/_}.lock"
  exec flock "$lock" "$@"
fi

work=$(mktemp -d)
xvfb=""
test_pid=""
finish() {
  [ -n "$test_pid" ] && kill "$test_pid" 2>/dev/null
  if [ -n "$xvfb" ]; then
    # Xvfb ends on SIGTERM and removes its lock file and socket.
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Xvfb picks a free display number and writes it once it accepts clients. The screen is the
# one the tests were written for (xvfb-run's, as scripts/test ran them before).
mkfifo "$work/number"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/number" >"$work/xvfb.log" 2>&1 &
xvfb=$!
# A loaded machine can take seconds to start an X server; one that died closes the pipe.
number=""
read -r -t 60 number <"$work/number"
if [ -z "$number" ]; then
  echo "own_display: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

# In the background, so a signal from ctest (a timeout) ends the test and the server at once.
DISPLAY=":$number" "$@" &
test_pid=$!
wait "$test_pid"
rc=$?
test_pid=""
exit "$rc"
