#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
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
    // The offer record is a global that outlives a test, so an offer or an open handle from the
    // test before would change results here. The base set-up runs first, so that its fakes are in
    // place if the reset has a handle to close.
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
      {"CTCP request to a channel", ":kim!k@h PRIVMSG #chan :^Aversion^A"_cc, "- ^C11kim^C3 asked for your^C0 VERSION^C3."_cc},
      {"DCC CHAT is a message", ":kim!k@h PRIVMSG Mara :^ADCC CHAT chat 1 2^A"_cc, "PM <- ^C0<^C11kim^C0>^C ^ADCC CHAT chat 1 2^A"_cc},
      {"CTCP without a word is a message", ":kim!k@h PRIVMSG Mara :^A^A"_cc, "PM <- ^C0<^C11kim^C0>^C ^A^A"_cc},
      {"DCC SEND in lower case is a message", ":kim!k@h PRIVMSG Mara :^Adcc send a.txt 1 2 3^A"_cc,
       "PM <- ^C0<^C11kim^C0>^C ^Adcc send a.txt 1 2 3^A"_cc},
      {"DCC SEND to a channel is a message", ":kim!k@h PRIVMSG #chan :^ADCC SEND a.txt 1 2 3^A"_cc,
       "^C0<^C4#chan^C0:^C11kim^C0>^C ^ADCC SEND a.txt 1 2 3^A"_cc},
      {"private notice", ":kim!k@h NOTICE MARA :psst", "^C13PRIVATE NOTICE from^C11 kim^C0:^C15 psst"_cc},
      {"channel notice", ":kim!k@h NOTICE #chan :all", "^C13NOTICE from^C11 kim^C13 to^C4 #chan^C0:^C15 all"_cc},
      {"server notice to *", ":irc.test NOTICE * :*** Looking up your hostname",
       "^C13NOTICE from^C11 irc.test^C13 to^C4 *^C0:^C15 *** Looking up your hostname"_cc},
      // A value that begins with a digit gets a code of six digits before it.
      {"action that begins with a digit", ":kim!k@h PRIVMSG #chan :^AACTION2 go^A"_cc, "^C4#chan^C0:^C11kim^C99,99"_cc + "2 go"},
      {"private action from a digit", ":5am!u@h PRIVMSG Mara :^AACTION waves^A"_cc, "PM <- ^C11"_cc + "5am" + "^C waves"_cc},
      {"channel action from a digit", ":5am!u@h PRIVMSG #chan :^AACTION waves^A"_cc,
       "^C4#chan^C0:^C11"_cc + "5am" + "^C waves"_cc},
      // Without a sender, a notice comes from the server the client is connected to.
      {"notice without a sender", "NOTICE Mara :hi", "^C13PRIVATE NOTICE from^C11 127.0.0.1^C0:^C15 hi"_cc},
  };
  irc::Connection.ServerAddress = "127.0.0.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appended_.clear();
    irc::HandleServerLine(c.line);
    EXPECT_EQ(appended_, Lines{c.shown});
    EXPECT_TRUE(driver_.sent.empty());  // none of these is answered
  }
  EXPECT_FALSE(dcc::DccOffer.Waiting);
}

// With no observer the client shows a channel line's lead without decoding it: the rows must
// be those of the line in its written form, for plain and odd channels and senders, and for
// ones far past the 512-character cut (a fuzzer found that one overflowing the cells).
TEST_F(MessagesTest, ChannelLinesShowAsTheirWrittenForm) {
  struct Case {
    std::string channel, sender, text;
    std::string senderCode = "^C11"_cc;  // a sender that begins with a digit has two digits
  };
  const Case cases[] = {
      {"#chan", "kim", "hello ^C4,1red^C and ^Bbold^B"_cc},
      {"#9lives", "5am", "digits first", "^C11"_cc},
      {"#^C4red"_cc, "k^Bim"_cc, "codes in the lead"},
      {"#" + std::string(40000, 'c'), "kim", "long channel"},
      {"#chan", std::string(600, 'k'), "long sender"},
      {"#chan", "kim", std::string(600, 't')},
  };
  screen::SetAppendObserver(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel.substr(0, 20) + " " + c.sender.substr(0, 20));
    auto rowsSince = [](int slot) { return (static_cast<int>(screen::Window.rows.RowsPushed()) - slot + screen::kScrollbackRows) % screen::kScrollbackRows; };
    int before = static_cast<int>(screen::Window.rows.RowsPushed());
    screen::AppendLine("^C0<^C4"_cc + c.channel + "^C0:"_cc + c.senderCode + c.sender + "^C0>^C "_cc + c.text);
    const int rows = rowsSince(before);
    std::vector<std::vector<platform::Cell>> want;
    for (int n = 250 - rows + 1; n <= 250; ++n) want.push_back(fake::CopyOfRow(screen::Window.Scrollback(n)));
    before = static_cast<int>(screen::Window.rows.RowsPushed());
    irc::HandleServerLine(":" + c.sender + "!u@h PRIVMSG " + c.channel + " :" + c.text);
    ASSERT_EQ(rowsSince(before), rows);
    for (int k = 0; k < rows; ++k) {
      ASSERT_TRUE(fake::CopyOfRow(screen::Window.Scrollback(250 - rows + 1 + k)) == want[static_cast<std::size_t>(k)]) << "row " << k + 1;
    }
  }
}

