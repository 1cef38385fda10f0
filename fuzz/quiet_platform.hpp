// A quiet machine for the fuzz targets: no keys, a fixed clock, the driver interrupt answered
// with the registers it was given, and an end of the program that stops the fuzzer where it is.
#pragma once

#include <string>

#include "platform/platform.hpp"
#include "reset_all_state.hpp"

namespace fuzz {

class QuietPlatform : public platform::Platform {
 public:
  std::string ReadKey() override { return {}; }
  platform::ClockReading Now() override { return {8, 0, 0, 1, 2, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    out = in;
  }
  void Idle(int64_t) override {}
  int64_t MonotonicMs() override { return 0; }
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int) override { __builtin_trap(); }
};

}  // namespace fuzz
