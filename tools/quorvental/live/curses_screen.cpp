// top's screen through ncurses, which also follows the terminal's size
// (SIGWINCH, reported as KEY_RESIZE).
#include <curses.h>

#include <cstdio>

#include "live/top_screen.h"
#include "platform/system.h"

namespace qv::cli {
namespace {

class CursesScreen final : public TopScreen {
 public:
  CursesScreen(SCREEN* screen, FILE* keys) : screen_(screen), keys_(keys) {
    cbreak();  // keys at once; Ctrl-C still interrupts
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
  }
  ~CursesScreen() override {
    endwin();
    delscreen(screen_);
    if (keys_ != nullptr) std::fclose(keys_);
  }

  // The size is also asked of the terminal at every look: a resize that
  // follows another at once can reach curses as one signal, and the size it
  // read then.
  int Key() override {
    int key = getch();
    if (key == KEY_RESIZE) return kResized;
    if (key != ERR) return key;
    int rows = 0, columns = 0;
    if (OutputTerminalSize(&rows, &columns) && rows > 0 && columns > 0 &&
        (rows != LINES || columns != COLS)) {
      resize_term(rows, columns);
      return kResized;
    }
    return kNoKey;
  }
  int rows() const override { return LINES; }
  int columns() const override { return COLS; }

  void Draw(const std::vector<std::string>& lines) override {
    erase();
    int shown = static_cast<int>(lines.size()) < LINES ? static_cast<int>(lines.size()) : LINES;
    for (int y = 0; y < shown; ++y) {
      if (y == 0) attron(A_REVERSE);
      // The last cell of the last line cannot take a character without
      // scrolling; curses leaves it out.
      mvaddnstr(y, 0, lines[y].c_str(), COLS);
      if (y == 0) attroff(A_REVERSE);
    }
    Repaint();
  }

  // Every line is written whole, not only what changed since the last
  // refresh: a write that a signal (the resize's own) cut short leaves the
  // terminal other than curses believes it is, and this mends it.
  void Repaint() override {
    redrawwin(stdscr);
    refresh();
  }

 private:
  SCREEN* const screen_;
  FILE* const keys_;  // the terminal, opened for keys when standard input is not it
};

}  // namespace

std::unique_ptr<TopScreen> OpenTopScreen(std::string* error) {
  FILE* keys = StandardInputIsTerminal() ? nullptr : std::fopen("/dev/tty", "r");
  SCREEN* screen = newterm(nullptr, stdout, keys != nullptr ? keys : stdin);
  if (screen == nullptr) {
    if (keys != nullptr) std::fclose(keys);
    *error = "cannot draw on this terminal (is TERM set?)";
    return nullptr;
  }
  set_term(screen);
  return std::make_unique<CursesScreen>(screen, keys);
}

}  // namespace qv::cli