TEST_F(MessagesTest, ParseDccSendFieldsAndValuesThatDoNotFit) {
  // The members after wellFormed have defaults, so a malformed row gives just its text and false,
  // and a row for IPv4 can leave out the last two.
  struct Case {
    std::string text;
    bool wellFormed;
    std::string fileName = "";
    net::Octets address = {};
    uint16_t port = 0;
    uint64_t size = 0;
    std::string ipv6Address = "";
    bool passive = false;
  };
  // A field without digits reads as 0 and is not malformed, whereas a number out of range is. So
  // in "my file.txt 1 2 3" the name is "my", "file.txt" gives address 0, and the numbers move up:
  // port 1, size 2, with the 3 ignored. An empty size is taken as 0 as long as the blank after the
  // port is there; without that blank the offer is malformed.
  const Case cases[] = {
      {"^ADCC SEND report.txt 3232235777 5000 1234^A"_cc, true, "report.txt", {192, 168, 1, 1}, 5000, 1234},
      {"^ADCC SEND report.txt 3232235777 5000 1234"_cc, true, "report.txt", {192, 168, 1, 1}, 5000, 1234},
      {"^ADCC SEND f 4278190080 1 1^A"_cc, true, "f", {255, 0, 0, 0}, 1, 1},
      {"^ADCC SEND f 4294967295 65535 2147483647^A"_cc, true, "f", {255, 255, 255, 255}, 65535, 2147483647},
      {"^ADCC SEND f 16777215 1 5^A"_cc, true, "f", {0, 255, 255, 255}, 1, 5},
      {"^ADCC SEND f 2130706433 7000 ^A"_cc, true, "f", {127, 0, 0, 1}, 7000, 0},
      {"^ADCC SEND f x y z^A"_cc, true, "f", {0, 0, 0, 0}, 0, 0},
      {"^ADCC SEND f 1 2 3 trailing words^A"_cc, true, "f", {0, 0, 0, 1}, 2, 3},
      {"^ADCC SEND my file.txt 1 2 3^A"_cc, true, "my", {0, 0, 0, 0}, 1, 2},  // blanks cut the name
      // A name in double quotes is read whole, blanks and all, without its quotes.
      {"^ADCC SEND \"my notes.txt\" 2130706433 38137 15^A"_cc, true, "my notes.txt", {127, 0, 0, 1}, 38137, 15},
      {"^ADCC SEND \"R\x82SUM\x82  final copy.pdf\" 2130706433 5000 7^A"_cc, true, "R\x82SUM\x82  final copy.pdf",
       {127, 0, 0, 1}, 5000, 7},
      {"^ADCC SEND \"\" 1 2 3^A"_cc, true, "", {0, 0, 0, 1}, 2, 3},
      {"^ADCC SEND a\"b 1 2 3^A"_cc, true, "a\"b", {0, 0, 0, 1}, 2, 3},  // a quote inside a name is kept
      {"^ADCC SEND \"my notes.txt 2130706433 38137 15^A"_cc, false},  // no closing quote
      {"^ADCC SEND \"my\"notes 2130706433 38137 15^A"_cc, false},    // no blank after it
      {"^ADCC SEND \"my notes.txt\" 2130706433 38137^A"_cc, false},
      // Sizes: every one from 0 to 2^64 - 1; a minus sign or more is malformed.
      {"^ADCC SEND f 1 1 0^A"_cc, true, "f", {0, 0, 0, 1}, 1, 0},
      {"^ADCC SEND f 1 1 2147483648^A"_cc, true, "f", {0, 0, 0, 1}, 1, 2147483648u},
      {"^ADCC SEND f 1 1 3000000000^A"_cc, true, "f", {0, 0, 0, 1}, 1, 3000000000u},
      {"^ADCC SEND f 1 1 4294967295^A"_cc, true, "f", {0, 0, 0, 1}, 1, 4294967295u},
      {"^ADCC SEND f 1 1 18446744073709551615^A"_cc, true, "f", {0, 0, 0, 1}, 1, 18446744073709551615u},
      {"^ADCC SEND f 1 1 +12^A"_cc, true, "f", {0, 0, 0, 1}, 1, 12},
      {"^ADCC SEND f 1 1 18446744073709551616^A"_cc, false},
      {"^ADCC SEND f 1 1 99999999999999999999999^A"_cc, false},
      {"^ADCC SEND f 16777215 1 -5^A"_cc, false},
      {"^ADCC SEND f 1 1 -1^A"_cc, false},
      {"^ADCC SEND f 1 1 -0^A"_cc, false},
      {"^ADCC SEND f 1 1 -2147483648^A"_cc, false},
      // An IPv6 address is taken as the text it is; any other address with a ":" is malformed.
      {"^ADCC SEND f ::1 5000 10^A"_cc, true, "f", {0, 0, 0, 0}, 5000, 10, "::1"},
      {"^ADCC SEND f 2001:db8:0:0:0:ff00:42:8329 1 1^A"_cc, true, "f", {}, 1, 1, "2001:db8:0:0:0:ff00:42:8329"},
      {"^ADCC SEND f fe80::1 1 1^A"_cc, true, "f", {}, 1, 1, "fe80::1"},
      {"^ADCC SEND f ::ffff:127.0.0.1 1 1^A"_cc, true, "f", {}, 1, 1, "::ffff:127.0.0.1"},
      {"^ADCC SEND f 1:: 1 1^A"_cc, true, "f", {}, 1, 1, "1::"},
      {"^ADCC SEND f 2001:db8::1:2:3:4:5:6:7 1 1^A"_cc, false},  // nine groups
      {"^ADCC SEND f 2001:db8::1::2 1 1^A"_cc, false},           // two elisions
      {"^ADCC SEND f 1:2:3:4:5:6:7 1 1^A"_cc, false},            // seven groups, none elided
      {"^ADCC SEND f 12345::1 1 1^A"_cc, false},
      {"^ADCC SEND f :1 1 1^A"_cc, false},
      {"^ADCC SEND f 1: 1 1^A"_cc, false},
      {"^ADCC SEND f ::1:127.1 1 1^A"_cc, false},
      {"^ADCC SEND f fe80::1%eth0 1 1^A"_cc, false},
      {"^ADCC SEND f 2130706433:80 1 1^A"_cc, false},
      // Port 0 and a token after the size: a passive offer. Port 0 alone is not one.
      {"^ADCC SEND f 2130706433 0 1234 55^A"_cc, true, "f", {127, 0, 0, 1}, 0, 1234, "", true},
      {"^ADCC SEND \"a b\" 2130706433 0 0 7^A"_cc, true, "a b", {127, 0, 0, 1}, 0, 0, "", true},
      {"^ADCC SEND f 2130706433 0 1234^A"_cc, true, "f", {127, 0, 0, 1}, 0, 1234},
      {"^ADCC SEND f 2130706433 0 1234 ^A"_cc, true, "f", {127, 0, 0, 1}, 0, 1234},
      {"^ADCC SEND f 2130706433 5000 1234 55^A"_cc, true, "f", {127, 0, 0, 1}, 5000, 1234},
      {"^ADCC SEND f 2130706433 7000^A"_cc, false},   // nothing after the port's blank
      {"^ADCC SEND f 2130706433^A"_cc, false},
      {"^ADCC SEND f^A"_cc, false},
      {"^ADCC SEND^A"_cc, false},
      {"^ADCC SEND"_cc, false},
      {"^ADCC SEND f 4294967296 1 1^A"_cc, false},  // address past 32 bits
      {"^ADCC SEND f -1 1 1^A"_cc, false},
      {"^ADCC SEND f 1 65536 1^A"_cc, false},        // port past 16 bits
      {"^ADCC SEND f 1 -1 1^A"_cc, false},
      {"^ADCC SEND f 1 1 -2147483649^A"_cc, false},
      {"^ADCC SEND f 99999999999999999999999999 1 1^A"_cc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new request for each row, so that a field the parser leaves unset shows its default and
    // not the value of the row before.
    irc::DccSendRequest request;
    ASSERT_EQ(irc::ParseDccSend(c.text, request), c.wellFormed);
    // After a refusal nothing is checked about the request's fields, so callers should not count
    // on what they hold then.
    if (!c.wellFormed) continue;
    EXPECT_EQ(request.fileName, c.fileName);
    // For the IPv6 rows the four octets must stay zero; the address is found in ipv6Address alone,
    // and that text is empty for the IPv4 rows.
    EXPECT_EQ(request.address, c.address);
    EXPECT_EQ(request.port, c.port);
    EXPECT_EQ(request.size, c.size);
    EXPECT_EQ(request.ipv6Address, c.ipv6Address);
    EXPECT_EQ(request.passive, c.passive);
  }
}

// The file name is shown in capitals but stored as it was sent, so the two checks differ in case
// on purpose.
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
  // An offer by itself opens no connection; the handle stays at its "none" value while the offer
  // waits.
  EXPECT_EQ(offer.Handle, net::kNoConnection);
}

