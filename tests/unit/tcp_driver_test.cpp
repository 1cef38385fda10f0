/*
 * Checks the client side of the TCP driver by recording each interrupt it raises and comparing the
 * registers with plain numbers. A test that needs an answer installs onInterrupt, which plays the
 * driver: it reads the input registers, fills the output ones and exchanges text through the in
 * and out buffers of the data segment. For open, close, receive and send, the first recorded call
 * is the request and the second is the poll that follows. Address sorting, number reading and the
 * credentials record are tested on their own, without the fixture.
 */
#include <array>
#include <cstring>
#include <optional>

#include "fake_platform.hpp"
#include "net/net.hpp"

namespace {

using fake::InterruptCall;
namespace tcpdrv = platform::tcpdrv;

// Written as a number rather than taken from the tcpdrv constants, so a changed call code makes
// the tests fail.
constexpr uint16_t kPoll = 0x0200;

// Gives each test a recorded list of driver calls and a known waiting time. With no onInterrupt
// installed nothing answers, which is enough for tests that look only at what was sent.
class TcpDriverTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    // Every 91 expected in DX below comes from these five seconds, so changing the value changes
    // those expectations too.
    net::TcpSetTimeout(5);
  }
  const std::vector<InterruptCall>& Calls() const { return fake_.interrupts; }
  uint8_t* InBuffer() {
    // Resolves the same segment and offset the client hands to the driver, so bytes put here are
    // what TcpReceive will find.
    return platform::Resolve(platform::kDataSegment, net::kTcpInBufferOffset, net::kTcpInBufferSize);
  }
};

// The clock makes 18.2 ticks a second and the product is cut to whole ticks: 5 gives 91 exactly, 1
// gives 18 and 10 gives 182.
TEST_F(TcpDriverTest, FiveSecondsAreNinetyOneTicks) {
  EXPECT_EQ(net::Driver.TimeoutTicks, 91);
  net::TcpSetTimeout(1);
  EXPECT_EQ(net::Driver.TimeoutTicks, 18);  // 18.2 has its whole part taken
  net::TcpSetTimeout(10);
  EXPECT_EQ(net::Driver.TimeoutTicks, 182);
}

TEST_F(TcpDriverTest, VectorZeroStandsForSixtyOneAndIsReturned) {
  net::TcpStatus(3);  // before TcpInit, the driver is sought at 61h
  // The init sends 00FFh in AX and counts as answered when AX comes back as something else, here
  // 0.
  fake_.onInterrupt = [](uint16_t, const platform::RegisterBlock&, platform::RegisterBlock& out) {
    out.ax = 0;
  };
  const net::TcpInitResult init = net::TcpInit(0);
  EXPECT_TRUE(init.answered);
  EXPECT_EQ(init.vector, 0x61);
  // One call for the status and one for the init, as neither is followed by a poll.
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].vector, 0x61);
  EXPECT_EQ(Calls()[1].vector, 0x61);
  EXPECT_EQ(Calls()[1].in.ax, 0x00FF);
}

TEST_F(TcpDriverTest, OtherVectorsAreUsedAsTheyAre) {
  // The vector is remembered even though no driver answers, and later calls go to it.
  net::TcpInit(0x7F);
  const net::TcpInitResult init = net::TcpInit(0x7F);  // nothing answers: AX comes back as 00FFh
  EXPECT_FALSE(init.answered);
  EXPECT_EQ(init.vector, 0x7F);
  EXPECT_EQ(Calls().back().vector, 0x7F);
  net::TcpStatus(3);
  net::TcpClose(3);
  // The list includes the poll after the close, so the remembered vector is shown to hold for
  // polls as well.
  for (const InterruptCall& call : Calls()) EXPECT_EQ(call.vector, 0x7F) << std::hex << call.in.ax;
}

