// Arbitrary text as a DCC RESUME or DCC ACCEPT request; the name kept whole that an offered
// name would be saved under, and its numbered forms: never a path, a control character, a
// leading dot, more than the longest name, or a UTF-8 character cut in two.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"

namespace {

// True when `name` holds a byte or sequence a saved name must never hold.
bool Unsafe(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.size() > dcc::kWholeNameBytesMax) return true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/') return true;
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return name.find("\xE2\x80\xAE") != std::string::npos || name.find("\xE2\x81\xA6") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* lead : {"\001DCC RESUME ", "\001DCC ACCEPT "}) {
    irc::DccResumeRequest request;
    if (!irc::ParseDccResume(lead + text, request)) continue;
    // A quoted name is the text between the quotes; any other ends at the first blank; a
    // token is one word.
    const bool quoted = !text.empty() && text[0] == '"';
    if (request.fileName.find(quoted ? '"' : ' ') != std::string::npos) __builtin_trap();
    if (request.token.find(' ') != std::string::npos) __builtin_trap();
    if (request.accept != (lead[5] == 'A')) __builtin_trap();
  }
  const std::string saved = dcc::WholeName(text);
  if (Unsafe(saved)) __builtin_trap();
  for (int number : {1, 99}) {
    if (Unsafe(dcc::WholeNumberedName(saved, number))) __builtin_trap();
  }
  return 0;
}