// The offers of today's clients: a quoted name is shown without its quotes, an IPv6 address
// as it was given, and sizes past 32 bits in all their digits.
TEST_F(MessagesTest, OffersOfTodaysClientsAreShownAndStored) {
  struct Case {
    std::string fields;  // after "DCC SEND "
    std::string from, details, storedName;
    uint64_t size;
  };
  // Capitals are made of the ASCII letters alone: the byte 0x82 in the second name comes out
  // unchanged between the raised ones. The sizes 2^32 - 1 and 2^64 - 1 would show as wrong or
  // negative numbers if they passed through a narrower or signed type on the way to the screen.
  const Case cases[] = {
      {"\"my notes.txt\" 2130706433 38137 15", "127.0.0.1", "MY NOTES.TXT^C (15 bytes)"_cc, "my notes.txt", 15},
      {"\"R\x82sum\x82 final.pdf\" 2130706433 38137 4294967295", "127.0.0.1",
       "R\x82SUM\x82 FINAL.PDF^C (4294967295 bytes)"_cc, "R\x82sum\x82 final.pdf", 4294967295u},
      {"big.iso ::1 5000 18446744073709551615", "::1", "BIG.ISO^C (18446744073709551615 bytes)"_cc, "big.iso",
       18446744073709551615u},
  };
  // The record is not reset between rows, so from the second row on each offer also replaces one
  // that still waits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    appended_.clear();
    irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND "_cc + c.fields + "^A"_cc);
    EXPECT_EQ(appended_, (Lines{
                             "- ^C0DCC SEND^C3 file transfer offered from ^C11kim^C ("_cc + c.from + ")",
                             "- ^C0DCC SEND^C3 details^C0:^C4 "_cc + c.details,
                             "- ^C3To accept the file, type the command ^C0/ACCEPT"_cc,
                         }));
    EXPECT_EQ(dcc::DccOffer.FileName, c.storedName);
    EXPECT_EQ(dcc::DccOffer.FileSize, c.size);
  }
}

