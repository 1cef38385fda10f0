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
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using Lines = std::vector<std::string>;

// A name as the sender offers it, and the name expected on disk. The test upper-cases `offered`
// before the call, so these cases cover both steps together.
struct SavedNameCase {
  const char* offered;
  const char* saved;
};

class SavedNameTest : public ::testing::TestWithParam<SavedNameCase> {};

// `UpperCaseAZ` changes only the letters a to z, so an accented letter stays lower-case in the
// expected names.
TEST_P(SavedNameTest, EightDotThreeInUpperCase) {
  EXPECT_EQ(dcc::SavedName(platform::UpperCaseAZ(GetParam().offered)), GetParam().saved);
}

// Only the text after the last slash, backslash or colon counts. The first dot splits it: up to 8
// characters before, up to 3 after, so "a.b.c" keeps "b.c" as its extension and "archive.tar.gz"
// loses ".gz". A dot with nothing after it is dropped, and blanks become underscores. A UTF-8
// sequence counts as one character and is never cut in two. Results such as "" and ".." are
// possible here; `NameAllowed` refuses them later.
INSTANTIATE_TEST_SUITE_P(
    Names, SavedNameTest,
    ::testing::Values(SavedNameCase{"LongFileName.html", "LONGFILE.HTM"}, SavedNameCase{"archive.tar.gz", "ARCHIVE.TAR"},
                      SavedNameCase{"readme", "README"}, SavedNameCase{"file.", "FILE"},
                      SavedNameCase{"..\\x.txt", "X.TXT"}, SavedNameCase{".profile", ".PRO"},
                      SavedNameCase{"REPORT12.TXT", "REPORT12.TXT"}, SavedNameCase{"a.b.c", "A.B.C"},
                      SavedNameCase{"../../etc/passwd", "PASSWD"}, SavedNameCase{"dir/sub\\c:notes.doc", "NOTES.DOC"},
                      SavedNameCase{"C:", ""}, SavedNameCase{"some/dir/", ""}, SavedNameCase{".", ""},
                      SavedNameCase{"..", ".."}, SavedNameCase{"x/..", ".."}, SavedNameCase{"", ""},
                      SavedNameCase{"verylongname", "VERYLONG"}, SavedNameCase{"my notes.txt", "MY_NOTES.TXT"},
                      SavedNameCase{"a b c d e f.t t", "A_B_C_D_.T_T"}, SavedNameCase{"dir name/x y", "X_Y"},
                      SavedNameCase{"R\xc3\xa9sum\xc3\xa9 final.pdf", "R\xc3\xa9SUM\xc3\xa9_F.PDF"},
                      SavedNameCase{"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe5\x90\x8d.t\xc3\xa9xte",
                                    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.T\xc3\xa9X"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Number 0 returns the name unchanged. Otherwise the base is cut to 8 characters less the length
// of the suffix: for LONGFILE and 10, "~10" takes 3, which leaves LONGF and gives LONGF~10. The
// base ends at the first dot, so A.B.C becomes A~1.B.C, and an empty base gives just ~1.
// Characters are counted, not bytes, so the cut keeps each two-byte é whole.
TEST(NumberedNameTest, TheBaseGivesWaySoThatTheNumberFitsEightCharacters) {
  struct Case {
    const char* saved;
    int number;
    const char* numbered;
  };
  const Case cases[] = {
      {"BIG50.BIN", 0, "BIG50.BIN"},       {"BIG50.BIN", 1, "BIG50~1.BIN"},    {"BIG50.BIN", 2, "BIG50~2.BIN"},
      {"BIG50.BIN", 99, "BIG50~99.BIN"},   {"LONGFILE.HTM", 1, "LONGFI~1.HTM"}, {"LONGFILE.HTM", 10, "LONGF~10.HTM"},
      {"LONGFILE.HTM", 99, "LONGF~99.HTM"}, {"README", 3, "README~3"},        {"VERYLONG", 1, "VERYLO~1"},
      {".PRO", 1, "~1.PRO"},               {"A.B.C", 1, "A~1.B.C"},           {"\x82T\x82.TXT", 1, "\x82T\x82~1.TXT"},
      {"R\xc3\xa9SUM\xc3\xa9_F.PDF", 1, "R\xc3\xa9SUM\xc3\xa9~1.PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " " + std::to_string(c.number));
    EXPECT_EQ(dcc::NumberedName(c.saved, c.number), c.numbered);
  }
}

// The comparison ignores case and covers the whole name: CHAT.LO and HALVANE.IN differ by one
// letter and are allowed. Three dots are an ordinary name, unlike one or two.
TEST(NameAllowedTest, RefusesNamesOutsideTheDirectoryAndTheClientsOwnFiles) {
  settings::Config.LogFileName = "Chat.Log";
  struct Case {
    // A `std::string` and not a C string, so that the case with a zero byte inside keeps its full
    // length of 7.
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

// 70000 is 0x00011170, hence the bytes 00 01 11 70. The expected strings are built with an
// explicit length, because a leading zero byte would otherwise end them at once.
TEST(AckBytesTest, TotalMostSignificantByteFirst) {
  EXPECT_EQ(dcc::AckBytes(1024), std::string("\x00\x00\x04\x00", 4));
  EXPECT_EQ(dcc::AckBytes(70000), std::string("\x00\x01\x11\x70", 4));
  EXPECT_EQ(dcc::AckBytes(0), std::string(4, '\0'));
  EXPECT_EQ(dcc::AckBytes(0xFFFFFFFFu), std::string(4, '\xFF'));
}

// Base of the receiving tests. Unlike the sending fixture it makes no server connection, so the
// first transfer gets handle 1; tests that need a server call `Connect` themselves.
class DccScriptedTest : public fake::DccTest {
 protected:
  // An accepted offer of `name`, with an established transfer on handle 1.
  void Accept(const std::string& name, uint64_t size = 20000) {
    dcc::DccOfferReceived("kim", name, {127, 0, 0, 1}, 5000, size);
    dcc::DccAccept();
    appended_.clear();
    driver_.sent.clear();
  }
  // Counts the open calls recorded at the interrupt level, whoever made them. Opening the server
  // connection counts too, so a test that connects has to compare against an earlier count.
  int Opens() const {
    int opens = 0;
    for (const auto& call : fake_.interrupts) opens += call.in.ax == platform::tcpdrv::kCallOpen.Ax();
    return opens;
  }
};

// A file of the saved name is never replaced: the first free numbered name is taken.
TEST_F(DccScriptedTest, AcceptShowsItsLinesAndCreatesTheFileEmpty) {
  Write("LONGFILE.HTM", "old contents");
  dcc::DccOfferReceived("kim", "LongFileName.html", {192, 168, 1, 1}, 5000, 1234);
  dcc::DccAccept();
  // The order of the lines follows the work: the 8.3 name is formed first, then a free name is
  // looked for, and only then is the sender connected to. The truncation note therefore shows
  // LONGFILE.HTM, the name before it was numbered.
  EXPECT_EQ(appended_, (Lines{
                           "- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 LONGFILENAME.HTML^C3 from^C11 kim"_cc,
                           "- ^C3NOTE^C0:^C3 Filename has been truncated to^C4 LONGFILE.HTM"_cc,
                           "- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 LONGFI~1.HTM"_cc,
                           "- ^C3Attempting to connect to^C 192.168.1.1^C0 :^C 5000 ^C3for DCC transfer."_cc,
                           "- ^C3DCC transfer session successfully opened with^C0 192.168.1.1"_cc,
                       }));
  const auto& offer = dcc::DccOffer;
  EXPECT_EQ(offer.FileName, "LONGFI~1.HTM");
  EXPECT_FALSE(offer.Waiting);
  EXPECT_EQ(offer.Handle, 1);
  EXPECT_TRUE(IsOpen(offer.File));
  // The file exists as soon as the connection stands, before any data has come.
  EXPECT_EQ(Read("LONGFI~1.HTM"), "");
  EXPECT_EQ(Read("LONGFILE.HTM"), "old contents");
}

// The note depends on comparing the saved name with the upper-cased offer, so "readme" saved as
// README gives no note. That leaves three lines: accepting, connecting and opened.
TEST_F(DccScriptedTest, NoNoteLineWhenOnlyTheCaseChanged) {
  for (const char* name : {"readme", "REPORT12.TXT"}) {
    SCOPED_TRACE(name);
    // Ends the transfer of the previous pass, since a second offer cannot be accepted while one is
    // open.
    dcc::DccReset();
    appended_.clear();
    dcc::DccOfferReceived("kim", name, {127, 0, 0, 1}, 7, 0);
    dcc::DccAccept();
    ASSERT_EQ(appended_.size(), 3u);
    EXPECT_EQ(appended_[1], "- ^C3Attempting to connect to^C 127.0.0.1^C0 :^C 7 ^C3for DCC transfer."_cc);
  }
}

TEST_F(DccScriptedTest, UnreachableSenderDropsTheOfferWithoutAClose) {
  // The open call itself returns, but the connection is found Closed afterwards. The offer is then
  // dropped without closing the handle, and no file appears, because the file is created only
  // after the connection stands.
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
  // CloseWait right after the open still counts as connected: the sender may have had nothing to
  // send. Accepting therefore succeeds, and the next step finds the end.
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
  // The second pass needs no reset, because a failed connection has already dropped the first
  // offer.
  for (auto [address, port] : {std::pair<net::Octets, uint16_t>{{0, 0, 0, 0}, 5000}, {{127, 0, 0, 1}, 0}}) {
    appended_.clear();
    dcc::DccOfferReceived("kim", "a.txt", address, port, 10);
    dcc::DccAccept();
    EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc);
    EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  }
  EXPECT_EQ(Opens(), 0);
}

// Five chunks wait and one step takes three, leaving two in the queue. Each chunk gets its own
// acknowledgement of the running total: 1024, 2048 and 3072 are 0x0400, 0x0800 and 0x0C00.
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
  // The step takes the two chunks left over and the short one: 4096, 5120 and 5130, the last being
  // 0x140A.
  dcc::DccStep();  // a short chunk is acknowledged with the new total
  EXPECT_EQ(driver_.sent, (Lines{std::string("\0\0\x10\0", 4), std::string("\0\0\x14\0", 4), std::string("\0\0\x14\x0A", 4)}));
  EXPECT_EQ(dcc::DccOffer.FileLength(), 5 * 1024 + 10);
}

// The transfer ends when the offered size has arrived, without waiting for the sender to
// close; what comes past it is not written.
TEST_F(DccScriptedTest, OfferedSizeEndsTheTransferAndNothingPastItIsWritten) {
  // 2500 is 2 * 1024 + 452, so the third chunk is cut after 452 bytes and the fourth is never
  // written. The last acknowledgement is 0x09C4, which is 2500 and not the 3072 that arrived: it
  // counts what was saved.
  Accept("data.bin", 2500);
  for (char c : std::string("abcd")) driver_.reads.push_back(std::string(1024, c));
  // Cleared first, so that the check at the end proves the ending transfer itself asked for a
  // redraw.
  screen::Window.WindowDirty = false;
  dcc::DccStep();
  EXPECT_EQ(Read("DATA.BIN"), std::string(1024, 'a') + std::string(1024, 'b') + std::string(452, 'c'));
  EXPECT_EQ(driver_.sent, (Lines{std::string("\0\0\x04\0", 4), std::string("\0\0\x08\0", 4), std::string("\0\0\x09\xC4", 4)}));
  EXPECT_EQ(appended_, Lines{"- ^C3DCC file transfer closed.^C0 2500^C3 bytes saved to^C4 DATA.BIN"_cc});
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{1});
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_TRUE(screen::Window.WindowDirty);
}

// Past 4 GiB the acknowledgement is the total modulo 2^32, while the status line shows every
// digit of the total and of the size.
TEST_F(DccScriptedTest, PastFourGibTheAcknowledgementWrapsAndTheStatusLineDoesNot) {
  constexpr uint64_t kSize = 6000000000u;
  constexpr off_t kAlready = off_t{1} << 32;  // as if 4 GiB had come already
  Accept("huge.bin", kSize);
  // Lengthening the file is enough to move the total, because the total is taken from the length
  // of the file and not from a separate counter. New data goes after the gap: 4294967296 + 1000
  // gives the 4294968296 in the status line, and its low 32 bits are 1000, or 0x03E8.
  ASSERT_EQ(ftruncate(dcc::DccOffer.File, kAlready), 0);
  driver_.reads.push_back(std::string(1000, 'h'));
  dcc::DccStep();
  EXPECT_EQ(driver_.sent, Lines{std::string("\0\0\x03\xE8", 4)});
  screen::DrawStatusLine();
  // Two ten-digit numbers and an eight-character name fill the 40 columns from 41 to 80 exactly.
  EXPECT_EQ(fake::RowText(24, 41, 80), " DCC: HUGE.BIN [4294968296 / 6000000000]");
}

// A sender that goes silent: the transfer is stopped 120 seconds after the last data, as
// /STOP stops it, with its own line, and the part received is kept.
TEST_F(DccScriptedTest, SilentSenderIsStoppedAfter120Seconds) {
  irc::Connection = {};  // no server: the passes do the transfer's work only
  // Accepting at 1000 puts the first limit at 121000. The data at 61000 moves it to 181000, so the
  // passes at 121000 and at 180999 must leave the transfer running.
  fake_.monotonicMs = 1000;
  Accept("slow.bin");
  driver_.reads.push_back("first");
  fake_.monotonicMs = 61000;
  shell::MainLoopPass();  // the data puts the time-out off to 181000
  fake_.monotonicMs = 121000;
  shell::MainLoopPass();
  shell::MainLoopPass();
  fake_.monotonicMs = 180999;
  shell::MainLoopPass();
  shell::MainLoopPass();
  EXPECT_EQ(dcc::DccOffer.Handle, 1);
  EXPECT_TRUE(appended_.empty());
  // The wait between passes has to end at the limit. A sender that says nothing causes no event,
  // so a longer sleep would stop the transfer late.
  EXPECT_EQ(fake_.wakeTimes.back(), 181000) << "the idle wait ends for the time-out";

  fake_.monotonicMs = 181000;
  shell::MainLoopPass();
  shell::MainLoopPass();
  EXPECT_EQ(appended_, Lines{"- ^C4ERROR!^C3 No data from the sender for 120 seconds; the transfer of^C4 SLOW.BIN^C3 was stopped."_cc});
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{1});
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(dcc::DccOffer.File, -1);
  EXPECT_FALSE(screen::Window.WindowDirty) << "the main loop showed the line";
  EXPECT_EQ(Read("SLOW.BIN"), "first");

  // A transfer that ended before its time-out leaves no timer behind.
  driver_.closed.clear();
  // Accepted at 181000, this transfer would time out at 301000. It is stopped first, so at 400000
  // no line may appear and the idle wait has no wake time left.
  Accept("next.bin");
  dcc::DccStop();
  fake_.monotonicMs = 400000;
  appended_.clear();
  shell::MainLoopPass();
  EXPECT_TRUE(appended_.empty());
  EXPECT_EQ(fake_.wakeTimes.back(), platform::kNoWake);
}

// An empty read on an established connection means only that nothing has come yet. It neither ends
// the transfer nor causes a repeated acknowledgement.
TEST_F(DccScriptedTest, NothingWaitingSendsNothing) {
  Accept("data.bin");
  for (int i = 0; i < 5; ++i) dcc::DccStep();
  EXPECT_TRUE(driver_.sent.empty());
  EXPECT_TRUE(appended_.empty());
  EXPECT_EQ(dcc::DccOffer.Handle, 1);
}

// Runs the same end of a transfer once for each of the two states that mean the sender has closed.
class DccEndStateTest : public DccScriptedTest, public ::testing::WithParamInterface<net::ConnState> {};

TEST_P(DccEndStateTest, ClosedOrCloseWaitEndsTheTransfer) {
  Accept("report.txt");
  driver_.reads.push_back("0123456789");
  dcc::DccStep();
  // Kept in a variable because the end of the transfer resets `DccOffer.File`; the check below
  // asks the system whether this descriptor was really closed.
  const int fd = dcc::DccOffer.File;
  driver_.state = GetParam();
  // The state is looked at before the data, so this read stays in the queue and the file keeps its
  // 10 bytes.
  driver_.reads.push_back("never read");
  screen::Window.WindowDirty = false;
  dcc::DccStep();
  // The sender stopped short of the 20000 bytes offered.
  EXPECT_EQ(appended_, (Lines{"- ^C3DCC file transfer closed.^C0 10^C3 bytes saved to^C4 REPORT.TXT"_cc,
                              "- ^C4ERROR!^C3 The transfer of^C4 REPORT.TXT^C3 is incomplete: 10 of 20000 bytes."_cc}));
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
  // The transfer was already established, so none of these states may end it. Each step still
  // takes its one read, and six states give six z.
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
  // Read before the stop, since the stop clears the field.
  const int fd = dcc::DccOffer.File;
  irc::InterpretCommand("/STOP");
  EXPECT_EQ(appended_.front(), "- ^C3You have aborted the DCC transfer of^C4 PART.ZIP"_cc);
  EXPECT_EQ(driver_.closed, std::vector<uint16_t>{1});
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(Read("PART.ZIP"), "partial");
}

// A name that is never written is refused before anyone is connected to, and the offer
// stays waiting as it was.
TEST_F(DccScriptedTest, NamesThatAreNeverWrittenAreRefusedBeforeConnecting) {
  settings::Config.LogFileName = "chat.log";
  Write("HALVANE.INI", "settings");
  struct Case {
    std::string offered;
    std::string shownName;
  };
  const Case cases[] = {
      {"halvane.ini", "HALVANE.INI"},
      {"Servers.ini", "SERVERS.INI"},
      {"CHAT.LOG", "CHAT.LOG"},
      {"dir\\", ""},
      {"x/..", ".."},
      {std::string("a\0b.txt", 7), std::string("A\0B.TXT", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    // A refused offer stays waiting, so it is cleared before the next case makes its own.
    dcc::DccReset();
    appended_.clear();
    dcc::DccOfferReceived("kim", c.offered, {127, 0, 0, 1}, 5000, 10);
    dcc::DccAccept();
    EXPECT_EQ(appended_.back(),
              "- ^C4ERROR!^C3 Unable to save^C4 "_cc + c.shownName + "^C3: this name is not allowed"_cc);
    EXPECT_TRUE(dcc::DccOffer.Waiting);
    EXPECT_EQ(dcc::DccOffer.FileName, c.offered);
    EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
    EXPECT_EQ(dcc::DccOffer.File, -1);
  }
  EXPECT_EQ(Opens(), 0);
  EXPECT_EQ(Read("HALVANE.INI"), "settings");
  // System calls end a name at the first zero byte. A name with one inside that got through would
  // have created a file called A.
  EXPECT_FALSE(std::filesystem::exists("A"));
}

// Whatever already carries the name (a file, a directory, a FIFO, a link even to nothing, a
// hard link to a file elsewhere) stays as it is: the file gets the first free numbered name.
TEST_F(DccScriptedTest, NothingThatCarriesTheNameIsReplaced) {
  Write("elsewhere.bin", "linked");
  ASSERT_EQ(link("elsewhere.bin", "HARD.BIN"), 0);
  Write("TWICE.BIN", "first");
  Write("TWICE~1.BIN", "second");
  std::filesystem::create_directory("SUBDIR");
  ASSERT_EQ(mkfifo("PIPE.TXT", 0600), 0);
  ASSERT_EQ(symlink("nowhere", "DANGLING.TXT"), 0);
  struct Case {
    const char* offered;
    const char* savedAs;
  };
  const Case cases[] = {
      {"hard.bin", "HARD~1.BIN"}, {"twice.bin", "TWICE~2.BIN"}, {"subdir", "SUBDIR~1"},
      {"pipe.txt", "PIPE~1.TXT"}, {"dangling.txt", "DANGLI~1.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    dcc::DccReset();
    appended_.clear();
    driver_.reads.push_back("new");
    // The size of 3 matches "new", so a single step both saves the data and ends the transfer.
    dcc::DccOfferReceived("kim", c.offered, {127, 0, 0, 1}, 5000, 3);
    dcc::DccAccept();
    // Accepting, the note about the existing file, connecting, opened. A fifth line would mean a
    // truncation note that does not belong here.
    ASSERT_EQ(appended_.size(), 4u);
    EXPECT_EQ(appended_[1], "- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 "_cc + c.savedAs);
    EXPECT_EQ(dcc::DccOffer.FileName, c.savedAs);
    dcc::DccStep();
    EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 3^C3 bytes saved to^C4 "_cc + c.savedAs);
    EXPECT_EQ(Read(c.savedAs), "new");
  }
  EXPECT_EQ(Read("elsewhere.bin"), "linked");
  EXPECT_EQ(Read("TWICE.BIN"), "first");
  EXPECT_EQ(Read("TWICE~1.BIN"), "second");
  EXPECT_TRUE(std::filesystem::is_directory("SUBDIR"));
  EXPECT_TRUE(std::filesystem::is_fifo("PIPE.TXT"));
  EXPECT_TRUE(std::filesystem::is_symlink("DANGLING.TXT"));
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

// Every name up to "~99" taken: the error line comes before any connection, and the offer
// waits for the user to make room.
TEST_F(DccScriptedTest, NoFreeNameIsReportedBeforeConnecting) {
  // Number 0 is the plain name, so the loop takes FULL.TXT and all its numbered forms up to the
  // limit.
  for (int number = 0; number <= dcc::kNumberedNamesMax; ++number) Write(dcc::NumberedName("FULL.TXT", number), "");
  dcc::DccOfferReceived("kim", "full.txt", {127, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();
  EXPECT_EQ(appended_, (Lines{
                           "- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 FULL.TXT^C3 from^C11 kim"_cc,
                           "- ^C4ERROR!^C3 Unable to save^C4 FULL.TXT^C3: no free name"_cc,
                       }));
  EXPECT_EQ(Opens(), 0);
  EXPECT_TRUE(dcc::DccOffer.Waiting);

  std::filesystem::remove("FULL~42.TXT");
  appended_.clear();
  // Accepted again without a new offer, since the refusal left it waiting. The search starts over
  // and finds the one gap at 42.
  dcc::DccAccept();
  EXPECT_EQ(appended_[1], "- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 FULL~42.TXT"_cc);
  EXPECT_EQ(dcc::DccOffer.Handle, 1);
}

// A name taken while the client was connecting gives way to the next free one; when there is
// none, the transfer ends with the error line and nothing is written.
TEST_F(DccScriptedTest, NameTakenWhileConnectingGivesWayToTheNextFreeOne) {
  std::vector<std::string> takeWhileOpening = {"NEW.TXT", "NEW~1.TXT"};
  auto answer = fake_.onInterrupt;
  // Wraps the driver's own handler to create files during the open call, after a free name has
  // been chosen but before the file is made. Creating the file must therefore fail on an existing
  // name, and not empty it, and then go on to the next number. The list is captured by reference,
  // so the assignment further down changes what the second transfer meets.
  fake_.onInterrupt = [&](uint16_t vector, const platform::RegisterBlock& in, platform::RegisterBlock& out) {
    if (in.ax == platform::tcpdrv::kCallOpen.Ax()) {
      for (const std::string& name : takeWhileOpening) Write(name, "taken");
    }
    answer(vector, in, out);
  };
  dcc::DccOfferReceived("kim", "new.txt", {127, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();
  EXPECT_EQ(appended_.back(), "- ^C3DCC transfer session successfully opened with^C0 127.0.0.1"_cc);
  EXPECT_EQ(dcc::DccOffer.FileName, "NEW~2.TXT");
  EXPECT_TRUE(IsOpen(dcc::DccOffer.File));
  EXPECT_EQ(Read("NEW.TXT"), "taken");

  dcc::DccReset();
  // Leaves ALL~7.TXT as the only free name. It is chosen before connecting and then taken during
  // the open, so nothing is left to fall back on.
  for (int number = 0; number <= dcc::kNumberedNamesMax; ++number) {
    if (number != 7) Write(dcc::NumberedName("ALL.TXT", number), "");
  }
  takeWhileOpening = {"ALL~7.TXT"};
  dcc::DccOfferReceived("kim", "all.txt", {127, 0, 0, 1}, 5000, 10);
  dcc::DccAccept();
  // The line names the plain saved name, not the numbered one that was lost. The connection is
  // already open at this point and has to be given up with the offer.
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 ALL.TXT^C3: no free name"_cc);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(dcc::DccOffer.File, -1);
  EXPECT_EQ(Read("ALL~7.TXT"), "taken");
}

// A passive offer is taken by listening: the sender is told the address and port, and the
// token, and the transfer runs once it connects; nothing is connected to.
TEST_F(DccScriptedTest, PassiveOfferIsTakenByListening) {
  UseNetworks("[*]\ndcc_ports = 50000-50100\n");
  Connect();
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND \"my file.txt\" 2130706433 0 4 77^A"_cc);
  ASSERT_TRUE(dcc::DccOffer.Waiting);
  appended_.clear();
  driver_.sent.clear();
  driver_.listenPort = 50007;
  // `Connect` has already opened the server connection, so the count is compared with this value
  // and not with zero.
  const int opensBefore = Opens();
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_, (Lines{
                           "- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 my file.txt^C3 from^C11 kim"_cc,
                           "- ^C3Waiting for^C11 kim^C3 to connect on port^C0 50007^C3."_cc,
                       }));
  EXPECT_EQ(Opens(), opensBefore);
  EXPECT_EQ(driver_.listens, (std::vector<std::pair<uint16_t, uint16_t>>{{50000, 50100}}));
  // The address of the server connection, as the decimal number of its 32 bits.
  EXPECT_NE(driver_.SentBytes().find("PRIVMSG kim :\x01" "DCC SEND \"my file.txt\" 3221225991 50007 4 77\x01\r\n"),
            std::string::npos)
      << driver_.SentBytes();
  // In this test the name keeps its case and its blank and is not cut to 8.3. The data gathers in
  // a file with .part added, which takes the final name when the transfer is complete.
  EXPECT_TRUE(std::filesystem::exists("my file.txt.part"));
  driver_.sent.clear();
  dcc::DccStep();  // still listening: nothing moves
  EXPECT_EQ(driver_.SentBytes(), "");
  driver_.state = net::ConnState::Established;
  // Four bytes, the size offered, so the same step saves them and ends the transfer.
  driver_.reads.push_back("data");
  dcc::DccStep();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 4^C3 bytes saved to^C4 my file.txt"_cc);
  EXPECT_EQ(Read("my file.txt"), "data");
  EXPECT_FALSE(std::filesystem::exists("my file.txt.part"));
}

// A sender that never connects to the listening offer: after 120 s the transfer is given up.
TEST_F(DccScriptedTest, PassiveOfferNobodyConnectsToIsGivenUp) {
  UseNetworks("");
  Connect();
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND f.txt 2130706433 0 4 77^A"_cc);
  irc::InterpretCommand("/ACCEPT");
  ASSERT_NE(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(driver_.listens, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}})) << "any free port";
  fake_.monotonicMs += dcc::kSilenceLimitMs;
  platform::RunDueTimers(platform::LoopKind::Main);
  dcc::DccStep();
  EXPECT_EQ(appended_.back(),
            "- ^C4ERROR!^C3 No connection from^C11 kim^C3 within 120 seconds; the transfer of^C4 f.txt^C3 is given up."_cc);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
}

// An offer made over IPv6 is connected to at the address it gives, through the open by name.
TEST_F(DccScriptedTest, Ipv6OfferIsConnectedToAtItsAddress) {
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND \"my notes.txt\" ::1 38137 15^A"_cc);
  irc::InterpretCommand("/ACCEPT");
  ASSERT_GE(appended_.size(), 2u);
  EXPECT_EQ(appended_[appended_.size() - 2], "- ^C3Attempting to connect to^C ::1^C0 :^C 38137 ^C3for DCC transfer."_cc);
  EXPECT_EQ(appended_.back(), "- ^C3DCC transfer session successfully opened with^C0 ::1"_cc);
  EXPECT_EQ(driver_.namesOpened, std::vector<std::string>{"::1"});
  EXPECT_EQ(dcc::DccOffer.FileName, "MY_NOTES.TXT");

  dcc::DccReset();
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND f :: 38137 15^A"_cc);
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc);
  EXPECT_EQ(driver_.namesOpened.size(), 1u) << "the unspecified address, like 0.0.0.0, is not tried";
}

// The loops above rely on this: the reset must release the descriptor and the connection, not
// merely clear the fields, or each pass would leak both.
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
  // The text is right-aligned: 28 characters after 12 blanks fill the 40 columns.
  EXPECT_EQ(fake::RowText(24, 41, 80), std::string(12, ' ') + "DCC: FILE.ZIP [1024 / 20000]");
  dcc::DccStop();
  screen::DrawStatusLine();
  EXPECT_EQ(fake::RowText(24, 57, 80), "12:00:00 on 12-22-2026 \x19");
}


// Offers with values at and past the ends of their fields: those that do not fit are
// malformed; the accepted ones end in a transfer or in the connect error, never in a hang.
struct BadOfferCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::string fields;  // after "DCC SEND "
  bool malformed;
  // Used only when `malformed` is false, since a malformed offer is never accepted.
  std::string lastLineAfterAccept = "";
};

class DccBadOfferTest : public DccScriptedTest, public ::testing::WithParamInterface<BadOfferCase> {};

TEST_P(DccBadOfferTest, MalformedOrAcceptedSafely) {
  const BadOfferCase& c = GetParam();
  // Only the literal parts go through `_cc`; the fields are added as they are, so their control
  // bytes reach the parser unchanged.
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND "_cc + c.fields + "^A"_cc);
  if (c.malformed) {
    // The whole list is compared, so a malformed offer must give this one line and nothing else.
    EXPECT_EQ(appended_, Lines{"- ^C4ERROR!^C3 Received a malformed ^C0DCC SEND^C3 offer from^C11 kim"_cc});
    EXPECT_FALSE(dcc::DccOffer.Waiting);
    return;
  }
  ASSERT_TRUE(dcc::DccOffer.Waiting);
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_.back(), c.lastLineAfterAccept);
}

// The two endings an accepted offer can have in the cases below.
const std::string kOpened = "- ^C3DCC transfer session successfully opened with^C0 127.0.0.1"_cc;
const std::string kNoConnect = "- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc;

// Sizes are unsigned 64-bit: 2^64 - 1 is accepted, while 2^64 and -1 are malformed instead of
// wrapping. Port 70000 exceeds 16 bits and address 2^32 exceeds 32 bits, so both are malformed.
// Port 0 and address 0 do fit their fields; without a token port 0 is not a passive offer, so both
// end in the connect error.
INSTANTIATE_TEST_SUITE_P(
    Offers, DccBadOfferTest,
    ::testing::Values(BadOfferCase{"SizeMinusOne", "a.txt 2130706433 5000 -1", true},
                      BadOfferCase{"Size2To32", "a.txt 2130706433 5000 4294967296", false, kOpened},
                      BadOfferCase{"Size2To64Less1", "a.txt 2130706433 5000 18446744073709551615", false, kOpened},
                      BadOfferCase{"Size2To64", "a.txt 2130706433 5000 18446744073709551616", true},
                      BadOfferCase{"QuotedNameUnclosed", "\"a b.txt 2130706433 5000 10", true},
                      BadOfferCase{"QuotedNameOfBlanksOnly", "\"   \" 2130706433 5000 10", false, kOpened},
                      BadOfferCase{"Port0", "a.txt 2130706433 0 10", false, kNoConnect},
                      BadOfferCase{"Port70000", "a.txt 2130706433 70000 10", true},
                      BadOfferCase{"Address0", "a.txt 0 5000 10", false, kNoConnect},
                      BadOfferCase{"Address2To32", "a.txt 4294967296 5000 10", true},
                      BadOfferCase{"Name300", std::string(300, 'n') + ".txt 2130706433 5000 10", false, kOpened},
                      BadOfferCase{"NameOfEscAndBel", "\x1b\x07\x1b\x07\x1b.\x07 2130706433 5000 10", false, kOpened}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no dot within reach of the cut, as the name has none at all, so the result is eight
// letters without an extension.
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
  // The offer keeps the original bytes, upper-cased only from a to z. `DiskFileName` turns each
  // into the glyph that the screen shows for it: 0x1B is ←, 0x07 is • and 0x81 is ü.
  EXPECT_EQ(dcc::DccOffer.FileName, "\x1b\x07\x81.TXT");
  EXPECT_EQ(dcc::DiskFileName(dcc::DccOffer.FileName), "←•ü.TXT");
  EXPECT_TRUE(std::filesystem::exists("←•ü.TXT"));
}

// Both names are compared in the form they take on disk. The single byte 0x81 and the UTF-8 pair
// C3 BC both give ü.LOG, so either spelling in the settings protects the same file. U.LOG is a
// different file and stays allowed.
TEST(NameAllowedTest, LogFileIsComparedAsTheLogOpensIt) {
  settings::Config.LogFileName = "\x81.LOG";  // the log is opened as ü.LOG
  EXPECT_FALSE(dcc::NameAllowed("\x81.LOG"));
  EXPECT_TRUE(dcc::NameAllowed("U.LOG"));
  settings::Config.LogFileName = "\xc3\xbc.LOG";  // UTF-8, as HALVANE.INI gives it: ü.LOG as well
  EXPECT_FALSE(dcc::NameAllowed("\x81.LOG"));
  settings::Config.LogFileName = "\x1b.LOG";  // opened as ←.LOG
  EXPECT_FALSE(dcc::NameAllowed("\x1b.LOG"));
  // The settings are shared by all tests in the program, so a log name left here would still be
  // refused in tests that run later.
  settings::Config.LogFileName = {};
}

}  // namespace
