// Sending a file against the scripted driver: the offer, the pieces, the receiver's
// acknowledgements (past 4 GiB too), a resume it asks for, the ends and the time-outs.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dcc/dcc.hpp"
#include "dcc_fixture.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

// 2^32, the point where a 32-bit acknowledgement starts again from zero. The 64-bit type is needed
// before the shift, since shifting a 32-bit value by 32 is undefined.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// Each expected total is the largest number not above `sent` whose low 32 bits equal `ack`. With 3
// * 4 GiB + 7 sent and an ack of 7, both 2 * 4 GiB + 7 and 3 * 4 GiB + 7 would fit, and the larger
// one is expected. There is no total when even the smallest candidate exceeds `sent`, or when the
// candidate lies below `acked`.
TEST(AckedTotalTest, CountsPastFourGibFromThe32BitAcknowledgement) {
  struct Case {
    uint64_t sent;
    uint64_t acked;
    uint32_t ack;
    std::optional<uint64_t> total;
  };
  const Case cases[] = {
      {1024, 0, 1024, 1024},
      {70000, 1024, 70000, 70000},
      {k4GiB + 100, 0, 50, k4GiB + 50},          // the receiver has passed 4 GiB
      {k4GiB + 100, 0, 0xFFFFFFF0u, k4GiB - 16},  // not yet
      {k4GiB, k4GiB - 1, 0, k4GiB},               // exactly 4 GiB
      {3 * k4GiB + 7, 2 * k4GiB, 7, 3 * k4GiB + 7},
      {100, 0, 200, std::nullopt},                // more than was sent
      {k4GiB + 100, k4GiB + 60, 50, std::nullopt},  // behind what was acknowledged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + " " + std::to_string(c.ack));
    EXPECT_EQ(dcc::AckedTotal(c.sent, c.acked, c.ack), c.total);
  }
}

class DccSendTest : public fake::DccTest {
 protected:
  // The base fixture has to be set up first, because the rest works on its state. An offer needs a
  // server connection to travel over, and `listenPort` is the port the scripted driver reports for
  // a listener, which is why 40123 appears in the offers below.
  void SetUp() override {
    DccTest::SetUp();
    UseNetworks("");
    Connect();
    driver_.listenPort = 40123;
  }
  // Goes through the command interpreter, so parsing is tested as well. The path is passed without
  // quotes even when it holds a blank: everything after the nickname is the path.
  void Send(const std::string& nick, const std::string& path) {
    irc::InterpretCommand("/DCC SEND " + nick + " " + path);
  }
  // The receiver connects and every send is forgotten.
  void ReceiverConnects() {
    // The offer itself was sent through the same driver, so clearing `sent` leaves only file data
    // for later calls of `SentBytes`.
    driver_.state = net::ConnState::Established;
    driver_.sent.clear();
  }
};

TEST_F(DccSendTest, OffersSendsAndEndsOnTheLastAcknowledgement) {
  const std::string data(3000, 'd');
  Write("my notes.txt", data);
  Send("kim", "my notes.txt");
  EXPECT_EQ(appended_, Lines{"- ^C3Offering^C4 my notes.txt^C3 (3000 bytes) to^C11 kim^C3."_cc});
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and D
  // and C are hex digits. 3221225991 is 192 * 2^24 + 2 * 2^8 + 7, the four octets of the address
  // read as one number. The name is quoted only because it contains a blank.
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC SEND \"my notes.txt\" 3221225991 40123 3000\x01\r\n");
  // With no dcc_ports set, the range is 0 to 0, which leaves the choice of port to the driver.
  EXPECT_EQ(driver_.listens, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}}));
  driver_.sent.clear();
  dcc::StepOpenTransfer();  // listening: nothing goes out
  EXPECT_EQ(driver_.SentBytes(), "");

  ReceiverConnects();
  dcc::StepOpenTransfer();
  EXPECT_EQ(driver_.SentBytes(), data) << "as much as the queue has room for";
  screen::DrawStatusLine();
  // Progress counts what the receiver has acknowledged, not what was sent: all 3000 bytes are out,
  // yet the line still says 0.
  EXPECT_NE(fake::RowText(24).find("DCC send: my notes.txt [0 / 3000]"), std::string::npos) << fake::RowText(24);
  // One whole acknowledgement and half of the next arrive together. The two odd bytes must be kept
  // until the next step; dropping them would shift every later group of four and give wrong
  // totals.
  driver_.reads.push_back(dcc::AckBytes(1024) + dcc::AckBytes(2048).substr(0, 2));
  dcc::StepOpenTransfer();
  EXPECT_EQ(dcc::DccSending.Acked, 1024u);
  // The second half completes 2048, and 3000 follows in the same read. That equals the file size,
  // so this step ends the transfer while the connection is still Established.
  driver_.reads.push_back(dcc::AckBytes(2048).substr(2) + dcc::AckBytes(3000));
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 3000^C3 bytes sent to^C11 kim"_cc);
  EXPECT_EQ(dcc::DccSending.Handle, net::kNoConnection);
  EXPECT_FALSE(dcc::TransferOpen());
}