TEST_F(MessagesTest, NewOfferReplacesAWaitingOne) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND a.txt 1 2 3^A"_cc);
  irc::HandleServerLine(":lee!l@h PRIVMSG Mara :^ADCC SEND b.txt 2130706433 4000 ^A"_cc);
  // An accepted offer shows three lines, so 0 to 2 belong to kim's and index 4 is the second line
  // of lee's. The size is 0 because nothing follows the port's blank.
  EXPECT_EQ(appended_[4], "- ^C0DCC SEND^C3 details^C0:^C4 B.TXT^C (0 bytes)"_cc);
  EXPECT_EQ(dcc::DccOffer.Sender, "lee");
  EXPECT_EQ(dcc::DccOffer.FileName, "b.txt");
  EXPECT_EQ(dcc::DccOffer.Port, 4000);
  EXPECT_EQ(dcc::DccOffer.FileSize, 0);
}

TEST_F(MessagesTest, OfferWhileATransferIsOpenIsShownButNotTaken) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND a.txt 1 2 3^A"_cc);
  // The fields are set directly to give the state of a running transfer without a real connection.
  // The handle is what blocks the next offer: a waiting offer is replaced, as the test above
  // shows, and a record with neither is free.
  dcc::DccOffer.Waiting = false;  // as after acceptance
  dcc::DccOffer.Handle = 5;
  appended_.clear();
  irc::HandleServerLine(":lee!l@h PRIVMSG Mara :^ADCC SEND b.txt 2130706433 4000 10^A"_cc);
  EXPECT_EQ(appended_, (Lines{
                           "- ^C0DCC SEND^C3 file transfer offered from ^C11lee^C (127.0.0.1)"_cc,
                           "- ^C0DCC SEND^C3 details^C0:^C4 B.TXT^C (10 bytes)"_cc,
                           "- ^C4ERROR!^C3 Unable to accept DCC offer, because a transfer is already open."_cc,
                       }));
  // The refused offer must not touch one field of the record, since the running transfer still
  // uses it.
  EXPECT_EQ(dcc::DccOffer.Sender, "kim");
  EXPECT_EQ(dcc::DccOffer.FileName, "a.txt");
  EXPECT_FALSE(dcc::DccOffer.Waiting);
  EXPECT_EQ(dcc::DccOffer.Handle, 5);
}

// The rows stand for a missing port, a port above 65535, a size of 2^64, a negative size and a
// quote left open. No reset is needed between them, because a malformed offer leaves the record as
// the fixture's reset made it; the checks would also catch a name stored before a later field
// failed.
TEST_F(MessagesTest, MalformedOfferIsReportedAndChangesNothing) {
  for (const std::string& text : {"^ADCC SEND a.txt 2130706433^A"_cc, "^ADCC SEND a.txt 1 70000 1^A"_cc,
                                 "^ADCC SEND a.txt 1 2 18446744073709551616^A"_cc, "^ADCC SEND a.txt 1 2 -1^A"_cc,
                                 "^ADCC SEND \"a b.txt 1 2 3^A"_cc}) {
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
  // Overlong texts do not make an offer malformed: the first 128 characters are kept and the rest
  // is dropped, for the name and the sender alike.
  EXPECT_EQ(dcc::DccOffer.FileName, longName.substr(0, 128));
  EXPECT_EQ(dcc::DccOffer.Sender, std::string(128, 's'));
}

// An open transfer's handle is closed by the reset, so that no connection outlives it.
TEST_F(MessagesTest, DccResetClearsTheRecordAndClosesAnOpenHandle) {
  // Stores the offer directly, past the parser, with a nonzero value in each field so that the
  // checks below can see every one of them cleared.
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
  // The list must hold exactly one entry: the reset in SetUp found no open handle and closed
  // nothing, and this one closes handle 3 once.
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{3});
}


