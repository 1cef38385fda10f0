// File transfers as today's clients make them, against the scripted driver: names kept whole
// in the transfer folder, ".part" files and their resume, and the requests that carry it.
#include <sys/stat.h>
#include <unistd.h>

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

TEST(WholeNameTest, KeepsTheNameAndMakesOnlyWhatIsUnsafeHarmless) {
  struct Case {
    std::string offered;
    std::string saved;
  };
  const Case cases[] = {
      {"my holiday notes.txt", "my holiday notes.txt"},
      {"R\xC3\xA9sum\xC3\xA9 final.pdf", "R\xC3\xA9sum\xC3\xA9 final.pdf"},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.odt", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.odt"},
      {"../../etc/passwd", "passwd"},
      {"dir/sub/notes.doc", "notes.doc"},
      {"..\\x.txt", "_..\\x.txt"},  // a backslash is a character of a name here, not a separator
      {"", "_"},
      {"some/dir/", "_"},
      {".", "_."},
      {"..", "_.."},
      {"x/..", "_.."},
      {".bashrc", "_.bashrc"},
      {"\x1b[31mred\x07.txt", "_[31mred_.txt"},
      {std::string("a\0b", 3), "a_b"},
      {"del\x7Fme", "del_me"},
      {"next\xC2\x85line", "next_line"},                 // U+0085, a C1 control
      {"\xE2\x80\xAEgpj.exe", "_gpj.exe"},               // U+202E would show it as exe.jpg
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c", "a_b_c"},   // U+200E, U+200F
      {"\xE2\x81\xA6x\xE2\x81\xA9", "_x_"},              // U+2066, U+2069
      {"\xE2\x80\x94 dash", "\xE2\x80\x94 dash"},        // U+2014 is no control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    EXPECT_EQ(dcc::WholeName(c.offered), c.saved);
  }
}

TEST(WholeNameTest, LongNamesAreCutAtACharacterBeforeTheirExtension) {
  const std::string ascii = dcc::WholeName(std::string(296, 'a') + ".txt");
  EXPECT_EQ(ascii, std::string(dcc::kWholeNameBytesMax - 4, 'a') + ".txt");
  // Two-byte letters: the cut never splits one.
  std::string letters;
  for (int i = 0; i < 150; ++i) letters += "\xC3\xA9";
  const std::string cut = dcc::WholeName(letters + ".pdf");
  EXPECT_LE(cut.size(), dcc::kWholeNameBytesMax);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_EQ((cut.size() - 4) % 2, 0u);
  EXPECT_EQ(cut.substr(0, 2), "\xC3\xA9");
  // An "extension" as long as the name is no extension: the name is cut at its end.
  const std::string noExtension = dcc::WholeName("a." + std::string(300, 'x'));
  EXPECT_EQ(noExtension, "a." + std::string(dcc::kWholeNameBytesMax - 2, 'x'));
  // The numbered form fits as well.
  const std::string numbered = dcc::WholeNumberedName(ascii, 99);
  EXPECT_EQ(numbered.size(), dcc::kWholeNameBytesMax);
  EXPECT_EQ(numbered.substr(numbered.size() - 9), " (99).txt");
}

