// irc:// and ircs:// links, as a browser or a desktop hands them to the client on its command
// line: irc://host[:port][/channel[,channel...]], the host of IPv6 in brackets.
#include <algorithm>
#include <charconv>

#include "irc/irc.hpp"
#include "platform/ascii.hpp"

namespace irc {
namespace {

// Words after the channels that some links carry to describe them, not channels themselves.
constexpr std::string_view kLinkFlags[] = {"isnick", "isserver", "needpass", "needkey"};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsIgnoringCaseAZ(text.substr(0, prefix.size()), prefix);
}

// A channel of a link: "%23" stands for "#", and a name without a channel prefix gets "#".
std::string LinkChannel(std::string_view written) {
  std::string channel;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Only this one escape is decoded: "%23chat" becomes "#chat", while "%20" stays as three
    // characters. A "%" at the very end compares against an empty piece and is copied.
    if (written[i] == '%' && written.substr(i + 1, 2) == "23") {
      channel += '#';
      i += 2;
    } else {
      channel += written[i];
    }
  }
  // "chat" becomes "#chat"; "&chat" and "##chat" stay as they are.
  if (!channel.empty() && std::string_view("#&+!").find(channel.front()) == std::string_view::npos) {
    channel.insert(0, 1, '#');
  }
  return channel;
}

bool IsLinkFlag(std::string_view word) {
  return std::any_of(std::begin(kLinkFlags), std::end(kLinkFlags),
                     [&](std::string_view flag) { return platform::EqualsIgnoringCaseAZ(word, flag); });
}

}  // namespace

std::optional<IrcLink> ParseIrcLink(std::string_view text) {
  IrcLink link;
  if (StartsWithIgnoringCase(text, "ircs://")) {
    link.secure = true;
    link.port = kDefaultSecurePort;
    text.remove_prefix(7);
  } else if (StartsWithIgnoringCase(text, "irc://")) {
    link.port = kDefaultServerPort;
    text.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  text = text.substr(0, text.find('?'));
  std::string_view authority = text.substr(0, text.find('/'));
  std::string_view path = authority.size() < text.size() ? text.substr(authority.size() + 1) : std::string_view{};
  std::string_view portText;
  // The brackets keep the colons of an IPv6 address apart from the one before the port; only ":"
  // or nothing may follow them.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    link.host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    link.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (link.host.empty()) return std::nullopt;
  // "host:" with nothing after the colon keeps the default port of the scheme.
  if (!portText.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // Parsing must use up all the text, which refuses "6697x"; the range check makes the cast
    // below lossless.
    if (error != std::errc{} || end != portText.data() + portText.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    link.port = static_cast<uint16_t>(value);
  }
  for (std::size_t from = 0; from < path.size();) {
    const std::string_view item = path.substr(from, std::min(path.find(',', from), path.size()) - from);
    // Steps over the comma too; after the last item this passes the end and stops the loop.
    from += item.size() + 1;
    // Tested before decoding, so "%23needkey" is still a channel.
    if (item.empty() || IsLinkFlag(item)) continue;
    std::string channel = LinkChannel(item);
    // A channel name holds no blank and no control byte: such a one is left out.
    if (std::any_of(channel.begin(), channel.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; })) continue;
    link.channels.push_back(std::move(channel));
  }
  return link;
}

// The first word that parses wins; doubled blanks give empty words, which fail the scheme test.
std::optional<IrcLink> FindIrcLink(std::string_view commandLine) {
  for (std::size_t from = 0; from < commandLine.size();) {
    const std::size_t blank = std::min(commandLine.find(' ', from), commandLine.size());
    if (auto link = ParseIrcLink(commandLine.substr(from, blank - from))) return link;
    from = blank + 1;
  }
  return std::nullopt;
}

// The channels are stored only if a server address is set after the connect call, and wait there
// for JoinLinkChannels.
void OpenLink(const IrcLink& link) {
  ConnectServer(link.host, link.port, link.secure);
  if (!Connection.ServerAddress.empty()) Connection.LinkChannels = link.channels;
}

// Clearing the list makes a second call send nothing.
void JoinLinkChannels() {
  for (const std::string& channel : Connection.LinkChannels) SendLine("JOIN " + channel);
  Connection.LinkChannels.clear();
}

}  // namespace irc
