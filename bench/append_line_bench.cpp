// AppendLine throughput: lines per second for a typical 120-byte colour-coded channel line,
// with the default options (colours decoded, no timestamps, no log, newest rows in view).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;

// Enough of a machine for AppendLine: a fixed clock and nothing else.
class BenchPlatform : public platform::Platform {
 public:
  std::string ReadKey() override { return {}; }
  platform::ClockReading Now() override { return {12, 0, 0, 12, 22, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    out = in;
  }
  void Idle() override {}
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int status) override { std::exit(status); }
};

constexpr int kWarmUpLines = 10'000;
constexpr int kMeasuredLines = 2'000'000;

}  // namespace

int main() {
  BenchPlatform machine;
  platform::Install(machine);

  // The form of a channel message: "^C0<^C4" channel "^C0:^C11" nick "^C0>^C " text.
  std::string line = "^C0<^C4#halvane^C0:^C11kestrel^C0>^C "_cc;
  const std::string words = "the quick brown fox jumps over the lazy dog, ^Bagain^B and ^C9again^C "_cc;
  while (line.size() < 120) line += words;
  line.resize(120);

  for (int n = 0; n < kWarmUpLines; ++n) screen::AppendLine(line);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kMeasuredLines; ++n) screen::AppendLine(line);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::printf("AppendLine: %zu-byte colour-coded line, %d lines in %.3f s: %.0f lines/s\n", line.size(),
              kMeasuredLines, elapsed.count(), kMeasuredLines / elapsed.count());
  return 0;
}