TEST(WholeNameTest, NumbersGoBeforeTheLastDot) {
  struct Case {
    const char* name;
    int number;
    const char* numbered;
  };
  const Case cases[] = {
      {"notes.txt", 0, "notes.txt"},       {"notes.txt", 1, "notes (1).txt"}, {"notes.txt", 99, "notes (99).txt"},
      {"README", 2, "README (2)"},         {"a.tar.gz", 1, "a.tar (1).gz"},   {"_.bashrc", 1, "_ (1).bashrc"},
      {"my file.txt", 3, "my file (3).txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dcc::WholeNumberedName(c.name, c.number), c.numbered);
  }
}

TEST(WholeNameTest, TheClientsOwnFilesStayRefused) {
  settings::Config.LogFileName = "chat.log";
  for (const char* name : {"IGNORE.INI", "ignore.ini", "HALVANE.INI", "networks.ini", "CHAT.LOG", ".", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dcc::DiskNameAllowed(name));
  }
  EXPECT_TRUE(dcc::DiskNameAllowed("IGNORE.IN"));
  EXPECT_TRUE(dcc::DiskNameAllowed("notes (1).txt"));
}

struct ResumeCase {
  const char* text;
  bool parsed;
  bool accept = false;
  const char* fileName = "";
  uint16_t port = 0;
  uint64_t position = 0;
  const char* token = "";
};

TEST(ParseDccResumeTest, ReadsResumeAndAcceptOfEveryForm) {
  const ResumeCase cases[] = {
      {"\001DCC RESUME file.bin 5000 1024\001", true, false, "file.bin", 5000, 1024},
      {"\001DCC ACCEPT file.bin 5000 1024\001", true, true, "file.bin", 5000, 1024},
      {"\001DCC RESUME \"my file.bin\" 0 7 tok9\001", true, false, "my file.bin", 0, 7, "tok9"},
      {"\001DCC ACCEPT \"my file.bin\" 0 7 tok9", true, true, "my file.bin", 0, 7, "tok9"},
      {"\001DCC RESUME file.bin 65535 5000000000\001", true, false, "file.bin", 65535, 5000000000ull},
      {"\001DCC RESUME file.bin 65536 10\001", false},
      {"\001DCC RESUME file.bin 5000 -1\001", false},
      {"\001DCC RESUME file.bin 5000 18446744073709551616\001", false},
      {"\001DCC RESUME file.bin 5000\001", false},
      {"\001DCC RESUME file.bin\001", false},
      {"\001DCC RESUME \"unclosed 5000 10\001", false},
      {"\001DCC RESUME file.bin 5000 10 tok extra\001", false},
      {"\001DCC SEND file.bin 2130706433 5000 10\001", false},
      {"\001DCC RESUMEfile.bin 5000 10\001", false},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.text);
    irc::DccResumeRequest request;
    ASSERT_EQ(irc::ParseDccResume(c.text, request), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(request.accept, c.accept);
    EXPECT_EQ(request.fileName, c.fileName);
    EXPECT_EQ(request.port, c.port);
    EXPECT_EQ(request.position, c.position);
    EXPECT_EQ(request.token, c.token);
  }
}

class DccWholeTest : public fake::DccTest {
 protected:
  void SetUp() override {
    DccTest::SetUp();
    UseNetworks("");
    Connect();
  }
  void Offer(const std::string& fields) {
    irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC SEND "_cc + fields + "^A"_cc);
    ASSERT_TRUE(dcc::DccOffer.Waiting);
    appended_.clear();
    driver_.sent.clear();
  }
};

TEST_F(DccWholeTest, NameIsKeptAndTheFileIsRenamedWhenWhole) {
  Offer("\"my holiday notes.txt\" 2130706433 5000 6");
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_[0], "- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 my holiday notes.txt^C3 from^C11 kim"_cc);
  EXPECT_EQ(dcc::DccOffer.FileName, "my holiday notes.txt");
  EXPECT_TRUE(std::filesystem::exists("my holiday notes.txt.part"));
  EXPECT_FALSE(std::filesystem::exists("my holiday notes.txt"));
  driver_.reads.push_back("abcdef");
  dcc::DccStep();
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 6^C3 bytes saved to^C4 my holiday notes.txt"_cc);
  EXPECT_EQ(Read("my holiday notes.txt"), "abcdef");
  EXPECT_FALSE(std::filesystem::exists("my holiday notes.txt.part"));
}

// A name that is taken, as a file or as a ".part", gives way to " (1)"; a name taken while
// the file arrived gives way when it is renamed, and nothing is replaced.
TEST_F(DccWholeTest, TakenNamesGiveWayToNumberedOnes) {
  Write("notes.txt", "old");
  Write("notes (1).txt.part", "other part");
  Offer("notes.txt 2130706433 5000 3");
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_[1], "- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 notes (2).txt"_cc);
  Write("notes (2).txt", "taken meanwhile");
  driver_.reads.push_back("new");
  dcc::DccStep();
  EXPECT_EQ(appended_[appended_.size() - 2], "- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 notes (3).txt"_cc);
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 3^C3 bytes saved to^C4 notes (3).txt"_cc);
  EXPECT_EQ(Read("notes.txt"), "old");
  EXPECT_EQ(Read("notes (2).txt"), "taken meanwhile");
  EXPECT_EQ(Read("notes (3).txt"), "new");
  EXPECT_EQ(Read("notes (1).txt.part"), "other part");
}

TEST_F(DccWholeTest, FolderIsCreatedWhenMissing) {
  UseNetworks("[*]\ndcc_folder = downloads/irc\n");
  Offer("a.bin 2130706433 5000 2");
  irc::InterpretCommand("/ACCEPT");
  driver_.reads.push_back("xy");
  dcc::DccStep();
  EXPECT_EQ(Read("downloads/irc/a.bin"), "xy");
  EXPECT_FALSE(std::filesystem::exists("a.bin"));

  // A folder that cannot be made leaves the offer waiting, with the reason.
  Write("plainfile", "");
  UseNetworks("[*]\ndcc_folder = plainfile/sub\n");
  Offer("b.bin 2130706433 5000 2");
  irc::InterpretCommand("/ACCEPT");
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to open the folder^C4 plainfile/sub^C3: Not a directory"_cc);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
}

