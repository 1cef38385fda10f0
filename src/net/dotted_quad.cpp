// Dotted-quad address text, and the decimal reader behind it.
#include <algorithm>

#include "net/net.hpp"

namespace net {

namespace {
constexpr int kOctetMax = 255;
}  // namespace

int64_t ReadDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kDecimalLimit);
  }
  return negative ? -value : value;
}

std::optional<Octets> ParseDottedQuad(const std::string& text) {
  Octets octets{};
  std::string_view rest = text;
  for (int k = 0; k < 4; ++k) {
    std::string_view piece = rest;
    if (k < 3) {
      std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) return std::nullopt;
      piece = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
    }
    int64_t value = ReadDecimal(piece);
    if (value < 0 || value > kOctetMax) return std::nullopt;
    octets[k] = static_cast<uint8_t>(value);
  }
  return octets;
}

std::string FormatDottedQuad(const Octets& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

}  // namespace net
