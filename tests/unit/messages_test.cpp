#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "scripted_driver.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

class MessagesTest : public fake::IrcTest {
 protected:
  void SetUp() override {
    fake::IrcTest::SetUp();
    dcc::DccReset();
  }
};

TEST_F(MessagesTest, MessagesNoticesAndActionsInTheirForms) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"channel message", ":kim!k@h PRIVMSG #chan :hello there", "^C0<^C4#chan^C0:^C11kim^C0>^C hello there"_cc},
      {"private message", ":kim!k@h PRIVMSG mara :hi", "PM <- ^C0<^C11kim^C0>^C hi"_cc},
      {"channel action", ":kim!k@h PRIVMSG #chan :^AACTION waves^A"_cc, "^C4#chan^C0:^C11kim^C waves"_cc},
      {"private action", ":kim!k@h PRIVMSG Mara :^AACTION waves^A"_cc, "PM <- ^C11kim^C waves"_cc},
      {"action in lower case, no closing", ":kim!k@h PRIVMSG Mara :^Aaction waves"_cc, "PM <- ^C11kim^C waves"_cc},
      {"empty action", ":kim!k@h PRIVMSG #chan :^AACTION^A"_cc, "^C4#chan^C0:^C11kim^C"_cc},
      {"other CTCP shown with its bytes", ":kim!k@h PRIVMSG Mara :^AVERSION^A"_cc, "PM <- ^C0<^C11kim^C0>^C ^AVERSION^A"_cc},
      {"DCC SEND in lower case is a message", ":kim!k@h PRIVMSG Mara :^Adcc send a.txt 1 2 3^A"_cc,
       "PM <- ^C0<^C11kim^C0>^C ^Adcc send a.txt 1 2 3^A"_cc},
      {"DCC SEND to a channel is a message", ":kim!k@h PRIVMSG #chan :^ADCC SEND a.txt 1 2 3^A"_cc,
       "^C0<^C4#chan^C0:^C11kim^C0>^C ^ADCC SEND a.txt 1 2 3^A"_cc},
      {"private notice", ":kim!k@h NOTICE MARA :psst", "^C13PRIVATE NOTICE from^C11 kim^C0:^C15 psst"_cc},
      {"channel notice", ":kim!k@h NOTICE #chan :all", "^C13NOTICE from^C11 kim^C13 to^C4 #chan^C0:^C15 all"_cc},
      {"server notice to *", ":irc.test NOTICE * :*** Looking up your hostname",
       "^C13NOTICE from^C11 irc.test^C13 to^C4 *^C0:^C15 *** Looking up your hostname"_cc},
      // A value that begins with a digit gets a code of six digits before it.
      {"action that begins with a digit", ":kim!k@h PRIVMSG #chan :^AACTION2 go^A"_cc, "^C4#chan^C0:^C11kim^C000015"_cc + "2 go"},
      {"private action from a digit", ":5am!u@h PRIVMSG Mara :^AACTION waves^A"_cc, "PM <- ^C000011"_cc + "5am" + "^C waves"_cc},
      {"channel action from a digit", ":5am!u@h PRIVMSG #chan :^AACTION waves^A"_cc,
       "^C4#chan^C0:^C000011"_cc + "5am" + "^C waves"_cc},
      // Without a sender, a notice comes from the server the client is connected to.
      {"notice without a sender", "NOTICE Mara :hi", "^C13PRIVATE NOTICE from^C11 127.0.0.1^C0:^C15 hi"_cc},
  };
  irc::Connection.ServerAddress = "127.0.0.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appended_.clear();
    irc::HandleServerLine(c.line);
    EXPECT_EQ(appended_, Lines{c.shown});
    EXPECT_TRUE(driver_.sent.empty());  // no CTCP request is ever answered
  }
  EXPECT_FALSE(dcc::DccOffer.Waiting);
}