TEST_F(TcpDriverTest, OpenSetsPortAddressAndWaitingTime) {
  fake_.onInterrupt = [](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
    // The poll also comes through this handler, so the handle is given for the open alone.
    if (in.ax == tcpdrv::kCallOpen.Ax()) out.bx = 7;
  };
  EXPECT_EQ(net::TcpOpen("192.168.0.1", 6667), 7);
  ASSERT_EQ(Calls().size(), 2u);
  const auto& open = Calls()[0].in;
  EXPECT_EQ(open.ax, 0x1000);
  EXPECT_EQ(open.bx, 0);
  // The port goes in as a plain number: 1A0Bh is 26 * 256 + 11 = 6667.
  EXPECT_EQ(open.cx, 0x1A0B);
  EXPECT_EQ(open.dx, 91);
  // The address is packed two pieces to a register with the earlier piece in the low byte: 192 is
  // C0h and 168 is A8h, giving A8C0h in DI, and 0 and 1 give 0100h in SI.
  EXPECT_EQ(open.di, 0xA8C0);
  EXPECT_EQ(open.si, 0x0100);
  EXPECT_EQ(Calls()[1].in.ax, kPoll);
  EXPECT_EQ(Calls()[1].in.dx, 0);
}

TEST_F(TcpDriverTest, RejectedAddressesMakeNoDriverCall) {
  // Digits and dots that are not four pieces of digits, and four pieces out of range.
  for (const char* address : {"1.2.3", "127.1", "0", "1.2.3.4.5", "...", "1..2.3", "1.2.3.256", "256.1.1.1", "",
                              "1.2.3.99999999999999999999"}) {
    SCOPED_TRACE(address);
    fake_.interrupts.clear();
    net::ConnectionHandle handle = net::TcpOpen(address, 6667);
    EXPECT_EQ(handle, net::kNoConnection);
    // The handle of a refused open can go straight to TcpStatus and TcpClose. They treat it as a
    // closed connection with nothing waiting, and raise no interrupt.
    net::TcpStatusResult status = net::TcpStatus(handle);
    EXPECT_EQ(status.state, net::ConnState::Closed);
    EXPECT_EQ(status.bytesWaiting, 0);
    net::TcpClose(handle);
    EXPECT_TRUE(Calls().empty());
  }
}

// The address rule: four pieces of digits are a dotted quad, other digits and dots are refused
// without a lookup, and everything else is a name for the driver to look up.
TEST(AddressRule, SortsTextIntoQuadsRefusalsAndNames) {
  using net::AddressKind;
  struct Case {
    const char* text;
    AddressKind kind;
  };
  // A single letter or colon is enough to make the text a name, wherever it stands, which is how
  // IPv6 addresses reach the driver. Leading zeros do not stop four pieces from being a dotted
  // quad.
  const Case cases[] = {
      {"1.2.3.4", AddressKind::DottedQuad},
      {"001.002.003.004", AddressKind::DottedQuad},
      {"0.0.0.0", AddressKind::DottedQuad},  // an address, which the driver never connects to
      {"1.2.3.256", AddressKind::DottedQuad},  // four pieces; ParseDottedQuad then refuses it
      {"1.2.3", AddressKind::Refused},
      {"127.1", AddressKind::Refused},
      {"0", AddressKind::Refused},
      {"1.2.3.4.5", AddressKind::Refused},
      {"1..3.4", AddressKind::Refused},
      {"1.2.3.", AddressKind::Refused},
      {"", AddressKind::Refused},
      {"a.b.c.d", AddressKind::Name},
      {"irc.example.net", AddressKind::Name},
      {"localhost", AddressKind::Name},
      {"::1", AddressKind::Name},
      {"::", AddressKind::Name},
      {"::ffff:0.0.0.0", AddressKind::Name},
      {"1.2.3.4x", AddressKind::Name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::ClassifyAddress(c.text), c.kind);
  }
}

