// How long LoadServerList takes on large and broken SERVERS.INI files, and the peak memory of
// the process after each: run from any directory (it works in a temporary one), e.g.
//   build/server_list_load
// With "gib", the one case of a SERVERS.INI whose first line is 1 GiB long, alone in the
// process so that its peak memory is its own: the load and a save of what was loaded.
//   build/server_list_load gib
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

// A first line of 1 GiB written out in full (not sparse), then one more entry.
void MeasureGibibyteLine() {
  {
    std::ofstream file("SERVERS.INI", std::ios::binary);
    file << "1.2.3.4 6667,";
    const std::string chunk(1 << 20, 'x');
    for (int n = 0; n < 1024; ++n) file << chunk;
    file << "\r\n5.6.7.8,Next\r\n";
  }
  const long before = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  settings::LoadServerList();
  const std::chrono::duration<double, std::milli> loaded = std::chrono::steady_clock::now() - start;
  const long afterLoad = PeakKilobytes();
  const auto saveStart = std::chrono::steady_clock::now();
  settings::SaveServerList();
  const std::chrono::duration<double, std::milli> saved = std::chrono::steady_clock::now() - saveStart;
  std::printf("one 1 GiB line: load %.1f ms, peak RSS %ld KiB (%ld before); save %.1f ms, peak RSS %ld KiB; %d entries, "
              "saved file %jd bytes\n",
              loaded.count(), afterLoad, before, saved.count(), PeakKilobytes(), settings::Servers.ServerCount,
              static_cast<intmax_t>(std::filesystem::file_size("SERVERS.INI")));
}

}  // namespace

int main(int argc, char** argv) {
  bench::QuietPlatform quiet;
  support::StartFresh(quiet);
  const auto dir = std::filesystem::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);

  if (argc > 1 && std::string(argv[1]) == "gib") {
    MeasureGibibyteLine();
  } else {
    Measure("50 entries", NumberedLines(50));
    Measure("100000 lines", NumberedLines(100000));
    Measure("64 KiB of random bytes", RandomBytes(64 * 1024));
    Measure("10 MB of random bytes", RandomBytes(10 * 1024 * 1024));
    Measure("one 10 MB line", std::string(10 * 1024 * 1024, 'x') + "\r\n");
    Measure("a 10 MB line after 50", NumberedLines(50) + std::string(10 * 1024 * 1024, 'x') + "\r\n");
  }

  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
