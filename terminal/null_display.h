// The console's devices when there is no terminal at all (cron, a systemd timer).
#pragma once

#include "terminal/display.h"

namespace cw {

// Shows nothing: it can take the 40x25 mode, draws nowhere and keeps only where the
// console last placed the cursor, which is where a child command leaves it.
class NullDisplay : public Display {
 public:
  DisplaySize start_size() const override { return {80, 25}; }
  bool can_show(DisplaySize size) const override { return size == DisplaySize{40, 25}; }
  void set_mode(DisplaySize) override {}
  void draw(const Frame& frame) override { cursor_ = {frame.cursor_row, frame.cursor_column}; }
  CursorPosition cursor() const override { return cursor_; }
  void beep() override {}
  void restore() override {}

 private:
  CursorPosition cursor_;
};

// No keyboard to wait for: the wait returns at once, so an unattended run never hangs.
class NullKeyboard : public Keyboard {
 public:
  void wait_for_key() override {}
};

}  // namespace cw