// No acknowledgement ever arrives here. All 10 bytes had been sent when the receiver closed, and
// that counts as success.
TEST_F(DccSendTest, ReceiverClosingAfterAllBytesEndsItToo) {
  Write("f.bin", "0123456789");
  Send("kim", "f.bin");
  ReceiverConnects();
  dcc::StepOpenTransfer();
  driver_.state = net::ConnState::CloseWait;
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 10^C3 bytes sent to^C11 kim"_cc);
}

TEST_F(DccSendTest, ReceiverClosingEarlyIsReported) {
  Write("f.bin", std::string(100000, 'x'));
  Send("kim", "f.bin");
  ReceiverConnects();
  dcc::StepOpenTransfer();
  // The acknowledgement and the close are both there before the step, so the step must read what
  // is waiting before it reports the end. Otherwise the line would say 0 instead of 4096.
  driver_.reads.push_back(dcc::AckBytes(4096));
  driver_.state = net::ConnState::CloseWait;
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3^C11 kim^C3 closed the transfer of^C4 f.bin^C3 at^C0 4096^C3 of 100000 bytes."_cc);
}

// The file is checked before a listener is opened, so a refused path leaves nothing to close. A
// directory gets a reason of its own, while a missing file gets the system's error text. A missing
// argument or an unknown subcommand shows the usage line.
TEST_F(DccSendTest, OnlyARegularFileIsOffered) {
  std::filesystem::create_directory("folder");
  Send("kim", "folder");
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to send^C4 folder^C3: it is not a regular file"_cc);
  Send("kim", "missing.txt");
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to send^C4 missing.txt^C3: No such file or directory"_cc);
  EXPECT_TRUE(driver_.listens.empty());
  irc::InterpretCommand("/DCC SEND kim");
  EXPECT_EQ(appended_.back(), "- Usage: ^C0/DCC SEND^C nickname file"_cc);
  irc::InterpretCommand("/DCC GET kim x");
  EXPECT_EQ(appended_.back(), "- Usage: ^C0/DCC SEND^C nickname file"_cc);
}

// The name offered is the last path component, made safe as a received name is.
TEST_F(DccSendTest, OfferNamesTheLastPathComponent) {
  std::filesystem::create_directory("sub");
  Write("sub/.hidden", "x");
  Send("kim", "sub/.hidden");
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC SEND _.hidden 3221225991 40123 1\x01\r\n");
}

TEST_F(DccSendTest, OneTransferAtATime) {
  Write("f.bin", "x");
  Send("kim", "f.bin");
  Send("kim", "f.bin");
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 A transfer is open; /STOP it first."_cc);
  // An offer that comes in meanwhile waits.
  irc::HandleServerLine(":bob!b@h PRIVMSG Mara :^ADCC SEND g.bin 2130706433 5000 10^A"_cc);
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to accept DCC offer, because a transfer is already open."_cc);
  irc::InterpretCommand("/STOP");
  EXPECT_EQ(appended_.back(), "- ^C3You have aborted the DCC transfer of^C4 f.bin"_cc);
  EXPECT_FALSE(dcc::TransferOpen());
}

