// The start page: page frame, match cards, the map tile and the leaderboard panel.
#include "game.h"
#include "ui/screens/screens.h"

namespace ui {

void draw_home(UiCanvas&, Game&) {}

}  // namespace ui
