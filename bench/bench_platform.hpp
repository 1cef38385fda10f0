// A quiet platform for the in-process benchmarks: no keys, a fixed clock, nothing answers the
// driver interrupt, and the idle step returns at once.
#pragma once

#include <cstdlib>
#include <span>
#include <string>

#include "platform/platform.hpp"
#include "reset_all_state.hpp"

namespace bench {

class QuietPlatform : public platform::Platform {
 public:
  std::string ReadKey() override { return {}; }
  platform::ClockReading Now() override { return {12, 34, 56, 3, 14, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override { out = in; }
  void Idle(int64_t) override {}
  int64_t MonotonicMs() override { return 0; }
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int status) override { std::exit(status); }
};

// `line` followed by words of `words`, picked in turn from a seed that line n gives, up to
// `size` bytes, the last word cut there.
inline std::string WithChatWords(std::string line, int n, std::span<const char* const> words, std::size_t size) {
  unsigned seed = static_cast<unsigned>(n) * 2654435761u + 12345u;
  while (line.size() < size) {
    seed = seed * 1103515245u + 12345u;
    line += words[(seed >> 16) % words.size()];
    line += ' ';
  }
  line.resize(size);
  return line;
}

// A typical channel line of about 120 bytes, colour codes included. Lines differ all along,
// as real chat does, so that scrolling changes every cell of a row.
inline std::string TypicalLine(int n) {
  static const char* const kWords[] = {"the", "server", "is", "lagging", "again", "tonight", "anyone",
                                       "seen", "my", "patch", "for", "colour", "codes", "works", "fine",
                                       "here", "brb", "coffee", "ok", "thanks", "\002bold\002", "\0039green\003"};
  return WithChatWords("\x03" "0<\x03" "4#halvane\x03" "0:\x03" "11nick" + std::to_string(n % 7) + "\x03" "0>\x03 ", n,
                       kWords, 120);
}

// Line n of bench/ingest.py's flood, the same bytes without its CR LF: a channel PRIVMSG of
// 118 bytes whose text mixes words with bold, one-digit, two-digit and comma colour codes.
inline std::string FloodLine(int n) {
  static const char* const kWords[] = {
      "the", "server", "is", "lagging", "again", "tonight", "anyone", "seen", "my", "patch", "for", "colour",
      "codes", "works", "fine", "here", "brb", "coffee", "ok", "thanks", "\002bold\002", "\0039green\003",
      "\0034,1red on black\003", "\00312blue\003"};
  return WithChatWords(":nick" + std::to_string(n % 7) + "!user" + std::to_string(n % 7) + "@bench.test PRIVMSG #bench :",
                       n, kWords, 118);
}

}  // namespace bench
