// The match's heads-up display.
#include "game.h"
#include "ui/screens/screens.h"

namespace ui {

void draw_hud(UiCanvas&, Game&) {}

}  // namespace ui
