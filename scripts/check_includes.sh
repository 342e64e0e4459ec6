#!/usr/bin/env bash
# Keeps the layering that the build alone does not enforce. Exit 1 on any stray include.
#  - Only src/engine/ includes SDL, OpenGL, SDL_mixer or ImGui's back-ends, and inside it each
#    of them has one home: SDL and ImGui's back-ends a file each, OpenGL the folder src/engine/gl/
#    (the renderer's GL back-end; the frame it draws is gathered and planned outside it).
#  - The engine never includes game code: its own headers, morvel_base and outside libraries only.
#  - morvel_sim (its sources and every header they reach) includes only the standard library,
#    and none of morvel_protocol's headers, so the simulation builds and links on its own.
#  - Only the frame loop (src/game/) and setup, which builds the app, include game/game.h: the
#    other modules read the records they declare (game/menu.h, game/match.h, ...), handed to
#    them by setup.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

status=0
platform='#[[:space:]]*include[[:space:]]*[<"](SDL[^>"]*|epoxy/[^>"]*|GL/[^>"]*|GLES[^>"]*|backends/imgui_impl_[^>"]*|imgui_impl_[^>"]*)[>"]'

report() {
  echo "check_includes: $1"
  echo "$2" | sed 's/^/  /'
  status=1
}

sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c')

# Outside the engine layer: none at all, but for the bench that measures the GL itself and
# links no game code.
stray=$(grep -rnE "$platform" "${sources[@]}" base sim protocol net server src tools tests bench fuzz 2>/dev/null \
  | grep -v -e '^src/engine/' -e '^bench/msaa_shading\.cpp:' || true)
[ -z "$stray" ] || report "platform headers outside src/engine/" "$stray"

# Inside it: SDL in the platform file, GL in its folder, ImGui's back-ends in the UI glue. A home
# ending in / is a folder (every file under it).
gl_home=gl/
home_of() { case "$1" in */) echo "^src/engine/$1" ;; *) echo "^src/engine/$1:" ;; esac; }
check_home() {
  local pattern="$1" home="$2" what="$3"
  local found
  found=$(grep -rnE "#[[:space:]]*include[[:space:]]*[<\"]($pattern)" src/engine 2>/dev/null | grep -v "$(home_of "$home")" || true)
  [ -z "$found" ] || report "$what outside src/engine/$home" "$found"
}
check_home 'SDL[^>"]*' platform_sdl.cpp "SDL"
check_home 'epoxy/[^>"]*|GL/[^>"]*' "$gl_home" "OpenGL"
check_home 'backends/imgui_impl_[^>"]*|imgui_impl_[^>"]*' ui_glue.cpp "ImGui back-ends"

# gl* calls only in the renderer's GL folder (ImGui's back-end makes its own, inside the library).
calls=$(grep -rnE '\bgl[A-Z][A-Za-z0-9]*[[:space:]]*\(' src --include='*.cpp' --include='*.h' \
  | grep -v "$(home_of "$gl_home")" || true)
[ -z "$calls" ] || report "gl* calls outside src/engine/$gl_home" "$calls"

# The engine includes only "engine/..." of the project, and morvel_base (the standard-library-only
# pieces every program shares: the log line format); an angle include naming one of the client's
# folders or another project library is game code as well.
project='(morvel_(sim|protocol|net|messages|webrtc)|embedded|vantor[a-z_]*)/'
for d in src/*/; do
  d=${d#src/}; d=${d%/}
  [ "$d" = engine ] || project="$project|$d/"
done
for f in src/*.h; do project="$project|${f#src/}"; done
game_code=$(grep -rnE '#[[:space:]]*include[[:space:]]*"' "${sources[@]}" src/engine \
  | grep -vE '#[[:space:]]*include[[:space:]]*"(engine|morvel_base)/' || true)
game_code+=$(grep -rnE "#[[:space:]]*include[[:space:]]*<($project)" "${sources[@]}" src/engine || true)
[ -z "$game_code" ] || report "src/engine/ includes game code" "$game_code"

# The other modules: their records, never the whole Game.
whole_game=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"]game/game\.h[>"]' "${sources[@]}" src \
  | grep -vE '^src/(game/|setup\.cpp:)' || true)
[ -z "$whole_game" ] || report "a module outside src/game/ and setup includes game/game.h" "$whole_game"

# morvel_sim: the sources the build lists, then every quoted header they reach. Angle includes
# must be standard library headers (a bare lower-case name: <cmath>, <vector>).
sim_files=$(sed -n '/^set(MORVEL_SIM_SOURCES$/,/^)/p' sim/CMakeLists.txt | grep -oE 'src/[A-Za-z0-9_]+\.cpp' \
  | sed 's|^|sim/|')
[ -n "$sim_files" ] || report "morvel_sim's source list not found in sim/CMakeLists.txt" "sim/CMakeLists.txt"
declare -A seen=()
queue=($sim_files)
non_std=""
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}; queue=("${queue[@]:1}")
  [ -n "${seen[$f]:-}" ] && continue
  seen[$f]=1
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    n=${line%%:*}; inc=${line#*:}
    if [[ $inc =~ \<([^\>]*)\> ]]; then
      [[ ${BASH_REMATCH[1]} =~ ^[a-z_]+$ ]] || non_std+="$f:$n:$inc"$'\n'
    elif [[ $inc =~ \"([^\"]*)\" ]]; then
      h=${BASH_REMATCH[1]}
      if [ -f "sim/include/$h" ]; then queue+=("sim/include/$h")
      elif [ -f "$(dirname "$f")/$h" ]; then queue+=("$(dirname "$f")/$h")
      else non_std+="$f:$n:$inc"$'\n'
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$f" || true)
done
[ -z "$non_std" ] || report "morvel_sim includes more than the standard library" "${non_std%$'\n'}"

[ $status -eq 0 ] && echo "check_includes: ok"
exit $status
