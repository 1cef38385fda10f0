// Messages between users: NOTICE, PRIVMSG, the CTCP ACTION form, DCC SEND offers, and the
// lines that name the user.
#include <algorithm>
#include <array>
#include <limits>

#include "dcc/dcc.hpp"
#include "irc/history.hpp"
#include "irc/ignore.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/own_lines.hpp"
#include "irc/tagged_lines.hpp"
#include "irc/windows.hpp"
#include "platform/ascii.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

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

// The sender's colour in the channel forms: light cyan, yellow when the line names the user.
constexpr int kSenderColour = 11;
constexpr int kNamingSenderColour = 8;
constexpr std::string_view kDccRequest = "DCC";

constexpr int64_t kAddressMax = std::numeric_limits<uint32_t>::max();
constexpr int64_t kPortMax = std::numeric_limits<uint16_t>::max();

bool TargetIsOwn(const Message& m) { return IsOwnNickname(m.Word(3)); }

// Letters, digits and []\`^{|}_- can be part of a nickname; every other byte ends a word. A
// table, as every channel line is looked through.
constexpr std::array<bool, 256> kNicknameBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (char c : std::string_view("[]\\`^{|}_-")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
bool IsNicknameByte(char c) { return kNicknameBytes[static_cast<unsigned char>(c)]; }

// A colour code with its numbers shows nothing, so it ends a word as a blank would: true when
// the bytes just before `at` are a colour code and what it reads, as the window reads it (at
// most two digits, then a comma and at most two digits only after a foreground digit).
constexpr char kColourCode = 3;
constexpr std::size_t kColourDigitsMax = 2;
bool FollowsColourCode(std::string_view text, std::size_t at) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The digits just before `from`, at most two: where they begin.
  const auto digitsBefore = [&](std::size_t from) {
    std::size_t start = from;
    while (start > 0 && from - start < kColourDigitsMax && isDigit(text[start - 1])) --start;
    return start;
  };
  const std::size_t last = digitsBefore(at);
  if (last > 0 && text[last - 1] == kColourCode) return true;
  // A background: a comma after one or two foreground digits, and one or two digits.
  if (last == at || last < 2 || text[last - 1] != ',') return false;
  const std::size_t first = digitsBefore(last - 1);
  return first < last - 1 && first > 0 && text[first - 1] == kColourCode;
}

bool WordStartsAt(std::string_view text, std::size_t at) {
  return at == 0 || !IsNicknameByte(text[at - 1]) || FollowsColourCode(text, at);
}
bool WordEndsAt(std::string_view text, std::size_t at) { return at == text.size() || !IsNicknameByte(text[at]); }

// True when `text` from `sender` holds the user's nickname as a word, compared as the
// server's case mapping compares names. The user's own lines never do. Every channel line is
// looked through, so a word is compared only where the nickname's first byte, in either
// case, stands.
bool NamesUser(std::string_view sender, std::string_view text) {
  const std::string& nickname = settings::Config.Nickname;
  if (nickname.empty() || text.size() < nickname.size() || SameName(sender, nickname)) return false;
  const char first = nickname[0];
  const char other = OtherCaseOf(first);
  const std::size_t last = text.size() - nickname.size();
  // The next place of each form of the first byte, each found with one scan of the text.
  std::size_t nextFirst = text.find(first);
  std::size_t nextOther = other == first ? std::string_view::npos : text.find(other);
  for (;;) {
    const std::size_t at = std::min(nextFirst, nextOther);
    if (at == std::string_view::npos || at > last) return false;
    if (WordStartsAt(text, at) && WordEndsAt(text, at + nickname.size()) &&
        SameName(text.substr(at, nickname.size()), nickname)) {
      return true;
    }
    if (at == nextFirst) nextFirst = text.find(first, at + 1);
    if (at == nextOther) nextOther = text.find(other, at + 1);
  }
}

// The one beep of a line that names the user: AppendLine beeps by itself for every line
// while the view is scrolled back.
// A line played back from history never beeps.
void BeepForNaming() {
  if (screen::Shown().ViewTop >= screen::Layout().NewestViewTop() && !ReplayingHistory()) screen::Beep();
}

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

