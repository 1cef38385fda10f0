// How long LoadServerList takes on large and broken SERVERS.INI files, and the peak memory of
// the process after each: run from any directory (it works in a temporary one), e.g.
//   build/server_list_load
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_platform.hpp"
#include "settings/settings.hpp"

namespace {

std::string NumberedLines(int count) {
  std::string file;
  for (int n = 1; n <= count; ++n) file += "10.0.0." + std::to_string(n % 250) + " 6667,Server " + std::to_string(n) + "\r\n";
  return file;
}

std::string RandomBytes(std::size_t length) {
  std::mt19937 random(5);
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Measure(const char* name, const std::string& content) {
  std::ofstream("SERVERS.INI", std::ios::binary) << content;
  constexpr int kRuns = 5;
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    settings::LoadServerList();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  std::printf("%-28s %10zu bytes  %8.2f ms (best of %d)  %3d entries  peak RSS %ld KiB\n", name, content.size(),
              best, kRuns, settings::Servers.ServerCount, PeakKilobytes());
}

}  // namespace

int main() {
  bench::QuietPlatform quiet;
  support::StartFresh(quiet);
  const auto dir = std::filesystem::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);

  Measure("50 entries", NumberedLines(50));
  Measure("100000 lines", NumberedLines(100000));
  Measure("64 KiB of random bytes", RandomBytes(64 * 1024));
  Measure("10 MB of random bytes", RandomBytes(10 * 1024 * 1024));
  Measure("one 10 MB line", std::string(10 * 1024 * 1024, 'x') + "\r\n");
  Measure("a 10 MB line after 50", NumberedLines(50) + std::string(10 * 1024 * 1024, 'x') + "\r\n");

  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
