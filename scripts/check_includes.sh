#!/usr/bin/env bash
# Keeps the platform split: only src/engine/ includes SDL, OpenGL, SDL_mixer or ImGui's
# back-ends, and inside it each of them has one home file. Exit 1 on any stray include.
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

# Outside the engine layer: none at all.
stray=$(grep -rnE "$platform" --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
  sim protocol net server src tools tests bench 2>/dev/null | grep -v '^src/engine/' || true)
[ -z "$stray" ] || report "platform headers outside src/engine/" "$stray"

# Inside it: SDL in the platform file, GL in the renderer, ImGui's back-ends in the UI glue.
check_home() {
  local pattern="$1" home="$2" what="$3"
  local found
  found=$(grep -rnE "#[[:space:]]*include[[:space:]]*[<\"]($pattern)" src/engine 2>/dev/null | grep -v "^src/engine/$home:" || true)
  [ -z "$found" ] || report "$what outside src/engine/$home" "$found"
}
check_home 'SDL[^>"]*' platform_sdl.cpp "SDL"
check_home 'epoxy/[^>"]*|GL/[^>"]*' render_gl.cpp "OpenGL"
check_home 'backends/imgui_impl_[^>"]*|imgui_impl_[^>"]*' ui_glue.cpp "ImGui back-ends"

# gl* calls only in the renderer (ImGui's back-end makes its own, inside the library).
calls=$(grep -rnE '\bgl[A-Z][A-Za-z0-9]*[[:space:]]*\(' src --include='*.cpp' --include='*.h' \
  | grep -v '^src/engine/render_gl.cpp:' || true)
[ -z "$calls" ] || report "gl* calls outside src/engine/render_gl.cpp" "$calls"

[ $status -eq 0 ] && echo "check_includes: ok"
exit $status
