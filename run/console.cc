// Placeholder until the console model lands.
#include "run/console.h"

namespace cw {
Console::Console(Display& display, Keyboard& keyboard, LineOutput* redirected)
    : display_(display), keyboard_(keyboard), redirected_(redirected) {}
void Console::set_mode(std::optional<int>, std::optional<int>) {}
void Console::colour(std::optional<int>, std::optional<int>) {}
void Console::clear() {}
void Console::position(std::optional<int>, std::optional<int>) {}
void Console::print_line(std::string_view) {}
void Console::key_wait() {}
void Console::hand_over() {}
void Console::take_back() {}
void Console::restore() {}
}  // namespace cw