// Cuts the file name off `rest`: the text between double quotes when it begins with one (how
// today's clients send a name that holds blanks), else the text before the next blank; a
// blank must follow it either way.
bool TakeFileName(std::string& rest, std::string& name) {
  if (!rest.starts_with('"')) return TakeField(rest, name);
  const std::size_t closing = rest.find('"', 1);
  if (closing == std::string::npos || closing + 1 >= rest.size() || rest[closing + 1] != ' ') return false;
  name = rest.substr(1, closing - 1);
  rest.erase(0, closing + 2);
  return true;
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an IPv6 address in text: eight groups of 1 to 4 hex digits joined by ":", or fewer
// with one "::" standing for the groups of zeros left out; a dotted quad may take the place
// of the last two groups.
bool IsIpv6Address(std::string_view text) {
  int groups = 0;
  bool elided = false;
  std::size_t at = 0;
  if (text.starts_with("::")) {
    elided = true;
    at = 2;
  } else if (text.starts_with(":")) {
    return false;
  }
  while (at < text.size()) {
    const std::size_t colon = text.find(':', at);
    const std::string_view group = text.substr(at, colon == std::string_view::npos ? colon : colon - at);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (net::ClassifyAddress(group) != net::AddressKind::DottedQuad || !net::ParseDottedQuad(std::string(group))) {
        return false;
      }
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), IsHexDigit)) return false;
    ++groups;
    if (colon == std::string_view::npos) break;
    at = colon + 1;
    if (at < text.size() && text[at] == ':') {
      if (elided) return false;
      elided = true;
      ++at;
    } else if (at == text.size()) {
      return false;  // a single ":" at the end
    }
  }
  return elided ? groups < 8 : groups == 8;
}

// Reads an offer's size the way numbers in protocol text are read (no digits read as 0);
// false for a minus sign, or a number past 2^64 - 1.
bool ReadSize(std::string_view text, uint64_t& size) {
  constexpr uint64_t kSizeMax = std::numeric_limits<uint64_t>::max();
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    if (text[at] == '-') return false;
    ++at;
  }
  size = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    if (size > (kSizeMax - digit) / 10) return false;
    size = size * 10 + digit;
  }
  return true;
}

net::Octets AddressOctets(uint32_t address) {
  return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

// A private message or action opens the conversation with its sender, and is its line.
void OpenConversationOf(const std::string& sender) {
  NoteHighlight();
  if (ReplayingHistory()) return;
  OpenQueryWindow(sender);
  LineBelongsTo(sender);
}

void ShowAction(const Message& privmsg, std::string actionText) {
  RemoveClosingDelimiter(actionText);
  const std::string& sender = privmsg.SenderNick();
  const bool naming = NamesUser(sender, actionText);
  if (naming) NoteHighlight();
  if (TargetIsOwn(privmsg)) {
    OpenConversationOf(sender);
    AppendLine("PM <- " + Coloured(kSenderColour, sender) + Coloured(screen::kNoColour, actionText));
  } else {
    AppendLine(Coloured(4, privmsg.Word(3)) + "^C0:"_cc + Coloured(naming ? kNamingSenderColour : kSenderColour, sender) +
               Coloured(screen::kNoColour, actionText));
  }
  if (naming) BeepForNaming();
}

void TakeOffer(const Message& privmsg, const std::string& text) {
  const std::string& sender = privmsg.SenderNick();
  DccSendRequest offer;
  if (!ParseDccSend(text, offer)) {
    AppendLine("- ^C4ERROR!^C3 Received a malformed ^C0DCC SEND^C3 offer from^C11 "_cc + sender);
    return;
  }
  AppendLine("- ^C0DCC SEND^C3 file transfer offered from "_cc + Coloured(11, sender) + "^C ("_cc +
             dcc::OfferAddress(offer.address, offer.ipv6Address) + ")");
  AppendLine("- ^C0DCC SEND^C3 details^C0:^C4 "_cc + UpperCaseAZ(offer.fileName) + "^C ("_cc +
             std::to_string(offer.size) + " bytes)");
  if (dcc::TransferOpen()) {
    AppendLine("- ^C4ERROR!^C3 Unable to accept DCC offer, because a transfer is already open."_cc);
    return;
  }
  AppendLine("- ^C3To accept the file, type the command ^C0/ACCEPT"_cc);
  dcc::DccOfferReceived(sender, offer.fileName, offer.address, offer.port, offer.size, offer.ipv6Address,
                        offer.passive, offer.token);
}

// A DCC RESUME for the user's own offer, or a DCC ACCEPT of the resume the user asked for,
// from the peer of that transfer; false for anything else, which is shown as it is.
bool TakeResume(const Message& privmsg, const std::string& text) {
  DccResumeRequest request;
  if (!ParseDccResume(text, request)) return false;
  const std::string& sender = privmsg.SenderNick();
  if (request.accept) {
    return dcc::DccOffer.Waiting && SameName(sender, dcc::DccOffer.Sender) &&
           dcc::DccResumeAccepted(request.port, request.token, request.position);
  }
  return dcc::DccSending.Handle != net::kNoConnection && SameName(sender, dcc::DccSending.Nick) &&
         dcc::DccSendResumeAsked(request.port, request.position);
}

}  // namespace

