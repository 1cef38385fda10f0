// A quiet platform for the in-process benchmarks: no keys, a fixed clock, nothing answers the
// driver interrupt, and the idle step returns at once.
#pragma once

#include <cstdlib>

#include "platform/platform.hpp"

namespace bench {

class QuietPlatform : public platform::Platform {
 public:
  std::string ReadKey() override { return {}; }
  platform::ClockReading Now() override { return {12, 34, 56, 3, 14, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override { out = in; }
  void Idle() override {}
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int status) override { std::exit(status); }
};

// A typical channel line of about 120 bytes, colour codes included. Lines differ all along,
// as real chat does, so that scrolling changes every cell of a row.
inline std::string TypicalLine(int n) {
  static const char* const kWords[] = {"the", "server", "is", "lagging", "again", "tonight", "anyone",
                                       "seen", "my", "patch", "for", "colour", "codes", "works", "fine",
                                       "here", "brb", "coffee", "ok", "thanks", "\002bold\002", "\0039green\003"};
  constexpr unsigned kWordCount = sizeof kWords / sizeof kWords[0];
  std::string line = "\x03" "0<\x03" "4#halvane\x03" "0:\x03" "11nick" + std::to_string(n % 7) + "\x03" "0>\x03 ";
  unsigned seed = static_cast<unsigned>(n) * 2654435761u + 12345u;
  while (line.size() < 120) {
    seed = seed * 1103515245u + 12345u;
    line += kWords[(seed >> 16) % kWordCount];
    line += ' ';
  }
  line.resize(120);
  return line;
}

// Line n of bench/ingest.py's flood, the same bytes without its CR LF: a channel PRIVMSG of
// 118 bytes whose text mixes words with bold, one-digit, two-digit and comma colour codes.
inline std::string FloodLine(int n) {
  static const char* const kWords[] = {
      "the", "server", "is", "lagging", "again", "tonight", "anyone", "seen", "my", "patch", "for", "colour",
      "codes", "works", "fine", "here", "brb", "coffee", "ok", "thanks", "\002bold\002", "\0039green\003",
      "\0034,1red on black\003", "\00312blue\003"};
  constexpr unsigned kWordCount = sizeof kWords / sizeof kWords[0];
  constexpr std::size_t kLineBytes = 118;
  std::string line = ":nick" + std::to_string(n % 7) + "!user" + std::to_string(n % 7) + "@bench.test PRIVMSG #bench :";
  unsigned seed = static_cast<unsigned>(n) * 2654435761u + 12345u;
  std::string text;
  while (line.size() + text.size() < kLineBytes) {
    seed = seed * 1103515245u + 12345u;
    text += kWords[(seed >> 16) % kWordCount];
    text += ' ';
  }
  return (line + text).substr(0, kLineBytes);
}

}  // namespace bench
