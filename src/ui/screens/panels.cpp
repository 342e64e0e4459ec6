// The titled menu panels.
#include "game.h"
#include "ui/screens/screens.h"

namespace ui {

bool has_panel(Screen screen) {
    switch (screen) {
        case Screen::Home:
        case Screen::Playing:
        case Screen::Leaderboard:
            return false;
        default:
            return true;
    }
}

void draw_panel(UiCanvas&, Game&) {}

}  // namespace ui