TEST_F(DccWholeTest, IncompleteTransferKeepsThePartForAResume) {
  Offer("big.iso 2130706433 5000 10");
  irc::InterpretCommand("/ACCEPT");
  driver_.reads.push_back("0123");
  dcc::DccStep();
  driver_.state = net::ConnState::CloseWait;
  dcc::DccStep();
  EXPECT_EQ(appended_.back(),
            "- ^C4ERROR!^C3 The transfer of^C4 big.iso^C3 is incomplete: 4 of 10 bytes; offered again, it can be resumed."_cc);
  EXPECT_EQ(Read("big.iso.part"), "0123");
  EXPECT_FALSE(std::filesystem::exists("big.iso"));
}

// The resume: asked with the offer's port, accepted by the sender with any name, appended to
// the ".part" with acknowledgements that count the bytes it had.
TEST_F(DccWholeTest, ResumeAppendsToThePartFile) {
  Write("big.iso.part", "0123");
  Offer("big.iso 2130706433 5000 10");
  ASSERT_EQ(dcc::ResumablePosition(), std::optional<uint64_t>(4));
  dcc::DccRequestResume(4);
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC RESUME big.iso 5000 4\x01\r\n");
  // An ACCEPT from someone else, or for another port, is not the answer.
  irc::HandleServerLine(":eve!e@h PRIVMSG Mara :^ADCC ACCEPT big.iso 5000 4^A"_cc);
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC ACCEPT big.iso 5001 4^A"_cc);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
  appended_.clear();
  irc::HandleServerLine(":KIM!k@h PRIVMSG Mara :^ADCC ACCEPT file.ext 5000 4^A"_cc);
  ASSERT_FALSE(dcc::DccOffer.Waiting);
  EXPECT_EQ(appended_[0], "- ^C3Resuming^C4 big.iso^C3 at^C0 4^C3 bytes."_cc);
  EXPECT_EQ(appended_[1], "- ^C3Attempting to connect to^C 127.0.0.1^C0 :^C 5000 ^C3for DCC transfer."_cc);
  driver_.sent.clear();
  driver_.reads.push_back("456789");
  dcc::DccStep();
  EXPECT_EQ(driver_.SentBytes(), dcc::AckBytes(10));
  EXPECT_EQ(appended_.back(), "- ^C3DCC file transfer closed.^C0 10^C3 bytes saved to^C4 big.iso"_cc);
  EXPECT_EQ(Read("big.iso"), "0123456789");
}

TEST_F(DccWholeTest, AcceptForAnotherPositionIsRefused) {
  Write("f.bin.part", "01");
  Offer("f.bin 2130706433 5000 10");
  dcc::DccRequestResume(2);
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC ACCEPT f.bin 5000 5^A"_cc);
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3^C11 kim^C3 accepted the resume at a position that was not asked for."_cc);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
  EXPECT_EQ(Read("f.bin.part"), "01");
}

TEST_F(DccWholeTest, SenderThatDoesNotAnswerIsReceivedFromAnewUnderANewName) {
  Write("f.bin.part", "01");
  Offer("f.bin 2130706433 5000 10");
  dcc::DccRequestResume(2);
  fake_.monotonicMs += dcc::kResumeAnswerMs - 1;
  platform::RunDueTimers(platform::LoopKind::Main);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
  fake_.monotonicMs += 1;
  platform::RunDueTimers(platform::LoopKind::Dialog);
  EXPECT_TRUE(dcc::DccOffer.Waiting) << "it waits for the main loop";
  platform::RunDueTimers(platform::LoopKind::Main);
  EXPECT_NE(std::find(appended_.begin(), appended_.end(),
                      "- ^C3No answer to the resume request; receiving^C4 f.bin^C3 anew under a new name."_cc),
            appended_.end());
  EXPECT_FALSE(dcc::DccOffer.Waiting);
  EXPECT_EQ(dcc::DccOffer.FileName, "f (1).bin");
  EXPECT_EQ(Read("f.bin.part"), "01");
  // An ACCEPT that comes too late changes nothing.
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC ACCEPT f.bin 5000 2^A"_cc);
  EXPECT_EQ(dcc::DccOffer.FileName, "f (1).bin");
}

