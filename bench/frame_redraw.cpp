// The time to redraw the whole frame, as after a resize: the frame drawn into video memory
// (menu bar, message window with its scroll bar, status rows, input line) and presented whole
// (the terminal cleared and every cell written), at 80x25 and at 200x50; and the time to lay
// the frame out again at a new width, which cuts the full scrollback's lines again. Medians of
// many rounds, in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_platform.hpp"
#include "platform/presenter.hpp"
#include "screen/screen.hpp"
#include "shell/shell.hpp"

namespace {

constexpr int kRounds = 500;

template <typename Work>
double MedianMicroseconds(Work work) {
  std::vector<double> times;
  times.reserve(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + kRounds / 2, times.end());
  return times[kRounds / 2];
}

void Measure(int rows, int cols) {
  bench::QuietPlatform quiet;
  support::StartFresh(quiet);
  screen::LayOut(rows, cols);
  screen::Window.ViewTop = screen::Layout().NewestViewTop();
  for (int i = 0; i < 300; ++i) screen::AppendLine(bench::TypicalLine(i));
  screen::Bars.StatusText = "Halvane is ready for use";
  shell::InputLine = "hello there";

  platform::Presenter presenter;
  presenter.SetTerminalSize(rows, cols);
  std::string out;
  std::size_t bytes = 0;
  const double redraw = MedianMicroseconds([&] {
    screen::DrawFrame();
    presenter.Forget();
    out.clear();
    presenter.Present(platform::Video(), out);
    bytes = out.size();
  });
  // Every other round the width changes, so that each one cuts the lines again.
  int round = 0;
  const double layOut = MedianMicroseconds([&] { screen::LayOut(rows, cols + (++round % 2)); });
  std::printf("%dx%d: whole frame drawn and presented %.1f us (%zu bytes); laid out again at a new width %.1f us\n",
              cols, rows, redraw, bytes, layOut);
}

}  // namespace

int main() {
  Measure(25, 80);
  Measure(50, 200);
}