// ---- CTCP ----------------------------------------------------------------------------------

const std::string kVersionAnswer = "NOTICE kim :\x01VERSION Halvane v1.1 (Linux)\x01\r\n";

// The nickname comes with its colour code in front, because a nickname that begins with a digit
// needs the six-digit form of the code.
std::string AskedFor(const std::string& nickCode, const std::string& request) {
  return "- " + nickCode + "^C3 asked for your^C0 "_cc + request + "^C3."_cc;
}

// The code ^C11 is joined straight to the nickname, so this helper suits names that do not begin
// with a digit. The request and the text may, since other characters stand between them and the
// codes before them.
std::string ReplyFrom(const std::string& nick, const std::string& request, const std::string& text) {
  return "- ^C11"_cc + nick + "^C3's "_cc + request + " reply^C0: "_cc + text;
}

TEST_F(MessagesTest, CtcpRequestsToTheUserAreShownAndAnswered) {
  struct Case {
    std::string text;  // what kim sends to Mara
    std::string shown;
    std::string answer;  // "" when none
  };
  const std::string kim = "^C11kim"_cc;
  const Case cases[] = {
      {"^AVERSION^A"_cc, AskedFor(kim, "VERSION"), kVersionAnswer},
      {"^Aversion^A"_cc, AskedFor(kim, "VERSION"), kVersionAnswer},
      {"^APING 1700000000123^A"_cc, AskedFor(kim, "PING"), "NOTICE kim :\x01PING 1700000000123\x01\r\n"},
      {"^APING^A"_cc, AskedFor(kim, "PING"), "NOTICE kim :\x01PING\x01\r\n"},
      // The peer's argument goes back without the bytes that would end the line or the request.
      {std::string("\x01PING a\0b\x01" "c\x01", 12), AskedFor(kim, "PING"), "NOTICE kim :\x01PING abc\x01\r\n"},
      // Nor any other byte below 20h: a peer's ESC and BEL are not echoed back.
      {"\x01PING 1\x1b[2J\x07\x1f" "2\x7f\x01", AskedFor(kim, "PING"), "NOTICE kim :\x01PING 1[2J2\x7f\x01\r\n"},
      {"^ATIME^A"_cc, AskedFor(kim, "TIME"), "NOTICE kim :\x01TIME 09:05:07 on 03-04-2026\x01\r\n"},
      {"^ACLIENTINFO"_cc, AskedFor(kim, "CLIENTINFO"),
       "NOTICE kim :\x01" "CLIENTINFO ACTION CLIENTINFO DCC PING TIME VERSION\x01\r\n"},
      {"^AFINGER^A"_cc, AskedFor(kim, "FINGER"), ""},
      {"^AUSERINFO please^A"_cc, AskedFor(kim, "USERINFO"), ""},
  };
  Connect();
  fake_.clock = {9, 5, 7, 3, 4, 2026};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    appended_.clear();
    driver_.sent.clear();
    fake_.monotonicMs += irc::kCtcpAnswerGapMs;
    irc::HandleServerLine(":kim!k@h PRIVMSG Mara :" + c.text);
    EXPECT_EQ(appended_, Lines{c.shown});
    EXPECT_EQ(driver_.SentBytes(), c.answer);
  }
}

TEST_F(MessagesTest, CtcpRequestNamesTheSenderAsAnyValueIsShown) {
  Connect();
  irc::HandleServerLine(":5am!u@h PRIVMSG Mara :^AVERSION^A"_cc);
  EXPECT_EQ(appended_, Lines{AskedFor("^C11"_cc + "5am", "VERSION")});
  EXPECT_EQ(driver_.SentBytes(), "NOTICE 5am :\x01VERSION Halvane v1.1 (Linux)\x01\r\n");
}

TEST_F(MessagesTest, PingAnswerIsCutToOneRelayedLine) {
  Connect();
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^APING "_cc + std::string(700, 'x') + "^A"_cc);
  const std::string wire = driver_.SentBytes();
  EXPECT_TRUE(wire.starts_with("NOTICE kim :\x01PING xxx"));
  // The closing ^A and the line end survive, so the cut is made in the argument before these are
  // added, not in the finished line.
  EXPECT_TRUE(wire.ends_with("x\x01\r\n"));
  // With what the server puts before it when it relays the notice, it still fits in 512.
  EXPECT_LE(wire.size() + irc::RelayPrefixRoom(), 512u);
  // The lower bound guards against cutting too much: answer and prefix together must come to
  // between 501 and 512 bytes.
  EXPECT_GT(wire.size() + irc::RelayPrefixRoom(), 500u);
}