// With no observer the client shows a channel line's lead without decoding it: the rows must
// be those of the line in its written form, for plain and odd channels and senders, and for
// ones far past the 512-character cut (a fuzzer found that one overflowing the cells).
TEST_F(MessagesTest, ChannelLinesShowAsTheirWrittenForm) {
  struct Case {
    std::string channel, sender, text;
    std::string senderCode = "^C11"_cc;  // a sender that begins with a digit has six
  };
  const Case cases[] = {
      {"#chan", "kim", "hello ^C4,1red^C and ^Bbold^B"_cc},
      {"#9lives", "5am", "digits first", "^C000011"_cc},
      {"#^C4red"_cc, "k^Bim"_cc, "codes in the lead"},
      {"#" + std::string(40000, 'c'), "kim", "long channel"},
      {"#chan", std::string(600, 'k'), "long sender"},
      {"#chan", "kim", std::string(600, 't')},
  };
  screen::SetAppendObserver(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel.substr(0, 20) + " " + c.sender.substr(0, 20));
    auto rowsSince = [](int slot) { return (screen::Window.newestSlot - slot + screen::kScrollbackRows) % screen::kScrollbackRows; };
    int before = screen::Window.newestSlot;
    screen::AppendLine("^C0<^C4"_cc + c.channel + "^C0:"_cc + c.senderCode + c.sender + "^C0>^C "_cc + c.text);
    const int rows = rowsSince(before);
    std::vector<screen::Row> want;
    for (int n = 250 - rows + 1; n <= 250; ++n) want.push_back(screen::Window.Scrollback(n));
    before = screen::Window.newestSlot;
    irc::HandleServerLine(":" + c.sender + "!u@h PRIVMSG " + c.channel + " :" + c.text);
    ASSERT_EQ(rowsSince(before), rows);
    for (int k = 0; k < rows; ++k) {
      ASSERT_TRUE(screen::Window.Scrollback(250 - rows + 1 + k) == want[static_cast<std::size_t>(k)]) << "row " << k + 1;
    }
  }
}

TEST_F(MessagesTest, ParseDccSendFieldsAndValuesThatDoNotFit) {
  struct Case {
    std::string text;
    bool wellFormed;
    std::string fileName = "";
    net::Octets address = {};
    uint16_t port = 0;
    int32_t size = 0;
  };
  const Case cases[] = {
      {"^ADCC SEND report.txt 3232235777 5000 1234^A"_cc, true, "report.txt", {192, 168, 1, 1}, 5000, 1234},
      {"^ADCC SEND report.txt 3232235777 5000 1234"_cc, true, "report.txt", {192, 168, 1, 1}, 5000, 1234},
      {"^ADCC SEND f 4278190080 1 1^A"_cc, true, "f", {255, 0, 0, 0}, 1, 1},
      {"^ADCC SEND f 4294967295 65535 2147483647^A"_cc, true, "f", {255, 255, 255, 255}, 65535, 2147483647},
      {"^ADCC SEND f 16777215 1 -5^A"_cc, true, "f", {0, 255, 255, 255}, 1, -5},
      {"^ADCC SEND f 2130706433 7000 ^A"_cc, true, "f", {127, 0, 0, 1}, 7000, 0},
      {"^ADCC SEND f x y z^A"_cc, true, "f", {0, 0, 0, 0}, 0, 0},
      {"^ADCC SEND f 1 2 3 trailing words^A"_cc, true, "f", {0, 0, 0, 1}, 2, 3},
      {"^ADCC SEND my file.txt 1 2 3^A"_cc, true, "my", {0, 0, 0, 0}, 1, 2},  // blanks cut the name
      {"^ADCC SEND f 2130706433 7000^A"_cc, false},   // nothing after the port's blank
      {"^ADCC SEND f 2130706433^A"_cc, false},
      {"^ADCC SEND f^A"_cc, false},
      {"^ADCC SEND^A"_cc, false},
      {"^ADCC SEND"_cc, false},
      {"^ADCC SEND f 4294967296 1 1^A"_cc, false},  // address past 32 bits
      {"^ADCC SEND f -1 1 1^A"_cc, false},
      {"^ADCC SEND f 1 65536 1^A"_cc, false},        // port past 16 bits
      {"^ADCC SEND f 1 -1 1^A"_cc, false},
      {"^ADCC SEND f 1 1 2147483648^A"_cc, false},   // size past signed 32 bits
      {"^ADCC SEND f 1 1 -2147483649^A"_cc, false},
      {"^ADCC SEND f 99999999999999999999999999 1 1^A"_cc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    irc::DccSendRequest request;
    ASSERT_EQ(irc::ParseDccSend(c.text, request), c.wellFormed);
    if (!c.wellFormed) continue;
    EXPECT_EQ(request.fileName, c.fileName);
    EXPECT_EQ(request.address, c.address);
    EXPECT_EQ(request.port, c.port);
    EXPECT_EQ(request.size, c.size);
  }
}

TEST_F(MessagesTest, WellFormedOfferIsShownAndStored) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND report.txt 3232235777 5000 1234^A"_cc);
  EXPECT_EQ(appended_, (Lines{
                           "- ^C0DCC SEND^C3 file transfer offered from ^C11kim^C (192.168.1.1)"_cc,
                           "- ^C0DCC SEND^C3 details^C0:^C4 REPORT.TXT^C (1234 bytes)"_cc,
                           "- ^C3To accept the file, type the command ^C0/ACCEPT"_cc,
                       }));
  const auto& offer = dcc::DccOffer;
  EXPECT_TRUE(offer.Waiting);
  EXPECT_EQ(offer.Sender, "kim");
  EXPECT_EQ(offer.FileName, "report.txt");
  EXPECT_EQ(offer.Address, (net::Octets{192, 168, 1, 1}));
  EXPECT_EQ(offer.Port, 5000);
  EXPECT_EQ(offer.FileSize, 1234);
  EXPECT_EQ(offer.Handle, net::kNoConnection);
}