// The open by name: AX 1002h, the name at DS:SI with its length in BP, TLS in bit 0 of BX, the
// port in CX, the waiting time in DX, ES:DI the in buffer for the reason; one poll follows, and
// DL and the reason are read before it.
TEST_F(TcpDriverTest, OpenByNameSetsItsRegistersAndReadsTheReason) {
  struct Case {
    const char* address;
    bool secure;
    const char* nameSent;
    uint8_t dl;
    const char* reason;
    net::OpenError error;
  };
  const Case cases[] = {
      {"irc.example.net", false, "irc.example.net", 0, "", net::OpenError::None},
      {"irc.example.net", true, "irc.example.net", 0, "", net::OpenError::None},
      {"nowhere.invalid", false, "nowhere.invalid", 1, "Name or service not known", net::OpenError::NameNotFound},
      {"localhost", true, "localhost", 2, "certificate verify failed", net::OpenError::TlsFailed},
      {"::1", false, "::1", 3, "Connection refused", net::OpenError::ConnectFailed},
      {"irc.example.net", false, "irc.example.net", 4, "no answer within 5 seconds", net::OpenError::TimedOut},
      {"::1", false, "::1", 5, "ignored", net::OpenError::None},  // other codes are not acted on
      {"010.0.0.1", true, "10.0.0.1", 0, "", net::OpenError::None},  // TLS to a dotted quad
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    fake_.interrupts.clear();
    std::string nameSeen;
    fake_.onInterrupt = [&](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
      if (in.ax == tcpdrv::kCallOpenByName.Ax()) {
        // The name is taken by the length in BP, not up to a NUL, and is copied during the call,
        // while the buffer surely still holds it.
        nameSeen.assign(reinterpret_cast<const char*>(platform::Resolve(in.ds, in.si, in.bp)), in.bp);
        std::size_t length = std::strlen(c.reason);
        // The reason is written without a closing NUL; its length goes back in AX.
        std::memcpy(platform::Resolve(in.es, in.di, length), c.reason, length);
        out.ax = static_cast<uint16_t>(length);
        out.bx = 9;
        out.dx = c.dl;
      } else if (in.ax == tcpdrv::kCallPoll.Ax()) {
        // The poll wipes AX and DX, so a client that looked at the code or the length only after
        // polling would find no error and no text.
        out.ax = 0;
        out.dx = 0;
      }
    };
    // The handle comes back even when the driver reports an error, so a caller has to look at
    // LastOpenError to learn that the open failed.
    EXPECT_EQ(net::TcpOpen(c.address, 6697, c.secure), 9);
    ASSERT_EQ(Calls().size(), 2u);
    const auto& open = Calls()[0].in;
    EXPECT_EQ(open.ax, 0x1002);
    EXPECT_EQ(open.bx, c.secure ? 1 : 0);
    EXPECT_EQ(open.cx, 6697);
    EXPECT_EQ(open.dx, 91);
    EXPECT_EQ(open.ds, platform::kDataSegment);
    EXPECT_EQ(open.si, net::kTcpOutBufferOffset);
    EXPECT_EQ(open.es, platform::kDataSegment);
    EXPECT_EQ(open.di, net::kTcpInBufferOffset);
    EXPECT_EQ(nameSeen, c.nameSent);
    EXPECT_EQ(Calls()[1].in.ax, kPoll);
    EXPECT_EQ(net::Driver.LastOpenError, c.error);
    // For code 5 the driver did write a text, yet none is kept: a reason is stored only along with
    // an error the client knows.
    EXPECT_EQ(net::Driver.LastOpenReason, c.error == net::OpenError::None ? "" : c.reason);
  }
}

