// Messages between users: NOTICE, PRIVMSG, the CTCP ACTION form, and DCC SEND offers.
#include <limits>

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "platform/ascii.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;
using screen::AppendLine;
using screen::Coloured;

const std::string kCtcpDelimiter = "\x01";
const std::string kActionTag = "^AACTION"_cc;   // compared in upper case
const std::string kDccSendTag = "^ADCC SEND"_cc;  // compared exactly
// The fields of a DCC SEND request start after ^A "DCC SEND" and one blank.
constexpr std::size_t kDccFieldsStart = 10;

constexpr int64_t kAddressMax = std::numeric_limits<uint32_t>::max();
constexpr int64_t kPortMax = std::numeric_limits<uint16_t>::max();
constexpr int64_t kSizeMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kSizeMax = std::numeric_limits<int32_t>::max();

bool TargetIsOwn() { return IsOwnNickname(Words.View(3)); }

// True when `text` begins with `upper` once its letters a to z are in upper case.
bool StartsInUpperCase(std::string_view text, std::string_view upper) {
  return text.size() >= upper.size() && platform::EqualsInUpperCase(text.substr(0, upper.size()), upper);
}

void RemoveClosingDelimiter(std::string& text) {
  if (!text.empty() && text.back() == kCtcpDelimiter.front()) text.pop_back();
}

// Cuts the text before the next blank off `rest`; false when there is no blank.
bool TakeField(std::string& rest, std::string& field) {
  std::size_t blank = rest.find(' ');
  if (blank == std::string::npos) return false;
  field = rest.substr(0, blank);
  rest.erase(0, blank + 1);
  return true;
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

net::Octets AddressOctets(uint32_t address) {
  return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

void ShowAction(std::string actionText) {
  RemoveClosingDelimiter(actionText);
  const std::string& sender = Prepared.SenderNick;
  if (TargetIsOwn()) {
    AppendLine("PM <- " + Coloured(11, sender) + Coloured(screen::kNoColour, actionText));
  } else {
    AppendLine(Coloured(4, Words.View(3)) + "^C0:"_cc + Coloured(11, sender) +
               Coloured(screen::kNoColour, actionText));
  }
}

void TakeOffer(const std::string& text) {
  const std::string& sender = Prepared.SenderNick;
  DccSendRequest offer;
  if (!ParseDccSend(text, offer)) {
    AppendLine("- ^C4ERROR!^C3 Received a malformed ^C0DCC SEND^C3 offer from^C11 "_cc + sender);
    return;
  }
  AppendLine("- ^C0DCC SEND^C3 file transfer offered from "_cc + Coloured(11, sender) + "^C ("_cc +
             net::FormatDottedQuad(offer.address) + ")");
  AppendLine("- ^C0DCC SEND^C3 details^C0:^C4 "_cc + UpperCaseAZ(offer.fileName) + "^C ("_cc +
             std::to_string(offer.size) + " bytes)");
  if (dcc::DccOffer.Handle != net::kNoConnection) {
    AppendLine("- ^C4ERROR!^C3 Unable to accept DCC offer, because a transfer is already open."_cc);
    return;
  }
  AppendLine("- ^C3To accept the file, type the command ^C0/ACCEPT"_cc);
  dcc::DccOfferReceived(sender, offer.fileName, offer.address, offer.port, offer.size);
}

}  // namespace

void HandleNotice() {
  // A notice without a sender (NOTICE AUTH, say) comes from the server itself.
  const std::string& sender = Prepared.SenderNick.empty() ? Connection.ServerAddress : Prepared.SenderNick;
  if (TargetIsOwn()) {
    AppendLine("^C13PRIVATE NOTICE from^C11 "_cc + sender + "^C0:^C15 "_cc + Prepared.TrailingText);
  } else {
    AppendLine("^C13NOTICE from^C11 "_cc + sender + "^C13 to^C4 "_cc + Words[3] + "^C0:^C15 "_cc +
               Prepared.TrailingText);
  }
}

void HandlePrivmsg() {
  const std::string& text = Prepared.TrailingText;
  const std::string& sender = Prepared.SenderNick;
  if (StartsInUpperCase(text, kActionTag)) {
    ShowAction(text.substr(kActionTag.size()));
  } else if (TargetIsOwn()) {
    if (text.starts_with(kDccSendTag)) {
      TakeOffer(text);
    } else {
      AppendLine("PM <- ^C0<"_cc + Coloured(11, sender) + "^C0>^C "_cc + text);
    }
  } else {
    // The most frequent line of all: "^C0<^C4" channel "^C0:^C11" sender "^C0>^C " text, in
    // pieces, so that its lead need not be decoded.
    const screen::ColouredPiece lead[] = {
        {"<", 0}, {Words.View(3), 4}, {":", 0}, {sender, 11}, {">", 0}, {" ", screen::kNoColour}};
    AppendLine(lead, text);
  }
}

bool ParseDccSend(const std::string& text, DccSendRequest& request) {
  std::string rest = text.size() > kDccFieldsStart ? text.substr(kDccFieldsStart) : std::string();
  RemoveClosingDelimiter(rest);
  std::string fileName, address, port;
  if (!TakeField(rest, fileName) || !TakeField(rest, address) || !TakeField(rest, port)) {
    return false;
  }
  // A value that does not fit its field makes the offer malformed rather than wrapping
  // around to some other address, port or size.
  int64_t addressValue = net::ReadDecimal(address);
  int64_t portValue = net::ReadDecimal(port);
  int64_t sizeValue = rest.empty() ? 0 : net::ReadDecimal(rest);
  if (!InRange(addressValue, 0, kAddressMax) || !InRange(portValue, 0, kPortMax) ||
      !InRange(sizeValue, kSizeMin, kSizeMax)) {
    return false;
  }
  request.fileName = fileName;
  request.address = AddressOctets(static_cast<uint32_t>(addressValue));
  request.port = static_cast<uint16_t>(portValue);
  request.size = static_cast<int32_t>(sizeValue);
  return true;
}

}  // namespace irc
