// The terminal screen that top draws on: ncurses in a build that has it
// (curses_screen.cpp), a message in one that does not (no_screen.cpp).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_SCREEN_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_SCREEN_H_

#include <memory>
#include <string>
#include <vector>

namespace qv::cli {

class TopScreen {
 public:
  // What Key gives besides a key's character.
  static constexpr int kNoKey = -1;
  static constexpr int kResized = -2;

  TopScreen() = default;
  TopScreen(const TopScreen&) = delete;
  TopScreen& operator=(const TopScreen&) = delete;
  // Gives the terminal back as it was.
  virtual ~TopScreen() = default;

  // The next key pressed, kResized after the terminal changed its size, or
  // kNoKey; never waits.
  virtual int Key() = 0;
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // Draws `lines` from the top, each cut to the width, the first as a
  // header; clears the rest.
  virtual void Draw(const std::vector<std::string>& lines) = 0;
  // Writes what was drawn last to the terminal again, whole.
  virtual void Repaint() = 0;
};

// The screen on the terminal of standard output, keys from the terminal
// (even when standard input is a pipe); null with `error` set when there is
// none to draw on.
std::unique_ptr<TopScreen> OpenTopScreen(std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_SCREEN_H_