// A TLS open with a client certificate or a pinned fingerprint sets bit 1 of BX and puts the
// credentials record into TcpInBuffer, where the driver reads it before the reason comes back;
// a plain open, or one without credentials, carries none.
TEST_F(TcpDriverTest, CredentialsGoWithASecureOpenOnly) {
  const net::Credentials credentials{"client.pem", std::string(tcpdrv::kFingerprintBytes, '\xAB')};
  struct Case {
    const char* address;
    bool secure;
    net::Credentials credentials;
    uint16_t bx;
  };
  // Bit 0 asks for TLS and bit 1 announces credentials, so both together make 3. The second case
  // shows that a fingerprint without a certificate name is enough, and the last that credentials
  // given to a plain open are not sent.
  const Case cases[] = {
      {"irc.example.net", true, credentials, 3},
      {"10.0.0.1", true, {"", credentials.fingerprint}, 3},
      {"irc.example.net", true, {}, 1},
      {"irc.example.net", false, credentials, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    fake_.interrupts.clear();
    // Stays empty unless a record was announced and could be read, so the test can tell no
    // credentials from empty ones.
    std::optional<net::Credentials> seen;
    fake_.onInterrupt = [&](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
      out.dx = 0;
      // The flag must be checked first, because without it the in buffer holds no record and its
      // bytes mean nothing here.
      if (in.ax == tcpdrv::kCallOpenByName.Ax() && (in.bx & tcpdrv::kOpenFlagCredentials)) {
        seen = tcpdrv::ReadCredentials(platform::Resolve(in.es, in.di, tcpdrv::kCredentialsBytes));
      }
    };
    net::TcpOpen(c.address, 6697, c.secure, c.credentials);
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls()[0].in.bx, c.bx);
    ASSERT_EQ(seen.has_value(), c.bx == 3);
    if (seen) {
      EXPECT_EQ(seen->certificateFile, c.credentials.certificateFile);
      EXPECT_EQ(seen->fingerprint, c.credentials.fingerprint);
    }
  }
}

TEST(CredentialsRecordTest, CountsThatDoNotFitAreRefused) {
  std::array<uint8_t, tcpdrv::kCredentialsBytes> record{};
  // Tests the limits from both sides: a name one byte too long and a fingerprint of five bytes are
  // refused, while the longest name with a full fingerprint of 32 bytes is accepted.
  EXPECT_FALSE(tcpdrv::WriteCredentials({std::string(tcpdrv::kMaxCertificateNameBytes + 1, 'x'), ""}, record.data()));
  EXPECT_FALSE(tcpdrv::WriteCredentials({"a.pem", "short"}, record.data()));
  ASSERT_TRUE(tcpdrv::WriteCredentials({std::string(tcpdrv::kMaxCertificateNameBytes, 'x'), std::string(32, 'f')},
                                       record.data()));
  EXPECT_TRUE(tcpdrv::ReadCredentials(record.data()).has_value());
  // Only the name's count is spoilt in a record that was just read successfully, so the refusal
  // can come from nothing else.
  record[0] = 0xFF;  // a name longer than the record can hold
  EXPECT_FALSE(tcpdrv::ReadCredentials(record.data()).has_value());
  // Clearing the record first leaves the fingerprint count as the only thing wrong with it.
  record = {};
  record[2] = 5;  // a fingerprint of neither 0 nor 32 bytes
  EXPECT_FALSE(tcpdrv::ReadCredentials(record.data()).has_value());
}

// A name that is too long is cut, not refused: the open is still made, with BP holding the
// buffer's size instead of 400.
TEST_F(TcpDriverTest, NameLongerThanTheOutBufferIsCutToIt) {
  std::string name(400, 'a');
  net::TcpOpen(name, 6667);
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls()[0].in.ax, 0x1002);
  EXPECT_EQ(Calls()[0].in.bp, net::kTcpOutBufferSize);
}