TEST_F(MessagesTest, NewOfferReplacesAWaitingOne) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND a.txt 1 2 3^A"_cc);
  irc::HandleServerLine(":lee!l@h PRIVMSG Mara :^ADCC SEND b.txt 2130706433 4000 ^A"_cc);
  EXPECT_EQ(appended_[4], "- ^C0DCC SEND^C3 details^C0:^C4 B.TXT^C (0 bytes)"_cc);
  EXPECT_EQ(dcc::DccOffer.Sender, "lee");
  EXPECT_EQ(dcc::DccOffer.FileName, "b.txt");
  EXPECT_EQ(dcc::DccOffer.Port, 4000);
  EXPECT_EQ(dcc::DccOffer.FileSize, 0);
}

TEST_F(MessagesTest, OfferWhileATransferIsOpenIsShownButNotTaken) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND a.txt 1 2 3^A"_cc);
  dcc::DccOffer.Waiting = false;  // as after acceptance
  dcc::DccOffer.Handle = 5;
  appended_.clear();
  irc::HandleServerLine(":lee!l@h PRIVMSG Mara :^ADCC SEND b.txt 2130706433 4000 10^A"_cc);
  EXPECT_EQ(appended_, (Lines{
                           "- ^C0DCC SEND^C3 file transfer offered from ^C11lee^C (127.0.0.1)"_cc,
                           "- ^C0DCC SEND^C3 details^C0:^C4 B.TXT^C (10 bytes)"_cc,
                           "- ^C4ERROR!^C3 Unable to accept DCC offer, because a transfer is already open."_cc,
                       }));
  EXPECT_EQ(dcc::DccOffer.Sender, "kim");
  EXPECT_EQ(dcc::DccOffer.FileName, "a.txt");
  EXPECT_FALSE(dcc::DccOffer.Waiting);
  EXPECT_EQ(dcc::DccOffer.Handle, 5);
}

TEST_F(MessagesTest, MalformedOfferIsReportedAndChangesNothing) {
  for (const std::string& text : {"^ADCC SEND a.txt 2130706433^A"_cc, "^ADCC SEND a.txt 1 70000 1^A"_cc,
                                 "^ADCC SEND a.txt 1 2 9999999999^A"_cc}) {
    SCOPED_TRACE(text);
    appended_.clear();
    irc::HandleServerLine(":kim!k@h PRIVMSG Mara :" + text);
    EXPECT_EQ(appended_, Lines{"- ^C4ERROR!^C3 Received a malformed ^C0DCC SEND^C3 offer from^C11 kim"_cc});
    EXPECT_FALSE(dcc::DccOffer.Waiting);
    EXPECT_EQ(dcc::DccOffer.FileName, "");
  }
}

TEST_F(MessagesTest, StoredOfferTextsAreCutTo128) {
  std::string longName(200, 'n');
  irc::HandleServerLine(":" + std::string(150, 's') + "!k@h PRIVMSG Mara :^ADCC SEND "_cc + longName + " 1 2 3^A"_cc);
  EXPECT_EQ(dcc::DccOffer.FileName, longName.substr(0, 128));
  EXPECT_EQ(dcc::DccOffer.Sender, std::string(128, 's'));
}

// An open transfer's handle is closed by the reset, so that no connection outlives it.
TEST_F(MessagesTest, DccResetClearsTheRecordAndClosesAnOpenHandle) {
  dcc::DccOfferReceived("kim", "a.txt", {1, 2, 3, 4}, 5, 6);
  dcc::DccOffer.Handle = 3;
  fake_.interrupts.clear();
  dcc::DccReset();
  const auto& offer = dcc::DccOffer;
  EXPECT_EQ(offer.Sender, "");
  EXPECT_EQ(offer.FileName, "");
  EXPECT_EQ(offer.FileSize, 0);
  EXPECT_EQ(offer.Address, (net::Octets{0, 0, 0, 0}));
  EXPECT_EQ(offer.Port, 0);
  EXPECT_FALSE(offer.Waiting);
  EXPECT_EQ(offer.Handle, net::kNoConnection);
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{3});
}

}  // namespace