// A resume request is matched by nickname and port, not by file name: "any name" is accepted, and
// the answer carries the name of the offer. A wrong nickname or port is ignored without an answer.
// Position 11 lies past the 10 bytes of the file and is refused with a line, but the offer stands,
// so the request for 4 still succeeds.
TEST_F(DccSendTest, ResumeAskedByTheReceiverIsAcceptedAndSentFromThere) {
  Write("f.bin", "0123456789");
  Send("kim", "f.bin");
  driver_.sent.clear();
  irc::HandleServerLine(":bob!b@h PRIVMSG Mara :^ADCC RESUME f.bin 40123 4^A"_cc);
  EXPECT_EQ(driver_.SentBytes(), "") << "another nickname";
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC RESUME f.bin 40124 4^A"_cc);
  EXPECT_EQ(driver_.SentBytes(), "") << "another port";
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC RESUME f.bin 40123 11^A"_cc);
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3^C11 kim^C3 asked to resume at a position that was not offered."_cc);
  EXPECT_EQ(driver_.SentBytes(), "");
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC RESUME \"any name\" 40123 4^A"_cc);
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC ACCEPT f.bin 40123 4\x01\r\n");
  EXPECT_EQ(appended_.back(), "- ^C3Resuming^C4 f.bin^C3 for^C11 kim^C3 at^C0 4^C3 bytes."_cc);
  ReceiverConnects();
  dcc::StepOpenTransfer();
  EXPECT_EQ(driver_.SentBytes(), "456789");
  // Acknowledgements count from the start of the file, not from the resume position: 10 ends the
  // send although only 6 bytes went out.
  driver_.reads.push_back(dcc::AckBytes(10));
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 10^C3 bytes sent to^C11 kim"_cc);
}

// Past 4 GiB the 32-bit acknowledgements wrap; the send still ends on the true last one.
TEST_F(DccSendTest, AcknowledgementsPastFourGibEndTheSend) {
  Write("huge.bin", "");
  // The file gets its length without its data being written. Resuming at 4294967290, which is 4
  // GiB - 6, leaves only 16 bytes to send across the boundary.
  ASSERT_EQ(truncate("huge.bin", static_cast<off_t>(k4GiB + 10)), 0) << "a sparse file";
  Send("kim", "huge.bin");
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC RESUME huge.bin 40123 4294967290^A"_cc);
  ReceiverConnects();
  dcc::StepOpenTransfer();
  EXPECT_EQ(dcc::DccSending.Sent, k4GiB + 10);
  // 0xFFFFFFFF is read as 4 GiB - 1, since adding another 4 GiB would exceed what was sent. The 10
  // that follows is then 4 GiB + 10, the full size; taken literally it would lie behind the total
  // already acknowledged.
  driver_.reads.push_back(dcc::AckBytes(0xFFFFFFFFu));
  dcc::StepOpenTransfer();
  EXPECT_EQ(dcc::DccSending.Acked, k4GiB - 1);
  driver_.reads.push_back(dcc::AckBytes(10));
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 4294967306^C3 bytes sent to^C11 kim"_cc);
}

TEST_F(DccSendTest, NoConnectionWithin120SecondsWithdrawsTheOffer) {
  Write("f.bin", "x");
  fake_.monotonicMs = 1000;
  Send("kim", "f.bin");
  // One millisecond before the limit nothing may happen; the next millisecond makes the time-out
  // due.
  fake_.monotonicMs = 1000 + dcc::kStallLimitMs - 1;
  platform::RunDueTimers(platform::LoopKind::Main);
  dcc::StepOpenTransfer();
  EXPECT_TRUE(dcc::TransferOpen());
  fake_.monotonicMs += 1;
  // The time-out is run under the Dialog loop kind here and under Main in the next test, so it has
  // to work in both.
  platform::RunDueTimers(platform::LoopKind::Dialog);
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(),
            "- ^C4ERROR!^C3 No connection from^C11 kim^C3 within 120 seconds; the offer of^C4 f.bin^C3 is withdrawn."_cc);
  EXPECT_FALSE(dcc::TransferOpen());
  EXPECT_EQ(driver_.closed.back(), 2) << "the listener";
}