// The open by address puts the in buffer for a reason at ES:BP (DI and SI hold the address)
// and reads a failed connect's code and reason before its poll.
TEST_F(TcpDriverTest, OpenByAddressReadsTheReasonForAFailedConnect) {
  struct Case {
    uint8_t dl;
    const char* reason;
    net::OpenError error;
  };
  // Codes 3 and 4 are the failures kept here. Code 9 comes with a text but is not acted on, so
  // both the error and the reason stay empty.
  const Case cases[] = {
      {0, "", net::OpenError::None},
      {3, "Connection refused", net::OpenError::ConnectFailed},
      {4, "no answer within 5 seconds", net::OpenError::TimedOut},
      {9, "ignored", net::OpenError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fake_.interrupts.clear();
    fake_.onInterrupt = [&](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
      if (in.ax == tcpdrv::kCallOpen.Ax()) {
        std::size_t length = std::strlen(c.reason);
        // The answer goes to ES:BP here, unlike the open by name, which uses ES:DI; DI is taken by
        // the first half of the address.
        std::memcpy(platform::Resolve(in.es, in.bp, length), c.reason, length);
        out.ax = static_cast<uint16_t>(length);
        out.bx = 4;
        out.dx = c.dl;
      } else if (in.ax == tcpdrv::kCallPoll.Ax()) {
        // Wiped as in the open by name, so that reading the code or the length after the poll
        // would lose the failure.
        out.ax = 0;
        out.dx = 0;
      }
    };
    EXPECT_EQ(net::TcpOpen("127.0.0.1", 6667), 4);
    const auto& open = Calls()[0].in;
    EXPECT_EQ(open.es, platform::kDataSegment);
    EXPECT_EQ(open.bp, net::kTcpInBufferOffset);
    EXPECT_EQ(net::Driver.LastOpenError, c.error);
    EXPECT_EQ(net::Driver.LastOpenReason, c.error == net::OpenError::None ? "" : c.reason);
    // LastConnectFailure gives the stored reason for a refused or timed-out connect, and empty
    // text when the open reported no error.
    EXPECT_EQ(net::LastConnectFailure(), c.error == net::OpenError::None ? "" : c.reason);
  }
}

TEST_F(TcpDriverTest, AnOpenByAddressClearsTheLastOpensReason) {
  // Stands for what an earlier failed open left behind. Each open has to start afresh, or a later
  // success would still show the old reason.
  net::Driver.LastOpenError = net::OpenError::TlsFailed;
  net::Driver.LastOpenReason = "old";
  net::TcpOpen("127.0.0.1", 6667);
  EXPECT_EQ(net::Driver.LastOpenError, net::OpenError::None);
  EXPECT_EQ(net::Driver.LastOpenReason, "");
}

// Which calls are followed by exactly one poll, and which by none.
TEST_F(TcpDriverTest, PollFollowsOpenCloseReceiveAndSendOnly) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each makes one
    // client call with fixed arguments.
    void (*call)();
    uint16_t ax;
    bool followedByPoll;
  };
  const Case cases[] = {
      {"open", [] { net::TcpOpen("127.0.0.1", 6667); }, 0x1000, true},
      {"close", [] { net::TcpClose(1); }, 0x1101, true},
      {"receive", [] { net::TcpReceive(1); }, 0x1201, true},
      {"send", [] { net::TcpSend(1, "PING x\r\n"); }, 0x1304, true},
      {"status", [] { net::TcpStatus(1); }, 0x1400, false},
      {"init", [] { net::TcpInit(0); }, 0x00FF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.interrupts.clear();
    c.call();
    // The exact number catches a second poll as well as a missing one, and stops the test before a
    // call that was not made is indexed.
    ASSERT_EQ(Calls().size(), c.followedByPoll ? 2u : 1u);
    EXPECT_EQ(Calls()[0].in.ax, c.ax);
    if (c.followedByPoll) {
      EXPECT_EQ(Calls()[1].in.ax, kPoll);
      EXPECT_EQ(Calls()[1].in.dx, 0);
    }
  }
}

// The client keeps one set of registers between calls and sets only those a call needs. The status
// sets AX and BX, so the port 7000 and the last two address pieces, 2 and 3 packed as 0302h, are
// still there after the open and its poll.
TEST_F(TcpDriverTest, RegistersNotNamedKeepWhatThePreviousCallLeft) {
  net::TcpOpen("10.1.2.3", 7000);
  net::TcpStatus(5);
  const auto& status = Calls().back().in;
  EXPECT_EQ(status.ax, 0x1400);
  EXPECT_EQ(status.bx, 5);
  EXPECT_EQ(status.cx, 7000);    // left by the open
  EXPECT_EQ(status.si, 0x0302);  // left by the open
}

