// The developer console window.
#include "game.h"
#include "ui/screens/screens.h"

namespace ui {

void draw_console_window(Game&) {}

}  // namespace ui
