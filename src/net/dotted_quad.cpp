// Dotted-quad address text, and the decimal reader behind it.
#include <arpa/inet.h>

#include <algorithm>

#include "net/net.hpp"
#include "platform/ascii.hpp"

namespace net {

namespace {

constexpr int kOctetMax = 255;

// A piece of an address read as a decimal number rounded to the nearest whole number (halves
// to the even neighbour). Only the last piece can hold a fraction: "1.2.3.4.6" ends in 4.6,
// which reads as 5.
int64_t ReadRoundedDecimal(std::string_view text) {
  int64_t value = ReadDecimal(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // The size test comes first because it guards both character reads; "4", "4." and "4.x" all
  // leave here as 4.
  if (i + 1 >= text.size() || text[i] != '.' || text[i + 1] < '0' || text[i + 1] > '9') return value;
  const std::string_view fraction = text.substr(i + 1);
  const int first = fraction[0] - '0';
  bool beyondHalf = false;
  for (std::size_t k = 1; k < fraction.size() && fraction[k] >= '0' && fraction[k] <= '9'; ++k) {
    if (fraction[k] != '0') beyondHalf = true;
  }
  // The sign comes from the text because a value of 0 has lost it: "-0.6" rounds to -1, which the
  // octet range check then rejects.
  const bool negative = text[0] == '-';
  const int64_t magnitude = negative ? -value : value;
  // An exact half moves only an odd number: "4.5" stays 4, "5.5" becomes 6, and "4.51" becomes 5
  // because a later digit is not 0.
  const bool roundUp = first > 5 || (first == 5 && (beyondHalf || magnitude % 2 != 0));
  if (!roundUp) return value;
  return negative ? -(magnitude + 1) : magnitude + 1;
}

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
    // Capping at every digit keeps the product far below the int64_t maximum, however many digits
    // follow.
    value = std::min(value * 10 + (text[i] - '0'), kDecimalLimit);
  }
  return negative ? -value : value;
}

AddressKind ClassifyAddress(std::string_view text) {
  int pieces = 1;
  bool pieceHasDigits = false, allPiecesHaveDigits = true;
  for (char c : text) {
    if (c == '.') {
      allPiecesHaveDigits = allPiecesHaveDigits && pieceHasDigits;
      pieceHasDigits = false;
      ++pieces;
    } else if (c >= '0' && c <= '9') {
      pieceHasDigits = true;
    } else {
      return AddressKind::Name;
    }
  }
  // No dot follows the last piece, so the loop has not counted it yet. This makes "1.2.3."
  // refused, and the empty text too.
  allPiecesHaveDigits = allPiecesHaveDigits && pieceHasDigits;
  return pieces == 4 && allPiecesHaveDigits ? AddressKind::DottedQuad : AddressKind::Refused;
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
    int64_t value = ReadRoundedDecimal(piece);
    if (value < 0 || value > kOctetMax) return std::nullopt;
    octets[k] = static_cast<uint8_t>(value);
  }
  return octets;
}

std::string FormatDottedQuad(const Octets& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

bool IsLoopbackName(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(host);
  if (platform::EqualsIgnoringCaseAZ(host, "localhost")) return true;
  in_addr ipv4{};
  if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) return (ntohl(ipv4.s_addr) >> 24) == 127;
  in6_addr ipv6{};
  return inet_pton(AF_INET6, text.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

}  // namespace net
