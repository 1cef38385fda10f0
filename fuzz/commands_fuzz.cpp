// Typed lines through SubmitInput and InterpretCommand over a machine with a recording driver
// (no socket is ever opened). The first input byte sets the start: connected or not, whether
// opens succeed, a query focus, the switches. Then the lines follow, one per LF; a line that
// begins with byte 1 holds keys instead (one byte each) for the yes/no box. Shutdown is a
// stand-in that ends the input's run; so is the end of the program.
//   build-fuzz/commands_fuzz -dict=fuzz/commands.dict build-fuzz/corpus/commands fuzz/corpus/commands
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "fuzz_driver.hpp"
#include "irc/irc.hpp"
#include "platform/platform.hpp"
#include "reset_all_state.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

// Thrown by the stand-in Shutdown and by the end of the program.
struct RunEnded {};

constexpr char kKeysLine = '\x01';
// Once the scripted keys are used up the yes/no box is answered no.
constexpr char kFallbackKey = 'n';

class CommandPlatform : public platform::Platform {
 public:
  fuzz::RecordingDriver driver;
  std::deque<char> keys;

  std::string ReadKey() override {
    if (keys.empty()) return std::string(1, kFallbackKey);
    char key = keys.front();
    keys.pop_front();
    return std::string(1, key);
  }
  platform::ClockReading Now() override { return {21, 30, 15, 6, 1, 2026}; }
  void Bell() override {}
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    driver.Answer(in, out);
  }
  void Idle(int64_t) override {}
  int64_t MonotonicMs() override { return 0; }
  void PresentNow() override {}
  [[noreturn]] void EndProgram(int) override { throw RunEnded{}; }
};

}  // namespace

// The program's one way out, replaced: the run of this input ends here.
namespace shell {
void Shutdown() { throw RunEnded{}; }
}  // namespace shell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static CommandPlatform machine;
  support::StartFresh(machine);
  if (size == 0) return 0;
  const uint8_t start = data[0];
  machine.driver = {};
  machine.driver.opensSucceed = (start & 2) != 0;
  machine.keys.clear();

  settings::Config.Nickname = "Mara";
  settings::Config.UserLine = "Mara from the fuzzer";
  settings::Config.TcpdrvVector = 0x61;
  settings::Config.Options = {0, 0, 1, 1, 0, static_cast<int16_t>((start >> 3) & 1), 1};
  settings::HandOptionsToScreen();
  net::TcpSetTimeout(5);
  if (start & 1) {
    irc::ConnectServer("127.0.0.1", 6667, false);
  }
  if (start & 4) irc::Connection.QueryFocus = "#halvane";

  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line[0] == kKeysLine) {
        machine.keys.insert(machine.keys.end(), line.begin() + 1, line.end());
        continue;
      }
      // What the input line can hold.
      std::string typed(line.substr(0, shell::kInputLineMax));
      // As the main screen does, a /QUIT ends the run through the shutdown.
      if (irc::SubmitInput(typed) == irc::InputRequest::Quit) shell::Shutdown();
      machine.driver.CheckNoPartLine();
    }
  } catch (const RunEnded&) {
    machine.driver.CheckNoPartLine();
  }
  return 0;
}
