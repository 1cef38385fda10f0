// Bytes the presenter writes to the terminal: the first full frame, an unchanged frame (0), one
// changed cell, and a full scroll of the message window (rows 3 to 23 all change); and the
// time one present of a full scroll takes.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_platform.hpp"
#include "platform/presenter.hpp"
#include "screen/screen.hpp"
#include "shell/shell.hpp"

namespace {

std::size_t PresentBytes(platform::Presenter& presenter) {
  std::string out;
  presenter.Present(platform::Video(), out);
  return out.size();
}

}  // namespace

int main() {
  bench::QuietPlatform quiet;
  support::StartFresh(quiet);
  for (int i = 0; i < 40; ++i) screen::AppendLine(bench::TypicalLine(i));
  screen::Bars.StatusText = "#halvane";
  screen::RedrawWindow(true);
  screen::RefreshStatus();
  shell::InputLine = "hello there";
  shell::DrawInputLine();

  platform::Presenter presenter;
  presenter.SetTerminalSize(platform::kScreenRows, platform::kScreenCols);
  std::size_t full = PresentBytes(presenter);
  std::size_t unchanged = PresentBytes(presenter);

  platform::Video().At(24, 64).ch = '7';  // the clock's last digit turns
  std::size_t oneCell = PresentBytes(presenter);

  screen::AppendLine(bench::TypicalLine(40));
  screen::RedrawWindow(false);
  std::size_t scroll = PresentBytes(presenter);

  constexpr int kScrolls = 2000;
  std::string out;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kScrolls; ++i) {
    screen::AppendLine(bench::TypicalLine(41 + i));
    screen::RedrawWindow(false);
    out.clear();
    presenter.Present(platform::Video(), out);
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kScrolls;

  std::printf("presenter bytes: full frame %zu, unchanged frame %zu, one changed cell %zu, "
              "full scroll of the message window %zu\n",
              full, unchanged, oneCell, scroll);
  std::printf("AppendLine + RedrawWindow + present of a full scroll: %.1f us each\n", us);
}
