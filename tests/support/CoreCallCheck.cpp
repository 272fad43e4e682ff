// Linked into every test program: a signal of a game view that reaches the host inside the core's
// frame ends the program, so that every test that runs a core also checks that none does.

#include "emulation/GameView.h"

namespace {

[[maybe_unused]] const bool g_installed = [] {
    Zarvo::GameView::failOnSignalsInsideCoreCalls();
    return true;
}();

} // namespace