const std::string& NoticeSender(const Message& notice) {
  return notice.SenderNick().empty() ? Connection.ServerAddress : notice.SenderNick();
}

void HandleNotice(const Message& notice) {
  // The user's own NOTICE, echoed or sent by another client of the user's.
  if (IsOwnNickname(notice.SenderNick()) && !TargetIsOwn(notice)) {
    TakeOwnMessage(notice);
    return;
  }
  // An ignored sender's notice is neither shown nor logged, a CTCP reply in it neither.
  if (SenderIgnored(notice)) return;
  const std::string& text = notice.TrailingText();
  const bool replaying = ReplayingHistory();
  // A message to a channel the user is in makes its sender that channel's latest speaker.
  if (!replaying) MemberSpoke(notice.Word(3), notice.SenderNick());
  const bool own = TargetIsOwn(notice);
  if (const std::optional<CtcpMessage> reply = own && !replaying ? ParseCtcp(text) : std::nullopt) {
    CtcpReplied(notice, *reply);
    return;
  }
  const std::string& sender = NoticeSender(notice);
  const bool naming = NamesUser(sender, text);
  if (naming) NoteHighlight();
  if (own) {
    AppendLine("^C13PRIVATE NOTICE from^C11 "_cc + sender + "^C0:^C15 "_cc + text);
  } else {
    AppendLine("^C13NOTICE from"_cc + Coloured(naming ? kNamingSenderColour : kSenderColour, " " + sender) +
               "^C13 to^C4 "_cc + std::string(notice.Word(3)) + "^C0:^C15 "_cc + text);
  }
  if (naming) BeepForNaming();
}

void HandlePrivmsg(const Message& privmsg) {
  const std::string& text = privmsg.TrailingText();
  const std::string& sender = privmsg.SenderNick();
  // The user's own message, echoed or sent by another client of the user's.
  if (IsOwnNickname(sender) && !TargetIsOwn(privmsg)) {
    TakeOwnMessage(privmsg);
    return;
  }
  // An ignored sender's message, action, CTCP request or offer is neither shown, answered nor
  // logged.
  if (SenderIgnored(privmsg)) return;
  // A line played back from history is only shown: no speaker, offer or answer comes of it.
  const bool replaying = ReplayingHistory();
  if (!replaying) MemberSpoke(privmsg.Word(3), sender);
  const bool own = TargetIsOwn(privmsg);
  if (StartsInUpperCase(text, kActionTag)) {
    ShowAction(privmsg, text.substr(kActionTag.size()));
    return;
  }
  if (own && text.starts_with(kDccSendTag) && !replaying) {
    TakeOffer(privmsg, text);
    return;
  }
  if (own && !replaying && TakeResume(privmsg, text)) return;
  // Every DCC request other than the offer above is shown as the message it is.
  if (const std::optional<CtcpMessage> request = ParseCtcp(text); request && request->request != kDccRequest) {
    CtcpRequested(privmsg, *request, own && !replaying);
    return;
  }
  const bool naming = NamesUser(sender, text);
  if (naming) NoteHighlight();
  if (own) {
    OpenConversationOf(sender);
    AppendLine("PM <- ^C0<"_cc + Coloured(kSenderColour, sender) + "^C0>^C "_cc + text);
    // The first private message of a peer on this connection asks for what came before it.
    if (!replaying) AskHistoryOfConversation(sender);
  } else {
    // The most frequent line of all: "^C0<^C4" channel "^C0:^C11" sender "^C0>^C " text, in
    // pieces, so that its lead need not be decoded.
    const screen::ColouredPiece lead[] = {{"<", 0},
                                          {privmsg.Word(3), 4},
                                          {":", 0},
                                          {sender, naming ? kNamingSenderColour : kSenderColour},
                                          {">", 0},
                                          {" ", screen::kNoColour}};
    AppendLine(lead, text);
  }
  if (naming) BeepForNaming();
}

