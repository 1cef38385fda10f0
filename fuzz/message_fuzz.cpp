// Arbitrary bytes as one server line through the message parse, into one message reused from
// input to input as the receive pump reuses it. The line after a tag section parses exactly as
// it does on its own; the tags read back the same once their values are escaped again; the
// words, the sender and the trailing parameter are pieces of the line where it says they are.
//   build-fuzz/message_fuzz -dict=fuzz/message.dict build-fuzz/corpus/message fuzz/corpus/message
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "irc/irc.hpp"
#include "irc/message.hpp"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// A tag value written with the escapes that give it back.
std::string Escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case ';': out += "\\:"; break;
      case ' ': out += "\\s"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Everything that is read from the line after the tag section is the same in both.
void CheckSameLine(const irc::Message& a, const irc::Message& b) {
  Check(a.Raw() == b.Raw());
  Check(a.Line() == b.Line());
  Check(a.HasSender() == b.HasSender());
  Check(a.SenderNick() == b.SenderNick());
  Check(a.Command() == b.Command());
  Check(a.TrailingText() == b.TrailingText());
  Check(a.TrailingColon() == b.TrailingColon());
  Check(a.CommandEnd() == b.CommandEnd());
  Check(a.WordCount() == b.WordCount());
  for (int n = 1; n <= a.WordCount() + 1; ++n) Check(a.Parameter(n) == b.Parameter(n));
}

// The pieces of one parsed line lie in it where they say they do.
void CheckPieces(const irc::Message& m) {
  const std::string_view line = m.Line();
  Check(m.Raw().size() == line.size() + (m.HasSender() ? 1 : 0));
  Check(m.Source().size() <= line.size() && m.SenderNick() == m.Source().substr(0, m.SenderNick().size()));
  // A sender without a command ends one past the line: the blank that would follow it.
  Check(m.CommandEnd() <= line.size() + 1);
  if (m.TrailingColon() != std::string::npos) {
    Check(m.TrailingColon() > 0 && m.TrailingColon() < line.size());
    Check(line[m.TrailingColon()] == ':' && line[m.TrailingColon() - 1] == ' ');
    Check(m.TrailingText() == line.substr(m.TrailingColon() + 1));
  }
  // The words joined by single blanks give the line back (but for a blank at its very end,
  // which starts no word), as long as none was dropped past the last slot.
  const int count = m.WordCount();
  Check(count >= 0 && count <= irc::kWordSlots);
  if (count < irc::kWordSlots) {
    const int first = m.HasSender() ? 1 : 2;
    std::string joined;
    for (int n = first; n <= count; ++n) {
      if (n > first) joined += ' ';
      joined += m.Word(n);
    }
    std::string_view expected = line;
    if (!expected.empty() && expected.back() == ' ') expected.remove_suffix(1);
    Check(joined == expected);
  }
  Check(m.Word(count + 1).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static irc::Message message, rest, again;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  irc::ParseMessage(in, message);
  CheckPieces(message);
  // The line after the tag section (all of it when there is none) parses the same alone,
  // unless it begins with a tag section of its own, which it then has as its text.
  const bool tagged = !in.empty() && in.front() == '@';
  const std::size_t blank = in.find(' ');
  const std::string_view after = !tagged ? in : blank == std::string_view::npos ? std::string_view() : in.substr(blank + 1);
  Check(message.Raw() == after);
  if (!tagged) Check(message.TagCount() == 0);
  if (after.empty() || after.front() != '@') {
    irc::ParseMessage(after, rest);
    Check(rest.TagCount() == 0);
    CheckSameLine(message, rest);
  }

  // The tags: keys without the bytes that end them, and the same tags again from their
  // values escaped anew.
  std::string section = "@";
  std::size_t tagBytes = 0;
  for (std::size_t i = 0; i < message.TagCount(); ++i) {
    const irc::MessageTag tag = message.TagAt(i);
    Check(!tag.key.empty() && tag.key.find_first_of(" ;=") == std::string_view::npos);
    tagBytes += tag.key.size() + tag.value.size();
    section += std::string(i > 0 ? ";" : "") + std::string(tag.key) + "=" + Escaped(tag.value);
    Check(message.Tag(tag.key).has_value());
  }
  Check(!tagged || tagBytes < std::min(blank, in.size()));
  irc::ParseMessage(section + " " + std::string(after), again);
  Check(again.TagCount() == message.TagCount());
  for (std::size_t i = 0; i < message.TagCount(); ++i) {
    Check(again.TagAt(i).key == message.TagAt(i).key && again.TagAt(i).value == message.TagAt(i).value);
  }
  CheckSameLine(again, message);

  // The same bytes as a received line: the line after the tag section keeps its bytes.
  irc::ParseReceivedMessage(in, message);
  CheckPieces(message);
  Check(message.Raw() == after);
  return 0;
}
