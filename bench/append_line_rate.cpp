// AppendLine lines per second for a typical 120-byte colour-coded line (decoding, row cutting
// and the scrollback push; no log file, no timestamps).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_platform.hpp"
#include "screen/screen.hpp"

int main() {
  bench::QuietPlatform quiet;
  support::StartFresh(quiet);
  constexpr int kLines = 200000;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) lines.push_back(bench::TypicalLine(i));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) screen::AppendLine(lines[i % lines.size()]);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("AppendLine: %.0f lines per second (typical 120-byte colour-coded line)\n", kLines / seconds);
}