TEST_F(MessagesTest, AtMostOneAnswerEachTwoSeconds) {
  Connect();
  // Ten requests arrive in the same millisecond, so the first is answered and the gap counts from
  // 10000.
  fake_.monotonicMs = 10000;
  for (int n = 0; n < 10; ++n) irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^AVERSION^A"_cc);
  EXPECT_EQ(appended_, Lines(10, AskedFor("^C11kim"_cc, "VERSION")));  // all shown
  EXPECT_EQ(driver_.SentBytes(), kVersionAnswer);                       // one answered
  struct Step {
    int64_t atMs;
    std::string text;
    bool answered;
  };
  // At 11999 only 1999 ms have passed, at 12000 the full 2000, so the limit itself is enough. The
  // refused request at 11999 did not restart the wait. The next turn is due at 14000, and 15999 is
  // again one millisecond short. These requests come from lee and the first ten from kim: the gap
  // is shared by all senders, not kept for each.
  const Step steps[] = {
      {11999, "^APING 1^A"_cc, false},
      {12000, "^APING 2^A"_cc, true},
      // A request that gets no answer takes no turn.
      {14000, "^AFINGER^A"_cc, false},
      {14000, "^AVERSION^A"_cc, true},
      {15999, "^ATIME^A"_cc, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    driver_.sent.clear();
    fake_.monotonicMs = step.atMs;
    irc::HandleServerLine(":lee!l@h PRIVMSG Mara :" + step.text);
    EXPECT_EQ(!driver_.sent.empty(), step.answered);
  }
}

TEST_F(MessagesTest, CtcpRepliesAreShown) {
  struct Case {
    std::string line;
    std::string shown;
  };
  // A reply without its closing ^A and without text is still a reply, shown with nothing after the
  // colon. The word is matched in any case and shown in capitals.
  const Case cases[] = {
      {":kim!k@h NOTICE Mara :^AVERSION Foo 2.0 (Plan 9)^A"_cc, ReplyFrom("kim", "VERSION", "Foo 2.0 (Plan 9)")},
      {":kim!k@h NOTICE mara :^Atime 10:00^A"_cc, ReplyFrom("kim", "TIME", "10:00")},
      {":kim!k@h NOTICE Mara :^AVERSION"_cc, ReplyFrom("kim", "VERSION", "")},
      // The peer's text goes the way of any message text, codes and all.
      {":kim!k@h NOTICE Mara :^AVERSION ^C4red^Bbold^A"_cc, ReplyFrom("kim", "VERSION", "^C4red^Bbold"_cc)},
      // A PING reply that answers no request of the user's is plain text.
      {":kim!k@h NOTICE Mara :^APING 999^A"_cc, ReplyFrom("kim", "PING", "999")},
      // To a channel it is a notice as any other.
      {":kim!k@h NOTICE #chan :^AVERSION x^A"_cc, "^C13NOTICE from^C11 kim^C13 to^C4 #chan^C0:^C15 ^AVERSION x^A"_cc},
  };
  // With a connection open, an answer sent by mistake would be recorded by the driver; this gives
  // the last check its meaning.
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    appended_.clear();
    irc::HandleServerLine(c.line);
    EXPECT_EQ(appended_, Lines{c.shown});
  }
  EXPECT_TRUE(driver_.sent.empty());  // a reply is never answered
}

TEST_F(MessagesTest, PingReplyToTheUsersRequestShowsTheSecondsItTook) {
  struct Case {
    int64_t elapsedMs;
    std::string seconds;
  };
  const Case cases[] = {{1234, "1.234"}, {50, "0.050"}, {0, "0.000"}, {12000, "12.000"}};
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The clock's value is what a PING carries as its token, so a large step gives each row a
    // token of its own.
    fake_.monotonicMs += 100000;
    const std::string token = std::to_string(fake_.monotonicMs);
    irc::InterpretCommand("/CTCP kim ping");
    // The reply's time less the request's is shown as seconds with three padded decimals: 50 ms
    // becomes 0.050.
    fake_.monotonicMs += c.elapsedMs;
    // Drops the line that reports the request, leaving the reply's line alone.
    appended_.clear();
    // The server's case mapping compares the nickname that replies.
    irc::HandleServerLine(":KIM!k@h NOTICE Mara :^APING "_cc + token + "^A"_cc);
    EXPECT_EQ(appended_, Lines{"- ^C11KIM^C3's PING reply^C0: "_cc + c.seconds + " seconds"});
    // The request is answered now: the same reply again is plain text.
    appended_.clear();
    irc::HandleServerLine(":kim!k@h NOTICE Mara :^APING "_cc + token + "^A"_cc);
    EXPECT_EQ(appended_, Lines{ReplyFrom("kim", "PING", token)});
  }
}

