// The DCC transfer against a scripted driver: the saved names, the acknowledgements, the
// lines of accepting, stepping and stopping, and the names that are never written.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dcc/dcc.hpp"
#include "dcc_fixture.hpp"
#include "irc/irc.hpp"
#include "platform/ascii.hpp"
#include "screen/screen.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

struct SavedNameCase {
  const char* offered;
  const char* saved;
};

class SavedNameTest : public ::testing::TestWithParam<SavedNameCase> {};

TEST_P(SavedNameTest, EightDotThreeInUpperCase) {
  EXPECT_EQ(dcc::SavedName(platform::UpperCaseAZ(GetParam().offered)), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SavedNameTest,
    ::testing::Values(SavedNameCase{"LongFileName.html", "LONGFILE.HTM"}, SavedNameCase{"archive.tar.gz", "ARCHIVE.TAR"},
                      SavedNameCase{"readme", "README"}, SavedNameCase{"file.", "FILE"},
                      SavedNameCase{"..\\x.txt", "X.TXT"}, SavedNameCase{".profile", ".PRO"},
                      SavedNameCase{"REPORT12.TXT", "REPORT12.TXT"}, SavedNameCase{"a.b.c", "A.B.C"},
                      SavedNameCase{"../../etc/passwd", "PASSWD"}, SavedNameCase{"dir/sub\\c:notes.doc", "NOTES.DOC"},
                      SavedNameCase{"C:", ""}, SavedNameCase{"some/dir/", ""}, SavedNameCase{".", ""},
                      SavedNameCase{"..", ".."}, SavedNameCase{"x/..", ".."}, SavedNameCase{"", ""},
                      SavedNameCase{"verylongname", "VERYLONG"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(NameAllowedTest, RefusesNamesOutsideTheDirectoryAndTheClientsOwnFiles) {
  settings::Config.LogFileName = "Chat.Log";
  struct Case {
    std::string name;
    bool allowed;
  };
  const Case cases[] = {
      {"README", true},        {"X.TXT", true},         {"...", true},           {".PRO", true},
      {"", false},             {".", false},            {"..", false},           {std::string("A\0B.TXT", 7), false},
      {"A/B", false},          {"HALVANE.INI", false},  {"halvane.ini", false},  {"SERVERS.INI", false},
      {"Servers.Ini", false},  {"CHAT.LOG", false},     {"CHAT.LO", true},       {"HALVANE.IN", true},
      {"NETWORKS.INI", false}, {"sts.ini", false},      {"NETWORK.INI", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dcc::NameAllowed(c.name), c.allowed);
  }
}

TEST(AckBytesTest, TotalMostSignificantByteFirst) {
  EXPECT_EQ(dcc::AckBytes(1024), std::string("\x00\x00\x04\x00", 4));
  EXPECT_EQ(dcc::AckBytes(70000), std::string("\x00\x01\x11\x70", 4));
  EXPECT_EQ(dcc::AckBytes(0), std::string(4, '\0'));
  EXPECT_EQ(dcc::AckBytes(0xFFFFFFFFu), std::string(4, '\xFF'));
}

class DccScriptedTest : public fake::DccTest {
 protected:
  // An accepted offer of `name`, with an established transfer on handle 1.
  void Accept(const std::string& name, int32_t size = 20000) {
    dcc::DccOfferReceived("kim", name, {127, 0, 0, 1}, 5000, size);
    dcc::DccAccept();
    appended_.clear();
    driver_.sent.clear();
  }
  int Opens() const {
    int opens = 0;
    for (const auto& call : fake_.interrupts) opens += call.in.ax == platform::tcpdrv::kCallOpen.Ax();
    return opens;
  }
};

TEST_F(DccScriptedTest, AcceptShowsItsLinesAndCreatesTheFileEmpty) {
  Write("LONGFILE.HTM", "old contents");
  dcc::DccOfferReceived("kim", "LongFileName.html", {192, 168, 1, 1}, 5000, 1234);
  dcc::DccAccept();
  EXPECT_EQ(appended_, (Lines{
                           "- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 LONGFILENAME.HTML^C3 from^C11 kim"_cc,
                           "- ^C3NOTE^C0:^C3 Filename has been truncated to^C4 LONGFILE.HTM"_cc,
                           "- ^C3Attempting to connect to^C 192.168.1.1^C0 :^C 5000 ^C3for DCC transfer."_cc,
                           "- ^C3DCC transfer session successfully opened with^C0 192.168.1.1"_cc,
                       }));
  const auto& offer = dcc::DccOffer;
  EXPECT_EQ(offer.FileName, "LONGFILE.HTM");
  EXPECT_FALSE(offer.Waiting);
  EXPECT_EQ(offer.Handle, 1);
  EXPECT_TRUE(IsOpen(offer.File));
  EXPECT_EQ(Read("LONGFILE.HTM"), "");
}

TEST_F(DccScriptedTest, NoNoteLineWhenOnlyTheCaseChanged) {
  for (const char* name : {"readme", "REPORT12.TXT"}) {
    SCOPED_TRACE(name);
    dcc::DccReset();
    appended_.clear();
    dcc::DccOfferReceived("kim", name, {127, 0, 0, 1}, 7, 0);
    dcc::DccAccept();
    ASSERT_EQ(appended_.size(), 3u);
    EXPECT_EQ(appended_[1], "- ^C3Attempting to connect to^C 127.0.0.1^C0 :^C 7 ^C3for DCC transfer."_cc);
  }
}

TEST_F(DccScriptedTest, UnreachableSenderDropsTheOfferWithoutAClose) {
  driver_.stateAfterOpen = net::ConnState::Closed;
  dcc::DccOfferReceived("kim", "a.txt", {10, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc);
  EXPECT_TRUE(driver_.closed.empty());
  EXPECT_FALSE(dcc::DccOffer.Waiting);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(dcc::DccOffer.FileName, "");
  EXPECT_FALSE(std::filesystem::exists("A.TXT"));
}

// The sender closed at once after connecting, before the open's state was asked for.
TEST_F(DccScriptedTest, SenderClosedAtOnceGivesAnEmptyFileAndTheClosingLine) {
  driver_.stateAfterOpen = net::ConnState::CloseWait;
  dcc::DccOfferReceived("kim", "empty.txt", {127, 0, 0, 1}, 5000, 0);
  dcc::DccAccept();
  EXPECT_EQ(appended_.back(), "- ^C3DCC transfer session successfully opened with^C0 127.0.0.1"_cc);
  dcc::DccStep();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 0^C3 bytes saved to^C4 EMPTY.TXT"_cc);
  EXPECT_TRUE(std::filesystem::exists("EMPTY.TXT"));
  EXPECT_EQ(Read("EMPTY.TXT"), "");
}

// Offers whose address or port names no sender are not even tried.
TEST_F(DccScriptedTest, AddressZeroOrPortZeroFailsWithoutAnOpen) {
  for (auto [address, port] : {std::pair<net::Octets, uint16_t>{{0, 0, 0, 0}, 5000}, {{127, 0, 0, 1}, 0}}) {
    appended_.clear();
    dcc::DccOfferReceived("kim", "a.txt", address, port, 10);
    dcc::DccAccept();
    EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc);
    EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  }
  EXPECT_EQ(Opens(), 0);
}

TEST_F(DccScriptedTest, StepSavesAndAcknowledgesAtMostThreeChunks) {
  Accept("data.bin");
  for (char c : std::string("abcde")) driver_.reads.push_back(std::string(1024, c));
  dcc::DccStep();
  EXPECT_EQ(Read("DATA.BIN"), std::string(1024, 'a') + std::string(1024, 'b') + std::string(1024, 'c'));
  EXPECT_EQ(driver_.sent, (Lines{std::string("\0\0\x04\0", 4), std::string("\0\0\x08\0", 4), std::string("\0\0\x0C\0", 4)}));
  EXPECT_EQ(driver_.reads.size(), 2u);
  EXPECT_TRUE(appended_.empty());

  driver_.sent.clear();
  driver_.reads.push_back(std::string(10, 'f'));
  dcc::DccStep();  // a short chunk is acknowledged with the new total
  EXPECT_EQ(driver_.sent, (Lines{std::string("\0\0\x10\0", 4), std::string("\0\0\x14\0", 4), std::string("\0\0\x14\x0A", 4)}));
  EXPECT_EQ(dcc::DccOffer.FileLength(), 5 * 1024 + 10);
}

TEST_F(DccScriptedTest, NothingWaitingSendsNothing) {
  Accept("data.bin");
  for (int i = 0; i < 5; ++i) dcc::DccStep();
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_TRUE(appended_.empty());
  EXPECT_EQ(dcc::DccOffer.Handle, 1);
}

class DccEndStateTest : public DccScriptedTest, public ::testing::WithParamInterface<net::ConnState> {};

TEST_P(DccEndStateTest, ClosedOrCloseWaitEndsTheTransfer) {
  Accept("report.txt");
  driver_.reads.push_back("0123456789");
  dcc::DccStep();
  const int fd = dcc::DccOffer.File;
  driver_.state = GetParam();
  driver_.reads.push_back("never read");
  screen::Window.WindowDirty = false;
  dcc::DccStep();
  EXPECT_EQ(appended_, Lines{"- ^C3DCC file transfer closed.^C0 10^C3 bytes saved to^C4 REPORT.TXT"_cc});
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{1});
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(dcc::DccOffer.FileName, "");
  EXPECT_TRUE(screen::Window.WindowDirty);
  EXPECT_EQ(Read("REPORT.TXT"), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(States, DccEndStateTest, ::testing::Values(net::ConnState::Closed, net::ConnState::CloseWait),
                         [](const auto& info) { return "State" + std::to_string(static_cast<int>(info.param)); });

TEST_F(DccScriptedTest, OtherStatesKeepTheTransferRunning) {
  Accept("x.bin");
  using net::ConnState;
  const ConnState beyondTheList = static_cast<ConnState>(8);
  for (ConnState state : {ConnState::Listen, ConnState::SynSent, ConnState::SynReceived, ConnState::FinWait1,
                          ConnState::FinWait2, beyondTheList}) {
    driver_.state = state;
    driver_.reads.push_back("z");
    dcc::DccStep();
  }
  EXPECT_EQ(Read("X.BIN"), "zzzzzz");
  EXPECT_EQ(dcc::DccOffer.Handle, 1);
}

TEST_F(DccScriptedTest, StopKeepsThePartialFileAndClosesEverything) {
  Accept("part.zip");
  driver_.reads.push_back("partial");
  dcc::DccStep();
  const int fd = dcc::DccOffer.File;
  irc::InterpretCommand("/STOP");
  EXPECT_EQ(appended_.front(), "- ^C3You have aborted the DCC transfer of^C4 PART.ZIP"_cc);
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{1});
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(Read("PART.ZIP"), "partial");
}

// The error line stands in place of the aborted line; the connection and file are closed.
TEST_F(DccScriptedTest, NamesThatAreNeverWrittenEndTheTransfer) {
  settings::Config.LogFileName = "chat.log";
  Write("HALVANE.INI", "settings");
  std::filesystem::create_directory("SUBDIR");
  struct Case {
    std::string offered;
    std::string shownName;
    std::string reason;
  };
  const Case cases[] = {
      {"halvane.ini", "HALVANE.INI", "this name is not allowed"},
      {"Servers.ini", "SERVERS.INI", "this name is not allowed"},
      {"CHAT.LOG", "CHAT.LOG", "this name is not allowed"},
      {"dir\\", "", "this name is not allowed"},
      {"x/..", "..", "this name is not allowed"},
      {std::string("a\0b.txt", 7), std::string("A\0B.TXT", 7), "this name is not allowed"},
      {"subdir", "SUBDIR", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    dcc::DccReset();
    driver_.closed.clear();
    dcc::DccOfferReceived("kim", c.offered, {127, 0, 0, 1}, 5000, 10);
    dcc::DccAccept();
    EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 "_cc + c.shownName + "^C3: "_cc + c.reason);
    EXPECT_EQ(driver_.closed, std::vector<uint16_t>{driver_.openHandle});
    EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
    EXPECT_EQ(dcc::DccOffer.File, -1);
  }
  EXPECT_EQ(Read("HALVANE.INI"), "settings");
  EXPECT_FALSE(std::filesystem::exists("A"));
}

TEST_F(DccScriptedTest, FifoOfTheNameIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo("PIPE.TXT", 0600), 0);
  dcc::DccOfferReceived("kim", "pipe.txt", {127, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();  // no reader: the open fails at once
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 PIPE.TXT^C3: No such device or address"_cc);

  const int reader = open("PIPE.TXT", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  dcc::DccOfferReceived("kim", "pipe.txt", {127, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();  // with a reader the open succeeds, and what was opened is no file
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 PIPE.TXT^C3: this name is not allowed"_cc);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  close(reader);
}

TEST_F(DccScriptedTest, ResetClosesAnOpenFileAndHandle) {
  Accept("a.txt");
  const int fd = dcc::DccOffer.File;
  dcc::DccReset();
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{1});
  EXPECT_EQ(dcc::DccOffer.File, -1);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
}

TEST_F(DccScriptedTest, StatusLineShowsProgressThenTheClockAgain) {
  settings::Config.Nickname = "Mara";
  Accept("file.zip");
  driver_.reads.push_back(std::string(1024, 'x'));
  dcc::DccStep();
  screen::DrawStatusLine();
  EXPECT_EQ(fake::RowText(24, 41, 80), std::string(12, ' ') + "DCC: FILE.ZIP [1024 / 20000]");
  dcc::DccStop();
  screen::DrawStatusLine();
  EXPECT_EQ(fake::RowText(24, 57, 80), "12:00:00 on 12-22-2026 \x19");
}


// Offers with values at and past the ends of their fields: those that do not fit are
// malformed; the accepted ones end in a transfer or in the connect error, never in a hang.
struct BadOfferCase {
  const char* name;
  std::string fields;  // after "DCC SEND "
  bool malformed;
  std::string lastLineAfterAccept = "";
};

class DccBadOfferTest : public DccScriptedTest, public ::testing::WithParamInterface<BadOfferCase> {};

TEST_P(DccBadOfferTest, MalformedOrAcceptedSafely) {
  const BadOfferCase& c = GetParam();
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND "_cc + c.fields + "^A"_cc);
  if (c.malformed) {
    EXPECT_EQ(appended_, Lines{"- ^C4ERROR!^C3 Received a malformed ^C0DCC SEND^C3 offer from^C11 kim"_cc});
    EXPECT_FALSE(dcc::DccOffer.Waiting);
    return;
  }
  ASSERT_TRUE(dcc::DccOffer.Waiting);
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_.back(), c.lastLineAfterAccept);
}

const std::string kOpened = "- ^C3DCC transfer session successfully opened with^C0 127.0.0.1"_cc;
const std::string kNoConnect = "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc;

INSTANTIATE_TEST_SUITE_P(
    Offers, DccBadOfferTest,
    ::testing::Values(BadOfferCase{"SizeMinusOne", "a.txt 2130706433 5000 -1", false, kOpened},
                      BadOfferCase{"Size2To32", "a.txt 2130706433 5000 4294967296", true},
                      BadOfferCase{"Port0", "a.txt 2130706433 0 10", false, kNoConnect},
                      BadOfferCase{"Port70000", "a.txt 2130706433 70000 10", true},
                      BadOfferCase{"Address0", "a.txt 0 5000 10", false, kNoConnect},
                      BadOfferCase{"Address2To32", "a.txt 4294967296 5000 10", true},
                      BadOfferCase{"Name300", std::string(300, 'n') + ".txt 2130706433 5000 10", false, kOpened},
                      BadOfferCase{"NameOfEscAndBel", "\x1b\x07\x1b\x07\x1b.\x07 2130706433 5000 10", false, kOpened}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DccScriptedTest, LongOfferedNameIsSavedUnderItsFirstEightCharacters) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND "_cc + std::string(300, 'n') + " 2130706433 5000 10^A"_cc);
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(dcc::DccOffer.FileName, "NNNNNNNN");
  EXPECT_TRUE(std::filesystem::exists("NNNNNNNN"));
}


// Control bytes and CP437 characters of a name reach the disk as the UTF-8 of their glyphs.
TEST_F(DccScriptedTest, SavedFileIsNamedByTheGlyphsShown) {
  dcc::DccOfferReceived("kim", "\x1b\x07\x81.txt", {127, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();
  EXPECT_EQ(dcc::DccOffer.FileName, "\x1b\x07\x81.TXT");
  EXPECT_EQ(dcc::DiskFileName(dcc::DccOffer.FileName), "←•ü.TXT");
  EXPECT_TRUE(std::filesystem::exists("←•ü.TXT"));
}

TEST(NameAllowedTest, LogFileIsComparedAsTheLogOpensIt) {
  settings::Config.LogFileName = "\x81.LOG";  // the log is opened as ü.LOG
  EXPECT_FALSE(dcc::NameAllowed("\x81.LOG"));
  EXPECT_TRUE(dcc::NameAllowed("U.LOG"));
}

}  // namespace
