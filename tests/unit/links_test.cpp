// Reading irc:// and ircs:// links: host, port, TLS and channels as a link may write them,
// and the words that are no link.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "irc/irc.hpp"

namespace {

// One row: the text to read and the link expected from it, where no value means that the text must
// be refused.
struct LinkCase {
  const char* text;
  std::optional<irc::IrcLink> link;
};

TEST(IrcLinkTest, ReadsHostPortTlsAndChannels) {
  using Channels = std::vector<std::string>;
  // Without a port, irc gives 6667 and ircs 6697; a written port must lie between 1 and 65535. A
  // channel without a prefix gets a '#', so "four" becomes "#four" while "&three" stays. Of the
  // escapes shown, %23 is decoded and %20 is left as written.
  const LinkCase cases[] = {
      {"irc://irc.example.net", irc::IrcLink{"irc.example.net", 6667, false, {}}},
      {"ircs://irc.example.net/", irc::IrcLink{"irc.example.net", 6697, true, {}}},
      {"IRCS://irc.example.net:7000/halvane", irc::IrcLink{"irc.example.net", 7000, true, Channels{"#halvane"}}},
      {"irc://127.0.0.1:6668/%23One,#two,&three,four", irc::IrcLink{"127.0.0.1", 6668, false, Channels{"#One", "#two", "&three", "#four"}}},
      {"ircs://[::1]:6697/%23chan", irc::IrcLink{"::1", 6697, true, Channels{"#chan"}}},
      {"ircs://[2001:db8::7]/", irc::IrcLink{"2001:db8::7", 6697, true, {}}},
      {"irc://irc.example.net/#chan,needkey?key=x", irc::IrcLink{"irc.example.net", 6667, false, Channels{"#chan"}}},
      {"irc://irc.example.net/%23a%20b,ok", irc::IrcLink{"irc.example.net", 6667, false, Channels{"#a%20b", "#ok"}}},
      {"http://irc.example.net/", std::nullopt},
      {"irc:/irc.example.net", std::nullopt},
      {"irc://", std::nullopt},
      {"irc://:6667/#c", std::nullopt},
      {"irc://host:0", std::nullopt},
      {"irc://host:65536", std::nullopt},
      {"irc://host:66x", std::nullopt},
      {"irc://[::1/", std::nullopt},
      {"irc://[::1]x/", std::nullopt},
      {"/CONFIG", std::nullopt},
  };
  for (const LinkCase& c : cases) {
    // Adds the link's text to any failure inside the loop, which would otherwise not tell the rows
    // apart.
    SCOPED_TRACE(c.text);
    const std::optional<irc::IrcLink> link = irc::ParseIrcLink(c.text);
    ASSERT_EQ(link.has_value(), c.link.has_value());
    // Both sides are known to agree here, so a refused row has no fields to compare.
    if (!link) continue;
    EXPECT_EQ(link->host, c.link->host);
    EXPECT_EQ(link->port, c.link->port);
    EXPECT_EQ(link->secure, c.link->secure);
    EXPECT_EQ(link->channels, c.link->channels);
  }
}

// The search passes over other words, stops at the first link and keeps the case of host and
// channel.
TEST(IrcLinkTest, TheFirstLinkOfTheCommandLineIsTakenAsGiven) {
  const std::optional<irc::IrcLink> link = irc::FindIrcLink("/config irc://Host.Example/MixedCase ircs://other/");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->host, "Host.Example");
  EXPECT_EQ(link->channels, std::vector<std::string>{"#MixedCase"});
  EXPECT_FALSE(irc::FindIrcLink("/CONFIG extra words").has_value());
  EXPECT_FALSE(irc::FindIrcLink("").has_value());
}

}  // namespace