// Only a regular ".part" file shorter than the offered size is resumed; 8.3 names never are.
TEST_F(DccWholeTest, OnlyTheClientsOwnPartFileCanBeResumed) {
  Write("target", "01");
  ASSERT_EQ(symlink("target", "l.bin.part"), 0);
  Offer("l.bin 2130706433 5000 10");
  EXPECT_EQ(dcc::ResumablePosition(), std::nullopt) << "a link";
  Write("s.bin.part", "0123456789");
  Offer("s.bin 2130706433 5000 10");
  EXPECT_EQ(dcc::ResumablePosition(), std::nullopt) << "not shorter";
  Write("u.bin.part", "01");
  Offer("u.bin 2130706433 5000 0");
  EXPECT_EQ(dcc::ResumablePosition(), std::nullopt) << "no size offered";
  UseNetworks("[*]\ndcc_names = dos\n");
  Write("d.bin.part", "01");
  Offer("d.bin 2130706433 5000 10");
  EXPECT_EQ(dcc::ResumablePosition(), std::nullopt) << "8.3 names";
}

// A ".part" file that changed between the question and the sender's answer is not appended to.
TEST_F(DccWholeTest, PartFileThatChangedIsNotAppendedTo) {
  Write("c.bin.part", "01");
  Offer("c.bin 2130706433 5000 10");
  dcc::DccRequestResume(2);
  Write("c.bin.part", "0123");
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC ACCEPT c.bin 5000 2^A"_cc);
  EXPECT_EQ(appended_.back(), "- ^C4ERROR!^C3 Unable to save^C4 c.bin^C3: the .part file has changed"_cc);
  EXPECT_EQ(dcc::DccOffer.Handle, net::kNoConnection);
  EXPECT_EQ(Read("c.bin.part"), "0123");
}

TEST_F(DccWholeTest, PassiveResumeCarriesTheToken) {
  Write("p.bin.part", "01");
  Offer("p.bin 2130706433 0 10 77");
  dcc::DccOffer.OwnAddress = "192.0.2.7";
  dcc::DccRequestResume(2);
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC RESUME p.bin 0 2 77\x01\r\n");
  driver_.sent.clear();
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC ACCEPT p.bin 0 2 78^A"_cc);
  EXPECT_TRUE(dcc::DccOffer.Waiting) << "another token";
  irc::HandleServerLine(":kim!k@h PRIVMSG Mara :^ADCC ACCEPT p.bin 0 2 77^A"_cc);
  EXPECT_FALSE(dcc::DccOffer.Waiting);
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC SEND p.bin 3221225991 40000 10 77\x01\r\n");
}

}  // namespace

namespace {

// /ACCEPT asks in the "Resume" box: Y asks the sender to resume, N receives anew under a new
// name and leaves the ".part" as it was.
TEST_F(DccWholeTest, AcceptAsksWhetherToResume) {
  Write("f.bin.part", "0123");
  Offer("f.bin 2130706433 5000 10");
  // The box is read as it waits, and then answered.
  bool asked = false;
  char key = 'n';
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      if (fake::RowText(row).find("Resume at byte 4 of 10?") != std::string::npos) asked = true;
    }
    if (platform.keys.empty()) platform.keys.push_back(std::string(1, key));
  };
  irc::InterpretCommand("/ACCEPT");
  EXPECT_TRUE(asked);
  EXPECT_EQ(dcc::DccOffer.FileName, "f (1).bin");
  EXPECT_EQ(Read("f.bin.part"), "0123");
  EXPECT_EQ(driver_.SentBytes().find("DCC RESUME"), std::string::npos);

  dcc::DccReset();
  Connect();  // the scripted driver holds one connection: the server's again
  Offer("f.bin 2130706433 5000 10");
  key = 'y';
  irc::InterpretCommand("/ACCEPT");
  fake_.onIdle = nullptr;
  EXPECT_EQ(driver_.SentBytes(), "PRIVMSG kim :\x01" "DCC RESUME f.bin 5000 4\x01\r\n");
  EXPECT_EQ(appended_.back(), "- ^C3Asked^C11 kim^C3 to resume^C4 f.bin^C3 at^C0 4^C3 bytes."_cc);
  EXPECT_TRUE(dcc::DccOffer.Waiting);
}

}  // namespace

namespace {

// Bytes that are no UTF-8 at all are cut where the limit falls, never to nothing.
TEST(WholeNameTest, LongNameOfContinuationBytesIsCutAtTheLimit) {
  const std::string name = dcc::WholeName(std::string(300, '\x94'));
  EXPECT_EQ(name, std::string(dcc::kWholeNameBytesMax, '\x94'));
  const std::string withExtension = dcc::WholeName(std::string(300, '\xB8') + ".\x94\x94");
  EXPECT_EQ(withExtension, std::string(dcc::kWholeNameBytesMax - 3, '\xB8') + ".\x94\x94");
}

}  // namespace
