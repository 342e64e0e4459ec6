// vantor-1v1: builds the engine application (window, plugins, resources, systems) and hands
// control to its frame loop; the program has no loop of its own.
#include "engine/app.h"
#include "setup.h"

int main(int argc, char** argv) {
    engine::App app;
    build_app(app, smoke_requested(argc, argv));
    (void)app.run();
    return 0;
}