TEST_F(MessagesTest, OnlyTheRequestsOwnReplierAndTheNewestRequestsCount) {
  Connect();
  // The clock is set to n before each command, so the tokens are 1 to 9 and the ninth request
  // pushes out token 1.
  for (int n = 1; n <= 9; ++n) {  // eight are kept: the first is forgotten
    fake_.monotonicMs = n;
    irc::InterpretCommand("/CTCP kim PING");
  }
  // At 2009 the reply to token 9 took 2009 - 9 = 2000 ms and the one to token 2 took 2007 ms.
  // Lee's reply with token 9 comes first and must not use up the request made to kim, or kim's own
  // would then show as plain text.
  fake_.monotonicMs = 2009;
  appended_.clear();
  for (const char* line : {":lee!l@h NOTICE Mara :\x01PING 9\x01",   // not the one asked
                           ":kim!k@h NOTICE Mara :\x01PING 1\x01",   // forgotten
                           ":kim!k@h NOTICE Mara :\x01PING 9 \x01",  // not the token
                           ":kim!k@h NOTICE Mara :\x01PING 9\x01", ":kim!k@h NOTICE Mara :\x01PING 2\x01"}) {
    irc::HandleServerLine(line);
  }
  // Every member of a channel may reply to a request made to it.
  fake_.monotonicMs = 3009;
  // Unlike a request to one nickname, this one is not used up by its first reply: lee and kim both
  // get 1.000 seconds from token 3009. The list is not cleared here, so the line reporting the
  // request stands among the expected ones.
  irc::InterpretCommand("/CTCP #chan PING");
  fake_.monotonicMs = 4009;
  irc::HandleServerLine(":lee!l@h NOTICE Mara :\x01PING 3009\x01");
  irc::HandleServerLine(":kim!k@h NOTICE Mara :\x01PING 3009\x01");
  EXPECT_EQ(appended_, (Lines{
                           ReplyFrom("lee", "PING", "9"),
                           ReplyFrom("kim", "PING", "1"),
                           ReplyFrom("kim", "PING", "9 "),
                           "- ^C11kim^C3's PING reply^C0: 2.000 seconds"_cc,
                           "- ^C11kim^C3's PING reply^C0: 2.007 seconds"_cc,
                           "- ^C3Asked^C11 #chan^C3 for^C0 PING"_cc,
                           "- ^C11lee^C3's PING reply^C0: 1.000 seconds"_cc,
                           "- ^C11kim^C3's PING reply^C0: 1.000 seconds"_cc,
                       }));
}

// ---- Lines that name the user ----------------------------------------------------------------

std::string ChannelLine(const std::string& senderCode, const std::string& text) {
  // The sender is fixed, so two expected lines with the same text differ just in the colour before
  // kim: ^C8 when the user is named, ^C11 when not.
  return "^C0<^C4#chan^C0:"_cc + senderCode + "kim^C0>^C "_cc + text;
}

TEST_F(MessagesTest, ChannelLineThatNamesTheUserAsAWordShowsItsSenderInYellow) {
  struct Case {
    std::string text;
    bool names;
  };
  const Case cases[] = {
      {"mara: hi", true},
      {"hi MARA", true},
      {"hey mArA!", true},
      {"(Mara)", true},
      {"Mara, Mara, Mara", true},
      {"well,mara.", true},
      {"mara~", true},                 // ~ is no nickname character
      {"^C4mara^C and ^Bmara^B"_cc, true},  // neither are the codes, nor a colour's number
      {"^C04,01Mara"_cc, true},
      {"^C12mara"_cc, true},        // a colour's number is two digits, then a comma and two:
      {"^C12,34mara"_cc, true},
      {"^C1,2mara"_cc, true},
      {"^C,mara"_cc, true},         // a comma without a digit after it shows, and ends a word
      {"^C123mara"_cc, false},      // the third digit shows, and is part of the word
      {"^C04,0112mara"_cc, false},
      {"^C,5mara"_cc, false},       // no background without a foreground: ",5" shows
      {"Marathon", false},
      {"amara", false},
      {"mara_", false},
      {"mara2", false},
      {"x-mara", false},
      {"[mara]", false},  // brackets can be part of a nickname
      {"m a r a", false},
      {"", false},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    appended_.clear();
    const int bells = fake_.bells;
    irc::HandleServerLine(":kim!k@h PRIVMSG #chan :" + c.text);
    EXPECT_EQ(appended_, Lines{ChannelLine(c.names ? "^C8"_cc : "^C11"_cc, c.text)});
    EXPECT_EQ(fake_.bells - bells, c.names ? 1 : 0);
  }
}

