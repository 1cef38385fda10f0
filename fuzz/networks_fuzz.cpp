// Arbitrary bytes as NETWORKS.INI and as STS.INI: every line either applies or is reported
// once, in order, and what applies holds only values the keys take.
//   build-fuzz/networks_fuzz -dict=fuzz/networks.dict build-fuzz/corpus/networks fuzz/corpus/networks
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace {

// Run on each section as parsed and again on what NetworkFor returns for its name, so both must
// keep the same limits.
void CheckValues(const settings::NetworkSettings& n) {
  for (const std::string* value : {&n.account, &n.password, &n.certificate, &n.ecdsaKey, &n.serverPassword, &n.join}) {
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
    // it.
    if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
  }
  if (!n.fingerprint.empty() && n.fingerprint.size() != settings::kFingerprintBytes) __builtin_trap();
  if (n.join.find(' ') != std::string::npos) __builtin_trap();
  if (n.sendBurst < 1 || n.sendIntervalMs < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A CR LF pair counts once, at its LF, and a lone CR counts by itself: "a\r\nb\rc" gives 1 + 1
    // + 1 = 3 lines.
    lines += input[i] == '\n' || (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] != '\n'));
  }

  settings::NetworksState networks;
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks(input, networks, problems);
  int last = 0;
  for (const auto& p : problems) {
    // Starting from 0, line numbers must strictly rise, so a second problem for one line traps
    // too.
    if (p.line <= last || static_cast<std::size_t>(p.line) > lines || p.reason.empty()) __builtin_trap();
    last = p.line;
  }
  for (const auto& section : networks.Sections) {
    if (section.name.empty()) __builtin_trap();
    CheckValues(section.values);
  }
  // NetworkFor takes only a name, so the parsed state goes into the global first; it is emptied
  // afterwards because the next input runs in the same process.
  settings::Networks = networks;
  for (const auto& section : networks.Sections) CheckValues(settings::NetworkFor(section.name));
  settings::Networks = {};

  for (const auto& policy : settings::ParseSts(input)) {
    if (policy.host.empty() || policy.port == 0 || policy.expiry <= 0) __builtin_trap();
    if (policy.host.find_first_of(" \t\r\n") != std::string::npos) __builtin_trap();
  }
  return 0;
}