TEST_F(TcpDriverTest, StatusReadsStateFromDhAndBytesWaitingFromAx) {
  fake_.onInterrupt = [](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
    if (in.ax == tcpdrv::kCallStatus.Ax()) {
      // The state and the ignored code share DX, so the state must be taken from the high byte
      // alone: 0733h gives 7, which is CloseWait.
      out.dx = 0x0733;  // DH 7, DL an error code the client ignores
      out.ax = 12;
    }
  };
  net::TcpStatusResult status = net::TcpStatus(2);
  EXPECT_EQ(status.state, net::ConnState::CloseWait);
  EXPECT_EQ(status.bytesWaiting, 12);
  EXPECT_EQ(Calls()[0].in.bx, 2);
}

TEST_F(TcpDriverTest, ReceiveUsesTheInBufferAndCapsTheCount) {
  struct Case {
    uint16_t returnedCount;
    std::size_t expectedLength;
  };
  // The cases sit on both sides of the buffer's 1024 bytes. A larger count from the driver must be
  // cut, or the client would read beyond the buffer.
  for (const Case& c : {Case{0, 0}, Case{5, 5}, Case{1024, 1024}, Case{1025, 1024}, Case{0xFFFF, 1024}}) {
    SCOPED_TRACE(c.returnedCount);
    fake_.interrupts.clear();
    // The data is in place before the call, so the handler has only to return a count, and any
    // length up to the full buffer finds known bytes.
    std::memset(InBuffer(), 'x', net::kTcpInBufferSize);
    InBuffer()[0] = '\0';  // NUL bytes are passed on as received
    fake_.onInterrupt = [&](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
      if (in.ax == tcpdrv::kCallReceive.Ax()) out.ax = c.returnedCount;
    };
    // The length has to come from the driver's count: text that ended at the first NUL would be
    // empty here, as the first byte is one.
    const std::string received(net::TcpReceive(3));
    EXPECT_EQ(received.size(), c.expectedLength);
    if (!received.empty()) {
      EXPECT_EQ(received[0], '\0');
    }
    const auto& in = Calls()[0].in;
    EXPECT_EQ(in.ax, 0x1201);
    EXPECT_EQ(in.bx, 3);
    // The client offers the whole buffer each time, whatever is waiting, and passes 0 in DX.
    EXPECT_EQ(in.cx, 1024);
    EXPECT_EQ(in.dx, 0);
    EXPECT_EQ(in.es, platform::kDataSegment);
    EXPECT_EQ(in.di, net::kTcpInBufferOffset);
  }
}

TEST_F(TcpDriverTest, SendCopiesAtMostThreeHundredBytes) {
  struct Case {
    std::size_t length;
    uint16_t expectedCount;
  };
  // Sizes just below, at and just above the limit of 300, then one far beyond it. Whatever exceeds
  // the limit is left out of the call.
  for (const Case& c : {Case{4, 4}, Case{299, 299}, Case{300, 300}, Case{301, 300}, Case{5000, 300}}) {
    SCOPED_TRACE(c.length);
    fake_.interrupts.clear();
    std::string data;
    // The running alphabet makes a copy from the wrong place visible, which a single repeated
    // letter would hide.
    for (std::size_t i = 0; i < c.length; ++i) data.push_back(static_cast<char>('a' + i % 26));
    std::string seen;
    fake_.onInterrupt = [&](uint16_t, const platform::RegisterBlock& in, platform::RegisterBlock&) {
      if (in.ax == tcpdrv::kCallSend.Ax()) {
        // Reads the bytes as the driver would, through ES:DI and the count in CX, so a right count
        // with a wrong buffer would still be caught.
        seen.assign(reinterpret_cast<const char*>(platform::Resolve(in.es, in.di, in.cx)), in.cx);
      }
    };
    net::TcpSend(9, data);
    const auto& in = Calls()[0].in;
    EXPECT_EQ(in.bx, 9);
    EXPECT_EQ(in.cx, c.expectedCount);
    EXPECT_EQ(in.dx, 91);
    EXPECT_EQ(in.es, platform::kDataSegment);
    EXPECT_EQ(in.di, net::kTcpOutBufferOffset);
    EXPECT_EQ(seen, data.substr(0, c.expectedCount));
  }
}

