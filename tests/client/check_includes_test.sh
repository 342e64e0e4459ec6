#!/usr/bin/env bash
# The include check itself: on a copy of the tree, each layering rule must catch one planted
# stray include (and the untouched copy must pass), so a rule that silently stops matching
# fails here rather than letting the next stray include through.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for d in scripts base sim protocol net server src tools tests bench fuzz; do
  [ -d "$root/$d" ] && cp -r "$root/$d" "$work/$d"
done
rm -rf "$work"/*/build

failures=0
expect() {
  local want=$1 what=$2 out rc
  out=$(bash "$work/scripts/check_includes.sh" 2>&1); rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $what: the check failed on a clean tree"; echo "$out"; failures=$((failures + 1))
  elif [ "$want" = fail ] && [ $rc -eq 0 ]; then
    echo "FAIL: $what: the check let a planted include through"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

expect pass "the tree as it is"

# file | line planted at its top | the rule it breaks
while IFS='|' read -r file line what; do
  cp "$work/$file" "$work/plant.bak"
  sed -i "1i $line" "$work/$file"
  expect fail "$what ($file: $line)"
  cp "$work/plant.bak" "$work/$file"
done <<'CASES'
src/ui/ui.cpp|#include <SDL.h>|SDL outside the engine
net/src/net.cpp|#include <GL/gl.h>|OpenGL outside the engine
src/view/view.cpp|#include <backends/imgui_impl_sdl.h>|ImGui back-end outside the engine
src/engine/app.cpp|#include <epoxy/gl.h>|OpenGL in the engine outside the renderer
src/engine/render.cpp|#include <GL/gl.h>|OpenGL in the frame's gathering, beside the GL folder
src/engine/render.cpp|static void stray() { glFlush(); }|a gl call in the engine outside the GL folder
src/ui/painter.cpp|static void stray() { glFlush(); }|a gl call outside the engine
src/engine/app.cpp|#include "game/game.h"|the engine including the frame loop
src/ui/screens/hud.cpp|#include "game/game.h"|a screen including the frame loop
src/view/view.h|#include <game/game.h>|the view including the frame loop
src/arena/arena.cpp|#include "game/game.h"|the level including the frame loop
src/sound.h|#include "game/game.h"|the sound including the frame loop
src/engine/render.cpp|#include "sound.h"|the engine including a client header
src/engine/world.h|#include <morvel_sim/types.h>|the engine including a project library
sim/include/morvel_sim/types.h|#include <simdjson.h>|a simulation header including a library
sim/src/bot.cpp|#include "engine/app.h"|the simulation including the engine
sim/src/step.cpp|#include "morvel_protocol/protocol.h"|the simulation including the protocol library
CASES

# The GL folder is GL's home as a whole: a new file in it may include and call the GL.
printf '#include <epoxy/gl.h>\nvoid flush_all() { glFlush(); }\n' >"$work/src/engine/gl/another.cpp"
expect pass "a new file in src/engine/gl/ using the GL"
rm "$work/src/engine/gl/another.cpp"

exit $((failures > 0))
