// The developer overlay: debug geometry and the text block.
#include "game.h"
#include "ui/screens/screens.h"

namespace ui {

void draw_overlay(Painter&, Game&, ImVec2, ImVec2, const CameraView&) {}

}  // namespace ui
