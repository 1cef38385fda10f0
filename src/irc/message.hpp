// One line from the server, parsed once: its message tags, its sender, its command and
// parameters, and the line itself as the screen shows it. Every handler of server lines,
// messages and offers is handed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/irc.hpp"

namespace irc {

// One message tag: its key, and its value with the escapes undone (empty for a tag written
// without one, or with "=" and nothing after it).
struct MessageTag {
  std::string_view key;
  std::string_view value;
};

// A parsed line. A line may begin with a tag section ("@" key "=" value ";" ... and one
// blank), which is taken off before anything else is read: the rest reads, and shows, exactly
// as the same line without it. The rest's sender is its first word when that begins with ":";
// a line without one reads with an empty word 1, so that its command is word 2 as in every
// other line, and its parameters are words 3 on.
//
// The storage of a message is reused by each parse into it, so that a line costs no
// allocation once the strings have grown to the lines' size.
class Message {
 public:
  // ---- Tags --------------------------------------------------------------------------------
  std::size_t TagCount() const { return tags_.size(); }
  MessageTag TagAt(std::size_t i) const;
  // The value of the tag `key`; nothing when the line has no such tag. Of two with the same
  // key, the later counts.
  std::optional<std::string_view> Tag(std::string_view key) const;

  // ---- The line ------------------------------------------------------------------------------
  // The line after its tag section, with the ":" of its sender.
  std::string_view Raw() const { return text_; }
  // The line after its tag section, without the ":" of its sender: what a line without a
  // command is shown as.
  std::string_view Line() const {
    const std::size_t colon = hasSender_ ? 1 : 0;
    return std::string_view(text_.data() + colon, text_.size() - colon);
  }

  // ---- The sender ----------------------------------------------------------------------------
  bool HasSender() const { return hasSender_; }
  // Word 1: the whole sender, nick!user@host or a server's name; empty without a sender.
  std::string_view Source() const { return Word(1); }
  // Word 1 up to its first "!"; empty without a sender.
  const std::string& SenderNick() const { return senderNick_; }
  // What stands between the sender's "!" and the "@" after it, and after that "@"; empty
  // when the sender has no such part.
  std::string_view SenderUser() const;
  std::string_view SenderHost() const;

  // ---- Command and parameters ----------------------------------------------------------------
  // Word 2.
  std::string_view Command() const { return Word(2); }
  // How many word slots the line fills (words past the 128th are dropped), word 1 counted
  // also when the line has no sender.
  int WordCount() const { return words_.Count(Line()); }
  // Word n where it stands in Line(): 1 the sender, 2 the command, 3 on the parameters. Words
  // are separated by single blanks, so "a  b" has an empty word between a and b; empty text
  // for a slot without a word.
  std::string_view Word(int n) const { return words_.View(Line(), n); }
  // Word n as a channel, nickname or other value: without the ":" that marks the trailing
  // parameter, when the trailing parameter starts with it.
  std::string Parameter(int n) const;
  // True when word n is where the trailing parameter begins (its ":").
  bool StartsTrailing(int n) const;
  // The trailing parameter, after the first " :" that follows the sender, to the line's end;
  // without one, the last middle parameter; empty when the line has no parameter.
  const std::string& TrailingText() const { return trailingText_; }
  // TrailingText without a leading ":".
  std::string TrailingName() const;
  // Where in Line() the command word (word 2) ends.
  std::size_t CommandEnd() const { return commandEnd_; }
  // Where in Line() the trailing ":" stands; npos without one.
  std::size_t TrailingColon() const { return trailingColon_; }

 private:
  friend void ParseMessage(std::string_view line, Message& message);
  friend void ParseReceivedMessage(std::string_view line, Message& message);

  // The tag section of `line`, if it begins with one, is parsed into the tags; what follows
  // it is handed back. Most lines have none.
  std::string_view WithoutTags(std::string_view line);
  // The same for a line that begins with a tag section.
  std::string_view TakeTags(std::string_view line);
  // Everything derived from text_, which holds the line after its tag section by now.
  void Prepare();
  std::string_view LastMiddleParameter() const;

  struct TagPlace {
    uint32_t keyAt = 0, keyLength = 0, valueAt = 0, valueLength = 0;  // in tagText_
  };
  std::string tagText_;  // the tags' keys and unescaped values, one after another
  std::vector<TagPlace> tags_;
  std::string text_;
  bool hasSender_ = false;
  WordIndex words_;
  std::string senderNick_;
  std::string trailingText_;
  std::size_t commandEnd_ = 0;
  std::size_t trailingColon_ = std::string::npos;
};

// Parses a line in CP437 into `message`, in the storage it already has.
void ParseMessage(std::string_view line, Message& message);
// The same for a line as the server sent it: the line after its tag section is read as UTF-8
// (the tags' values stay the bytes they are).
void ParseReceivedMessage(std::string_view line, Message& message);

}  // namespace irc
