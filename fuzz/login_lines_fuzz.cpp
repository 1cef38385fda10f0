// Arbitrary server lines during the log-in, for each SASL mechanism (the input's first byte
// chooses it): CAP replies, AUTHENTICATE pieces and the 90x numerics go through the state
// machine that answers them, and the rest of the input through the readers of capability
// lists, base64 and SCRAM's server messages. The password is never shown, and what is sent
// is whole lines.
//   build-fuzz/login_lines_fuzz -dict=fuzz/login.dict build-fuzz/corpus/login_lines
//     fuzz/corpus/login_lines
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_driver.hpp"
#include "quiet_platform.hpp"
#include "irc/irc.hpp"
#include "irc/sasl.hpp"
#include "reset_all_state.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

constexpr std::string_view kSecret = "fuzz-secret-password";

class LoginPlatform : public fuzz::QuietPlatform {
 public:
  void RaiseInterrupt(uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) override {
    driver.Answer(in, out);
  }
  fuzz::RecordingDriver driver;
};

// ECDSA is left out: without a key file that can be read, no connection is made for it.
constexpr const char* kMechanisms[] = {"plain", "external", "scram-sha-256", "none"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static LoginPlatform machine;
  support::StartFresh(machine);
  machine.driver = {};
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The readers on their own.
  for (const auto& cap : irc::sasl::ParseCapList(input)) {
    if (cap.name.empty() || cap.name.find(' ') != std::string::npos) __builtin_trap();
  }
  if (auto bytes = irc::sasl::Base64Decode(input)) {
    if (irc::sasl::Base64Encode(*bytes).size() != input.size()) __builtin_trap();
  }
  irc::sasl::ScramClient scram;
  scram.ClientFirst("user", "nonce");
  std::string failure;
  if (scram.ClientFinal(input, "pw", failure)) {
    scram.ServerFinalValid(input, failure);
    if (scram.ClientFinal(input, "pw", failure)) __builtin_trap();  // the proof is made once
  }

  // The exchange: each input line as a server line.
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks("[*]\nsasl = " + std::string(kMechanisms[data[0] % std::size(kMechanisms)]) +
                              "\naccount = mara\npassword = " + std::string(kSecret) + "\n",
                          settings::Networks, problems);
  if (!problems.empty()) __builtin_trap();
  bool secretShown = false;
  screen::SetAppendObserver([&](const std::string& text) {
    if (text.find(kSecret) != std::string::npos) secretShown = true;
  });
  settings::Config.Nickname = "Mara";
  irc::ConnectServer("irc.example.net", 6667, false);
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    irc::HandleServerLine(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  screen::SetAppendObserver(nullptr);
  // Unless the server itself sent it, the password shows nowhere.
  if (secretShown && input.find(kSecret) == std::string_view::npos) __builtin_trap();
  machine.driver.CheckNoPartLine();
  return 0;
}
