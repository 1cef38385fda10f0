// The lines the client sent, kept until the server's echo of each comes back, and the own
// line shown for a message of the user's that another client sent.
#include "irc/own_lines.hpp"

#include <deque>
#include <optional>
#include <string_view>

#include "irc/capabilities.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/tagged_lines.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {

namespace {

using screen::operator""_cc;

struct SentLine {
  std::string label;   // empty: sent without one
  std::string target;  // as sent, in CP437
  std::string text;    // as sent, in CP437, with its formatting removed
};

struct OwnLinesState {
  std::deque<SentLine> sent;
  uint64_t nextLabel = 1;
  // The label of the labeled-response batch open now, and its reference.
  std::string batchReference;
  std::string batchLabel;
};
OwnLinesState State;

constexpr char kBold = 2, kColour = 3, kHexColour = 4, kReset = 0x0F, kReverse = 0x16, kItalic = 0x1D,
               kStrike = 0x1E, kUnderline = 0x1F, kMonospace = 0x11;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `text` without its formatting: bold, colours (with their numbers), reverse, italics and the
// rest. A server may strip it from an echo, or change it.
std::string WithoutFormatting(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kColour) {
      // Up to two digits, then a comma and up to two more.
      std::size_t k = i + 1;
      for (int n = 0; n < 2 && k < text.size() && IsDigit(text[k]); ++n) ++k;
      if (k > i + 1 && k + 1 < text.size() && text[k] == ',' && IsDigit(text[k + 1])) {
        ++k;
        for (int n = 0; n < 2 && k < text.size() && IsDigit(text[k]); ++n) ++k;
      }
      i = k - 1;
    } else if (c == kHexColour) {
      std::size_t k = i + 1;
      for (int n = 0; n < 6 && k < text.size() && IsHex(text[k]); ++n) ++k;
      if (k + 1 < text.size() && text[k] == ',' && IsHex(text[k + 1])) {
        ++k;
        for (int n = 0; n < 6 && k < text.size() && IsHex(text[k]); ++n) ++k;
      }
      i = k - 1;
    } else if (c != kBold && c != kReset && c != kReverse && c != kItalic && c != kStrike && c != kUnderline &&
               c != kMonospace) {
      plain.push_back(c);
    }
  }
  return plain;
}

bool Labelling() { return CapEnabled(Cap::LabeledResponse) && CapEnabled(Cap::Batch); }

void Keep(SentLine line) {
  if (State.sent.size() == kSentLinesKept) State.sent.pop_front();
  State.sent.push_back(std::move(line));
}

// The label the line answers: its own tag, or that of the labeled batch it is in.
std::optional<std::string_view> LabelOf(const Message& message) {
  if (const std::optional<std::string_view> label = message.Tag("label")) return label;
  const std::optional<std::string_view> batch = message.Tag("batch");
  if (batch && !State.batchReference.empty() && *batch == State.batchReference) return State.batchLabel;
  return std::nullopt;
}

// Takes the sent line the echo answers; false when none does.
bool TakeEcho(const Message& message) {
  if (const std::optional<std::string_view> label = LabelOf(message)) {
    for (auto it = State.sent.begin(); it != State.sent.end(); ++it) {
      if (it->label == *label) {
        State.sent.erase(it);
        return true;
      }
    }
    // A labeled line answers only a line of this client's.
    return true;
  }
  if (!CapEnabled(Cap::EchoMessage)) return false;
  const std::string text = WithoutFormatting(message.TrailingText());
  const std::string target = message.Parameter(3);
  for (auto it = State.sent.begin(); it != State.sent.end(); ++it) {
    if (it->label.empty() && SameName(it->target, target) && it->text == text) {
      State.sent.erase(it);
      return true;
    }
  }
  return false;
}

// The colour code and its number in two digits, then `value`; a value that begins with a
// digit or comma takes the form that keeps its digits and comma text.
std::string InTwoDigitColour(int colour, std::string_view value) {
  if (!value.empty() && ((value[0] >= '0' && value[0] <= '9') || value[0] == ',')) return screen::Coloured(colour, value);
  std::string coded = "\x03";
  coded.push_back(static_cast<char>('0' + colour / 10));
  coded.push_back(static_cast<char>('0' + colour % 10));
  coded += value;
  return coded;
}

// The own line the client shows for a message it sends, its colour numbers in two digits; an
// ACTION as /ME shows it.
void ShowOwnLine(const Message& message) {
  const std::string target = message.Parameter(3);
  const std::string& text = message.TrailingText();
  const std::string names = InTwoDigitColour(4, target) + "^C0:"_cc + InTwoDigitColour(11, message.SenderNick());
  const std::string_view action = "\x01" "ACTION ";
  if (text.size() >= action.size() && platform::EqualsInUpperCase(std::string_view(text).substr(0, action.size()), action)) {
    std::string acted = text.substr(action.size());
    if (!acted.empty() && acted.back() == '\x01') acted.pop_back();
    screen::AppendLine(names + "^C0^C "_cc + acted);
    return;
  }
  screen::AppendLine("^C0<"_cc + names + "^C0>^C "_cc + text);
}

}  // namespace

void NoteOwnMessage(std::string& wire) {
  const bool privmsg = wire.starts_with("PRIVMSG ");
  if (!privmsg && !wire.starts_with("NOTICE ")) return;
  const bool labelling = Labelling();
  if (!labelling && !CapEnabled(Cap::EchoMessage)) return;
  const std::string_view line = std::string_view(wire).substr(0, wire.size() - 2);  // without CR LF
  const std::size_t targetAt = privmsg ? 8 : 7;
  const std::size_t blank = line.find(' ', targetAt);
  const std::string_view target = line.substr(targetAt, blank == std::string_view::npos ? blank : blank - targetAt);
  std::string_view text = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  if (text.starts_with(':')) text.remove_prefix(1);
  SentLine sent{labelling ? "h" + std::to_string(State.nextLabel++) : std::string(), std::string(target),
                WithoutFormatting(std::string(text))};
  if (labelling) wire = "@label=" + sent.label + " " + wire;
  Keep(std::move(sent));
}

bool TakeOwnMessage(const Message& message) {
  if (ReplayingHistory() || !TakeEcho(message)) ShowOwnLine(message);
  return true;
}

void OnLabeledAck(const Message& ack) {
  if (const std::optional<std::string_view> label = ack.Tag("label")) {
    std::erase_if(State.sent, [&](const SentLine& line) { return line.label == *label; });
  }
}

void NoteLabeledBatch(const Message& batchStart) {
  const std::optional<std::string_view> label = batchStart.Tag("label");
  if (!label) return;
  State.batchReference = batchStart.Parameter(3).substr(1);
  State.batchLabel = *label;
}

void ForgetOwnMessages() { State = OwnLinesState{}; }

}  // namespace irc