TEST_F(TcpDriverTest, CloseSetsHandleAndNoWait) {
  net::TcpClose(4);
  const auto& in = Calls()[0].in;
  EXPECT_EQ(in.ax, 0x1101);
  EXPECT_EQ(in.bx, 4);
  // The open and the send pass the waiting time of 91 ticks here, while the close passes 0.
  EXPECT_EQ(in.dx, 0);
}

TEST(DottedQuad, ParsesAsNumbersThatStopAtTheFirstNonDigit) {
  struct Case {
    const char* text;
    bool ok;
    net::Octets octets;
  };
  // Three dots split off the first three pieces, each read up to its first non-digit, and all the
  // rest is the fourth. That one may have a fraction, rounded with halves to even: 4.5 gives 4,
  // 5.5 gives 6 and 255.5 gives 256, which is out of range. The parser takes a.b.c.d as zeros, so
  // text must go through ClassifyAddress first if names are to be kept apart. The last case is 2
  // to the 32nd plus 1, which would pass as 1 if it wrapped in 32 bits.
  const Case cases[] = {
      {"192.168.0.1", true, {192, 168, 0, 1}},
      {"127.0.0.1", true, {127, 0, 0, 1}},
      {"a.b.c.d", true, {0, 0, 0, 0}},
      {"...", true, {0, 0, 0, 0}},
      {"10.0.0.255", true, {10, 0, 0, 255}},
      {"010.001.000.007", true, {10, 1, 0, 7}},
      {"1x.2y.3z.4 6667", true, {1, 2, 3, 4}},
      {"1.2.3.4.5", true, {1, 2, 3, 4}},      // the last piece is 4.5: halves go to even
      {"1.2.3.5.5", true, {1, 2, 3, 6}},
      {"1.2.3.4.6", true, {1, 2, 3, 5}},      // 4.6 rounds to 5
      {"1.2.3.4.51", true, {1, 2, 3, 5}},
      {"1.2.3.4.49", true, {1, 2, 3, 4}},
      {"1.2.3.254.5", true, {1, 2, 3, 254}},
      {"1.2.3.255.5", false, {}},             // 255.5 goes to the even 256
      {"1.2.3.255.7", false, {}},             // rounds to 256
      {"1.2.3.256", false, {}},
      {"300.1.1.1", false, {}},
      {"1.2.3", false, {}},
      {"irc.example.org", false, {}},
      {"", false, {}},
      {"-1.2.3.4", false, {}},
      {"4294967297.0.0.1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<net::Octets> parsed = net::ParseDottedQuad(c.text);
    // Stops the test on a mismatch, since an empty result must not be dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*parsed, c.octets);
    }
  }
}

// Together with the parser this turns an address with padded pieces into its plain form, the one
// sent when a dotted quad is opened with TLS.
TEST(DottedQuad, FormatsWithoutLeadingZeros) {
  EXPECT_EQ(net::FormatDottedQuad({10, 0, 0, 255}), "10.0.0.255");
  EXPECT_EQ(net::FormatDottedQuad({127, 0, 0, 1}), "127.0.0.1");
  EXPECT_EQ(net::FormatDottedQuad({0, 0, 0, 0}), "0.0.0.0");
}

TEST(ReadDecimal, StopsAtTheFirstCharacterThatCannotContinueTheNumber) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // One sign may lead, but a blank may not, so " 5" gives 0. A fraction is cut, not rounded as in
  // the last piece of a dotted quad: 4.6 gives 4 here. A number too long to hold stops at
  // kDecimalLimit instead of overflowing.
  const Case cases[] = {
      {"", 0},       {"abc", 0},     {"42", 42},         {"42abc", 42},  {"-17", -17},
      {"+5", 5},     {"-", 0},       {" 5", 0},          {"4.6", 4},     {"007", 7},
      {"99999999999999999999999999", net::kDecimalLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::ReadDecimal(c.text), c.value);
  }
}

}  // namespace