TEST_F(DccSendTest, AcknowledgementsThatStopMovingEndTheSendAfter120Seconds) {
  Write("f.bin", std::string(5000, 'x'));
  fake_.monotonicMs = 1000;
  Send("kim", "f.bin");
  fake_.monotonicMs = 2000;
  ReceiverConnects();
  dcc::StepOpenTransfer();
  fake_.monotonicMs = 62000;
  driver_.reads.push_back(dcc::AckBytes(1024));
  dcc::StepOpenTransfer();  // moved: the time-out is put off to 182000
  // 122000 is 2000 + 120000, where the transfer would end if the limit still counted from the
  // connection. The progress at 62000 moved it to 182000. Had the repeated 1024 counted as
  // progress, the limit would move again to 242000 and the check at 182000 would fail.
  fake_.monotonicMs = 122000;
  platform::RunDueTimers(platform::LoopKind::Main);
  driver_.reads.push_back(dcc::AckBytes(1024));  // the same total again moves nothing
  dcc::StepOpenTransfer();
  EXPECT_TRUE(dcc::TransferOpen());
  fake_.monotonicMs = 182000;
  platform::RunDueTimers(platform::LoopKind::Main);
  dcc::StepOpenTransfer();
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 The transfer of^C4 f.bin^C3 stalled for 120 seconds."_cc);
  EXPECT_FALSE(dcc::TransferOpen());
}

// Through a proxy only dcc_address is given, after the user agreed; without it, an error.
TEST_F(DccSendTest, ThroughAProxyOnlyDccAddressIsGiven) {
  Write("f.bin", "x");
  UseNetworks("[*]\nproxy = socks5://127.0.0.1:9050\n");
  // `SetUp` connected without a proxy, so the test connects again under the new settings.
  Connect();
  Send("kim", "f.bin");
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Set dcc_address in NETWORKS.INI to offer files through a proxy."_cc);
  EXPECT_TRUE(driver_.listens.empty());
}

TEST_F(DccSendTest, DccAddressIsGivenInPlaceOfTheLocalOne) {
  Write("f.bin", "x");
  // No second `Connect` follows, so both settings must apply to a connection that is already open.
  // An IPv6 address is given as text, not as a decimal number. The offered port is still 40123,
  // because the scripted driver reports `listenPort` whatever range was asked for.
  UseNetworks("[*]\ndcc_address = 2001:db8::5\ndcc_ports = 50000-50010\n");
  Send("kim", "f.bin");
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC SEND f.bin 2001:db8::5 40123 1\x01\r\n");
  EXPECT_EQ(driver_.listens, (std::vector<std::pair<uint16_t, uint16_t>>{{50000, 50010}}));
}

}  // namespace

namespace {

// Through a proxy with dcc_address set, the "DCC" box asks first: N cancels, Y offers with
// dcc_address and never the connection's own address.
TEST_F(DccSendTest, ThroughAProxyTheUserIsAskedBeforeTheAddressIsShown) {
  Write("f.bin", "x");
  UseNetworks("[*]\nproxy = socks5://127.0.0.1:9050\ndcc_address = 198.51.100.4\n");
  Connect();
  for (const char key : {'n', 'y'}) {
    SCOPED_TRACE(key);
    bool asked = false;
    // Called while the box waits for input. It looks for the question on the screen and then
    // supplies the key, without which the box would never be answered.
    fake_.onIdle = [&](fake::FakePlatform& platform) {
      for (int row = 1; row <= platform::kScreenRows; ++row) {
        if (fake::RowText(row).find("Show your address to kim?") != std::string::npos) asked = true;
      }
      if (platform.keys.empty()) platform.keys.push_back(std::string(1, key));
    };
    driver_.sent.clear();
    Send("kim", "f.bin");
    // The handler refers to `asked`, which ends with this pass of the loop, so it must be removed
    // first.
    fake_.onIdle = nullptr;
    EXPECT_TRUE(asked);
    if (key == 'n') {
      EXPECT_EQ(appended_.back(), "- ^C3DCC cancelled: it would go around the proxy."_cc);
      EXPECT_FALSE(dcc::TransferOpen());
    } else {
      // 3325256708 is 198 * 2^24 + 51 * 2^16 + 100 * 2^8 + 4, the dcc_address from the settings as
      // one number.
      EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC SEND f.bin 3325256708 40123 1\x01\r\n");
    }
  }
}

}  // namespace