bool ParseDccSend(const std::string& text, DccSendRequest& request) {
  std::string rest = text.size() > kDccFieldsStart ? text.substr(kDccFieldsStart) : std::string();
  RemoveClosingDelimiter(rest);
  std::string fileName, address, port;
  if (!TakeFileName(rest, fileName) || !TakeField(rest, address) || !TakeField(rest, port)) {
    return false;
  }
  // An offer made over IPv6 gives its address in text; any other address with a ":" in it
  // is malformed, never read as the number before the ":".
  const bool ipv6 = address.find(':') != std::string::npos;
  if (ipv6 && !IsIpv6Address(address)) return false;
  // The size is the first word of the rest; a word after it is the token of a passive offer.
  const std::size_t blank = rest.find(' ');
  const std::string_view sizeText = std::string_view(rest).substr(0, blank);
  const bool tokenFollows = blank != std::string::npos && blank + 1 < rest.size();
  // A value that does not fit its field makes the offer malformed rather than wrapping
  // around to some other address, port or size.
  int64_t addressValue = ipv6 ? 0 : net::ReadDecimal(address);
  int64_t portValue = net::ReadDecimal(port);
  uint64_t size = 0;
  if (!InRange(addressValue, 0, kAddressMax) || !InRange(portValue, 0, kPortMax) || !ReadSize(sizeText, size)) {
    return false;
  }
  request.fileName = fileName;
  request.address = AddressOctets(static_cast<uint32_t>(addressValue));
  request.ipv6Address = ipv6 ? address : std::string();
  request.port = static_cast<uint16_t>(portValue);
  request.size = size;
  request.passive = portValue == 0 && tokenFollows;
  request.token = tokenFollows ? rest.substr(blank + 1, rest.find(' ', blank + 1) - blank - 1) : std::string();
  return true;
}

bool ParseDccResume(std::string_view text, DccResumeRequest& request) {
  constexpr std::string_view kResume = "\001DCC RESUME ";
  constexpr std::string_view kAccept = "\001DCC ACCEPT ";
  const bool accept = text.starts_with(kAccept);
  if (!accept && !text.starts_with(kResume)) return false;
  std::string rest(text.substr(kResume.size()));
  RemoveClosingDelimiter(rest);
  std::string fileName, port;
  if (!TakeFileName(rest, fileName) || !TakeField(rest, port)) return false;
  const std::size_t blank = rest.find(' ');
  const std::string_view position = std::string_view(rest).substr(0, blank);
  const std::string token = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  const int64_t portValue = net::ReadDecimal(port);
  uint64_t positionValue = 0;
  if (port.empty() || !InRange(portValue, 0, kPortMax) || position.empty() || !ReadSize(position, positionValue) ||
      token.find(' ') != std::string::npos) {
    return false;
  }
  request.accept = accept;
  request.fileName = fileName;
  request.port = static_cast<uint16_t>(portValue);
  request.position = positionValue;
  request.token = token;
  return true;
}

void SendDccRequest(const std::string& nick, const std::string& body) {
  std::string wire = "PRIVMSG " + nick + " :\x01";
  // No byte of a name may end the line or the request early.
  for (const char c : body) {
    if (c != '\r' && c != '\n' && c != '\0' && c != '\x01') wire += c;
  }
  wire += '\x01';
  SendWireLine(wire);
}

}  // namespace irc
