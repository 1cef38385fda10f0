// The parse of a server line: the tag section with its escapes, then the sender, the command,
// the words and the trailing parameter of the rest.
#include "irc/message.hpp"

#include <algorithm>
#include <cstring>

#include "irc/words.hpp"
#include "platform/cp437.hpp"

namespace irc {

namespace {

constexpr char kTagsLead = '@';
constexpr char kTagSeparator = ';';
constexpr char kEscape = '\\';

// Writes the value of a tag with its escapes undone to `out`, which has room for all of it
// (an escape only ever gets shorter); hands back how many bytes it wrote. "\:" is ";", "\s" a
// blank, "\\" a backslash, "\r" and "\n" CR and LF; any other escaped character stands for
// itself, and a backslash at the very end stands for nothing.
std::size_t Unescape(std::string_view value, char* out) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    char c = value[at];
    if (c == kEscape) {
      if (++at == value.size()) break;
      switch (value[at]) {
        case ':': c = ';'; break;
        case 's': c = ' '; break;
        case 'r': c = '\r'; break;
        case 'n': c = '\n'; break;
        default: c = value[at]; break;
      }
    }
    out[written++] = c;
  }
  return written;
}

}  // namespace

MessageTag Message::TagAt(std::size_t i) const {
  const TagPlace& place = tags_.at(i);
  const std::string_view text = tagText_;
  return {text.substr(place.keyAt, place.keyLength), text.substr(place.valueAt, place.valueLength)};
}

std::optional<std::string_view> Message::Tag(std::string_view key) const {
  for (std::size_t i = tags_.size(); i-- > 0;) {
    const MessageTag tag = TagAt(i);
    if (tag.key == key) return tag.value;
  }
  return std::nullopt;
}

std::string_view Message::SenderUser() const {
  const std::string_view source = Source();
  const std::size_t bang = source.find('!');
  if (bang == std::string_view::npos) return {};
  const std::size_t at = source.find('@', bang + 1);
  return source.substr(bang + 1, at == std::string_view::npos ? at : at - bang - 1);
}

std::string_view Message::SenderHost() const {
  const std::string_view source = Source();
  const std::size_t bang = source.find('!');
  const std::size_t at = source.find('@', bang == std::string_view::npos ? 0 : bang + 1);
  return at == std::string_view::npos ? std::string_view() : source.substr(at + 1);
}

bool Message::StartsTrailing(int n) const {
  return trailingColon_ != std::string::npos && words_.StartOf(Line(), n) == trailingColon_;
}

std::string Message::Parameter(int n) const {
  std::string_view word = Word(n);
  if (!word.empty() && StartsTrailing(n)) word.remove_prefix(1);
  return std::string(word);
}

std::string Message::TrailingName() const {
  const std::string& text = trailingText_;
  return text.substr(!text.empty() && text.front() == ':' ? 1 : 0);
}

std::string_view Message::TakeTags(std::string_view line) {
  // The section runs from the "@" to the first blank; the line goes on after that blank.
  const std::size_t blank = line.find(' ');
  const std::string_view section = line.substr(1, blank == std::string_view::npos ? blank : blank - 1);
  // The keys and values are written one after another into tagText_, never longer than the
  // section, so the places of those written first stay where they are.
  tagText_.resize(section.size());
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < section.size()) {
    const std::size_t end = std::min(section.find(kTagSeparator, at), section.size());
    const std::string_view tag = section.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = tag.find('=');
    const std::string_view key = tag.substr(0, equals);
    if (key.empty()) continue;  // an empty tag, between two ";" or after the last
    TagPlace place;
    place.keyAt = static_cast<uint32_t>(written);
    place.keyLength = static_cast<uint32_t>(key.size());
    std::memcpy(tagText_.data() + written, key.data(), key.size());
    written += key.size();
    place.valueAt = static_cast<uint32_t>(written);
    if (equals != std::string_view::npos) {
      const std::size_t length = Unescape(tag.substr(equals + 1), tagText_.data() + written);
      place.valueLength = static_cast<uint32_t>(length);
      written += length;
    }
    tags_.push_back(place);
  }
  return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}

// The last middle parameter of a line without a trailing one: its last word when that comes
// after the command; empty text when the line has no parameter.
std::string_view Message::LastMiddleParameter() const {
  std::string_view line = Line();
  if (!line.empty() && line.back() == ' ') line.remove_suffix(1);  // a blank at the very end starts no word
  const std::size_t blank = line.rfind(' ');
  const std::size_t last = blank == std::string_view::npos ? 0 : blank + 1;
  return last > commandEnd_ ? line.substr(last) : std::string_view();
}

void Message::Prepare() {
  hasSender_ = !text_.empty() && text_.front() == ':';
  const std::string_view line = Line();
  // The sender, the command and the trailing " :" lie within the first 64 bytes of nearly
  // every line: where the blanks, "!" and the ":" after a blank are among them is found in
  // one pass.
  const HeadMarks marks = MarksOf(line);
  words_.Start(marks.blanks, hasSender_ ? 1 : 2);
  const std::string_view sender = Word(1);
  // The first "!" of the line is in word 1 when it comes before word 1's end. Each field is
  // assigned in place, so that its storage is reused from line to line.
  CopyInto(senderNick_, sender.substr(0, FirstMarked(marks.bangs, line, '!')));
  commandEnd_ = (hasSender_ ? sender.size() + 1 : 0) + Word(2).size();
  // The trailing parameter begins at the first " :" from the blank after the sender on.
  trailingColon_ = FirstColonAfterBlank(marks, line, sender.size());
  CopyInto(trailingText_, trailingColon_ != std::string::npos ? line.substr(trailingColon_ + 1) : LastMiddleParameter());
}

std::string_view Message::WithoutTags(std::string_view line) {
  tags_.clear();
  return line.empty() || line.front() != kTagsLead ? line : TakeTags(line);
}

void ParseMessage(std::string_view line, Message& message) {
  CopyInto(message.text_, message.WithoutTags(line));
  message.Prepare();
}

void ParseReceivedMessage(std::string_view line, Message& message) {
  CopyInto(message.text_, message.WithoutTags(line));
  message.Prepare();
}

}  // namespace irc