TEST_F(MessagesTest, NamingFollowsTheServersCaseMapping) {
  struct Case {
    std::string support;  // 005 tokens; empty: none
    std::string text;
    bool names;
    std::string nickname = "Ma[ra\\";
  };
  const Case cases[] = {
      {"", "ma{ra|", true},  // rfc1459 before any 005
      {"", "MA[RA\\", true},
      {"CASEMAPPING=ascii", "ma{ra|", false},
      {"CASEMAPPING=ascii", "mA[rA\\", true},
      {"CASEMAPPING=strict-rfc1459", "MA{RA|", true},
      // The first byte's other form is found too: in rfc1459 ~ is the upper case of ^.
      {"", "hi ~BOB", true, "^bob"},
      {"", "{ara!", true, "[ara"},
      {"CASEMAPPING=strict-rfc1459", "hi ~BOB", false, "^bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.support + " " + c.text);
    // Goes back to the mapping used before any 005. Otherwise the strict mapping of one row would
    // still hold in the next, which expects ~ to match ^.
    irc::ForgetServerNames();
    settings::Config.Nickname = c.nickname;
    if (!c.support.empty()) irc::HandleServerLine(":irc.test 005 " + c.nickname + " " + c.support + " :are supported");
    // Clears after the 005 line, so that anything it shows does not count with the message.
    appended_.clear();
    irc::HandleServerLine(":kim!k@h PRIVMSG #chan :" + c.text);
    EXPECT_EQ(appended_, Lines{ChannelLine(c.names ? "^C8"_cc : "^C11"_cc, c.text)});
  }
}

TEST_F(MessagesTest, NoticesActionsAndPrivateMessagesThatNameTheUser) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"channel action", ":kim!k@h PRIVMSG #chan :^AACTION pokes Mara^A"_cc, "^C4#chan^C0:^C8kim^C pokes Mara"_cc},
      {"channel notice", ":kim!k@h NOTICE #chan :mara?", "^C13NOTICE from^C8 kim^C13 to^C4 #chan^C0:^C15 mara?"_cc},
      // A private line keeps its look.
      {"private message", ":kim!k@h PRIVMSG Mara :hi mara", "PM <- ^C0<^C11kim^C0>^C hi mara"_cc},
      {"private action", ":kim!k@h PRIVMSG Mara :^AACTION hugs Mara^A"_cc, "PM <- ^C11kim^C hugs Mara"_cc},
      {"private notice", ":kim!k@h NOTICE Mara :Mara!", "^C13PRIVATE NOTICE from^C11 kim^C0:^C15 Mara!"_cc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appended_.clear();
    const int bells = fake_.bells;
    irc::HandleServerLine(c.line);
    EXPECT_EQ(appended_, Lines{c.shown});
    EXPECT_EQ(fake_.bells - bells, 1);
  }
  // The user's own line, as a server that echoes it sends it back, names no one; one the
  // client did not send is shown as an own line, its colour numbers in two digits.
  irc::HandleServerLine(":mara!m@h PRIVMSG #chan :I am Mara");
  EXPECT_EQ(appended_.back(), "^C0<^C04#chan^C0:^C11mara^C0>^C I am Mara"_cc);
  EXPECT_EQ(fake_.bells, 5);
}

// One beep for each line that names the user, scrolled back or not (AppendLine already beeps
// for every line while the view is scrolled back), none with beeps off; the sender's cells
// turn yellow and the rest of the row stays as it was.
TEST_F(MessagesTest, NamingLineBeepsOnceAndItsSenderCellsAreYellow) {
  struct Case {
    int viewTop;
    bool beeps;
    std::string text;
    int bells;
  };
  const Case cases[] = {
      {screen::kNewestViewTop, true, "hi Mara", 1}, {screen::kNewestViewTop, true, "hi all", 0},
      {200, true, "hi Mara", 1},                    {200, true, "hi all", 1},
      {screen::kNewestViewTop, false, "hi Mara", 0}, {200, false, "hi Mara", 0},
  };
  screen::SetAppendObserver(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.viewTop) + (c.beeps ? " beeps " : " silent ") + c.text);
    screen::Window.ViewTop = c.viewTop;
    settings::Config.Options[settings::kBeeps] = c.beeps ? 1 : 0;
    settings::HandOptionsToScreen();
    const int bells = fake_.bells;
    irc::HandleServerLine(":kim!k@h PRIVMSG #chan :" + c.text);
    EXPECT_EQ(fake_.bells - bells, c.bells);
    const auto row = screen::Window.Scrollback(screen::kScrollbackRows);
    const std::string shown = "<#chan:kim> " + c.text;
    const bool names = c.text.ends_with("Mara");
    for (std::size_t k = 0; k < shown.size(); ++k) {
      SCOPED_TRACE("cell " + std::to_string(k + 1));
      const uint8_t attr = k == 0 || k == 6 || k == 10 ? 15 : k < 6 ? 12 : k < 10 ? (names ? 14 : 11) : 7;
      EXPECT_EQ(row[k].ch, platform::GlyphCode(static_cast<uint8_t>(shown[k])));
      EXPECT_EQ(row[k].attr, attr);
    }
  }
}

}  // namespace
