// HALVANE.INI: the bytes a save writes, what a load makes of a file, the number reader, the
// presence test, and saves that fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "settings_fixture.hpp"

namespace {

using screen::operator""_cc;
using settings::Config;
using settings_test::DirectoryNames;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// A load appends this line even when settings are lacking. The load tests compare it with the
// whole list of appended lines, so an extra message fails them as surely as a lost one.
const std::string kLoadedLine = "- ^C4HALVANE.INI^C was successfully loaded."_cc;
// Follows the loaded line, not in its place, when a setting has no line in the file or its line is
// no number: a vector of "sixty-one" brings it up just as a file of three lines does.
const std::string kIncompleteLine =
    "- ^C4HALVANE.INI^C is incomplete; the settings it lacks keep their current values."_cc;

// The parameters stand in the order of the file's ten lines: nickname, user line, vector, log file
// name, then the six switches. A table row can so be read against its bytes from left to right.
settings::Settings MakeSettings(std::string nick, std::string user, int16_t vector, std::string log,
                                std::array<int16_t, 6> options) {
  settings::Settings s;
  s.Nickname = std::move(nick);
  s.UserLine = std::move(user);
  s.TcpdrvVector = vector;
  s.LogFileName = std::move(log);
  // The array counts from 0 and Options from 1, so {0, 1, 1, 0, 0, 1} sets Options[2], Options[3]
  // and Options[6] to 1. Slot 0 keeps its default and no test looks at it.
  for (int i = 0; i < 6; ++i) s.Options[i + 1] = options[i];
  return s;
}

// What the settings hold before a load in these tests: each value differs from every file below.
settings::Settings Before() { return MakeSettings("old", "old user", 0x11, "old.log", {0, 1, 1, 0, 0, 1}); }

// Compares the global Config, which is where a load puts its result. The checks are EXPECT, not
// ASSERT, so one failing case reports all the fields that differ instead of the first.
void ExpectSettings(const settings::Settings& expected) {
  EXPECT_EQ(Config.Nickname, expected.Nickname);
  EXPECT_EQ(Config.UserLine, expected.UserLine);
  EXPECT_EQ(Config.TcpdrvVector, expected.TcpdrvVector);
  EXPECT_EQ(Config.LogFileName, expected.LogFileName);
  for (int option = 1; option <= settings::kOptionCount; ++option) {
    EXPECT_EQ(Config.Options[option], expected.Options[option]) << "option " << option;
  }
}

// The tests use bare file names, and several demand that HALVANE.INI is the sole entry of the
// directory. They depend on starting in an empty working directory, and on the fixture collecting
// the lines the settings code appends.
class ConfigurationTest : public settings_test::FileTest {};

// ---- Saving ---------------------------------------------------------------------------

struct SaveCase {
  const char* name;
  settings::Settings settings;
  // The whole file as it must be on disk, with its CR LF pairs written out, so a changed line end
  // or a lost blank fails as well as a wrong value.
  std::string bytes;
};

TEST_F(ConfigurationTest, SaveWritesTheTenLinesByteForByte) {
  // The vector is written as its 16 bits in hexadecimal after &H, without leading zeros: -1
  // becomes &HFFFF. A switch is written in decimal with one place kept for the sign, so 12 becomes
  // " 12" and -5 becomes "-5". Texts go out as they are, blanks included, and an empty one leaves
  // an empty line.
  const SaveCase cases[] = {
      {"worked example", MakeSettings("a", "b", 0x61, "c", {0, 1, 1, 0, 0, 1}),
       "a\r\nb\r\n&H61\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n"},
      {"vector 0", MakeSettings("a", "b", 0, "c", {0, 1, 1, 0, 0, 1}),
       "a\r\nb\r\n&H0\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n"},
      {"vector -1", MakeSettings("a", "b", -1, "c", {0, 1, 1, 0, 0, 1}),
       "a\r\nb\r\n&HFFFF\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n"},
      {"vector 0x7F", MakeSettings("a", "b", 0x7F, "c", {0, 1, 1, 0, 0, 1}),
       "a\r\nb\r\n&H7F\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n"},
      {"vector 0xABC", MakeSettings("a", "b", 0xABC, "c", {0, 1, 1, 0, 0, 1}),
       "a\r\nb\r\n&HABC\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n"},
      {"other switch values", MakeSettings("a", "b", 0x61, "c", {-5, 12, 1, 1, 1, 0}),
       "a\r\nb\r\n&H61\r\nc\r\n-5\r\n 12\r\n 1\r\n 1\r\n 1\r\n 0\r\n"},
      {"empty texts, blanks kept", MakeSettings("", "  two words  ", 0x61, " x.log", {1, 1, 1, 1, 1, 1}),
       "\r\n  two words  \r\n&H61\r\n x.log\r\n 1\r\n 1\r\n 1\r\n 1\r\n 1\r\n 1\r\n"},
  };
  // The cases share one directory, so from the second on each save replaces the file of the case
  // before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config = c.settings;
    // A save that succeeds must leave the caller's text alone. The marker would show it being
    // cleared or overwritten.
    std::string reason = "untouched";
    ASSERT_TRUE(settings::SaveConfiguration(&reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(ReadBytes("HALVANE.INI"), c.bytes);
    // Only the settings file itself is left: the temporary file took its place.
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"HALVANE.INI"});
  }
}

// The new content is 39 bytes long. Written over the old file without cutting it, it would be
// followed by 4961 of the 5000 x's.
TEST_F(ConfigurationTest, SaveReplacesLongerOldContentWhole) {
  WriteBytes("HALVANE.INI", std::string(5000, 'x'));
  Config = MakeSettings("a", "b", 0x61, "c", {0, 1, 1, 0, 0, 1});
  ASSERT_TRUE(settings::SaveConfiguration());
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "a\r\nb\r\n&H61\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
}

TEST_F(ConfigurationTest, SaveKeepsThePermissionsOfTheFileItReplaces) {
  WriteBytes("HALVANE.INI", "old\r\n");
  // The mode differs from the 0644 that a new file gets under the common mask 022. Since the save
  // puts another file in the old one's place, the mode has to be carried over, and a save that
  // forgot to would show here.
  ASSERT_EQ(::chmod("HALVANE.INI", 0640), 0);
  ASSERT_TRUE(settings::SaveConfiguration());
  struct stat info {};
  ASSERT_EQ(::stat("HALVANE.INI", &info), 0);
  // st_mode also holds the file type, so the mask keeps the permission bits alone; without it the
  // comparison would fail for a regular file of the right mode.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ConfigurationTest, NewFileGetsTheUsualPermissions) {
  // With the mask fixed, the expected mode does not depend on who runs the test: 0666 without the
  // bits of 022 is 0644. The mask belongs to the whole process, so it has to be put back for the
  // tests that follow.
  mode_t oldMask = ::umask(022);
  bool saved = settings::SaveConfiguration();
  ::umask(oldMask);
  // Checked after the mask is restored, because a failing ASSERT leaves the test at once and would
  // otherwise leave the mask changed.
  ASSERT_TRUE(saved);
  struct stat info {};
  ASSERT_EQ(::stat("HALVANE.INI", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A file left with Unix line ends by an editor loads whole, and the next save writes CR LF.
TEST_F(ConfigurationTest, AFileWithLfLineEndsIsSavedBackWithCrLf) {
  WriteBytes("HALVANE.INI", "nick\nuser line\n&H61\nirc.log\n 1\n 0\n 1\n 0\n 1\n 0\n");
  // These values differ from the file's texts and vector, so a load that stopped early would let
  // the old ones through into the saved bytes below.
  Config = Before();
  settings::LoadConfiguration();
  ASSERT_TRUE(settings::SaveConfiguration());
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "nick\r\nuser line\r\n&H61\r\nirc.log\r\n 1\r\n 0\r\n 1\r\n 0\r\n 1\r\n 0\r\n");
}

// ---- HALVANE.INI as a symbolic link ------------------------------------------------------

struct LinkCase {
  const char* name;
  // The first pair is HALVANE.INI itself, the name the save is given to work with; a further pair
  // continues the chain.
  std::vector<std::pair<std::string, std::string>> links;  // link name -> what it leads to
  // Named from the test's directory or by an absolute path, unlike a relative link, whose text
  // counts from the directory the link is in.
  std::string file;  // the file the links end at, written beforehand unless `dangling`
  // True when nothing exists at the end of the links, so that the save has to create the file
  // there, with no old content or mode to go by.
  bool dangling;
};

// The save goes to the file the link leads to, through a temporary file beside that file; the
// link stays a link, and no temporary file is left anywhere.
TEST_F(ConfigurationTest, SaveThroughASymbolicLinkReplacesWhatItLeadsTo) {
  const std::string absolute = (std::filesystem::current_path() / "elsewhere" / "abs.ini").string();
  // In the chain, elsewhere/hop holds "../second/real.ini". Counted from elsewhere, that is
  // second/real.ini, but counted from the test's directory it would lead outside it. A save that
  // resolves links against the wrong directory fails this case.
  const LinkCase cases[] = {
      {"relative link into a directory", {{"HALVANE.INI", "elsewhere/real.ini"}}, "elsewhere/real.ini", false},
      {"absolute link", {{"HALVANE.INI", absolute}}, absolute, false},
      {"link to a link", {{"HALVANE.INI", "elsewhere/hop"}, {"elsewhere/hop", "../second/real.ini"}},
       "second/real.ini", false},
      {"link that leads nowhere yet", {{"HALVANE.INI", "elsewhere/new.ini"}}, "elsewhere/new.ini", true},
  };
  const std::string expected = "a\r\nb\r\n&H61\r\nc\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with two empty directories and no settings file. Removing HALVANE.INI takes
    // away the link, not what it leads to, and both directories must exist before the links and
    // files are put into them.
    std::filesystem::remove_all("elsewhere");
    std::filesystem::remove_all("second");
    std::filesystem::remove("HALVANE.INI");
    std::filesystem::create_directory("elsewhere");
    std::filesystem::create_directory("second");
    if (!c.dangling) {
      WriteBytes(c.file, "old\r\n");
      // An uncommon mode, so that finding it again after the save proves it was taken from the old
      // file and is no default.
      ASSERT_EQ(::chmod(c.file.c_str(), 0604), 0);
    }
    // symlink stores the text without looking for the target, which is what lets the dangling case
    // be set up and the chain be made from its first link on.
    for (const auto& [link, to] : c.links) ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0) << link;

    Config = MakeSettings("a", "b", 0x61, "c", {0, 1, 1, 0, 0, 1});
    std::string reason;
    ASSERT_TRUE(settings::SaveConfiguration(&reason)) << reason;
    for (const auto& [link, to] : c.links) {
      // Renaming a temporary file onto HALVANE.INI itself would put a regular file where the link
      // was. The next check reads the link's own text, so a link rewritten to another path fails
      // too.
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << link << " is still a link";
      EXPECT_EQ(std::filesystem::read_symlink(link).string(), to);
    }
    EXPECT_EQ(ReadBytes(c.file), expected);
    // Read by the name the program uses, which follows the links: the chain must still end at the
    // file that was saved.
    EXPECT_EQ(ReadBytes("HALVANE.INI"), expected);
    if (!c.dangling) {
      EXPECT_EQ(std::filesystem::status(c.file).permissions(), static_cast<std::filesystem::perms>(0604));
    }
    // The whole tree is walked, since a temporary file could be left beside the link or beside its
    // target. Links are passed over because is_regular_file follows them, and HALVANE.INI would be
    // counted as a second file.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
      if (!entry.is_symlink() && entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 1u) << "only the saved file, no temporary one";
  }
}

TEST_F(ConfigurationTest, SaveThroughLinksInACircleFailsAndTouchesNothing) {
  // Each link leads to the other, so following them reaches no file. The system reports that as
  // ELOOP, and the save must hand on that reason instead of breaking the circle by replacing a
  // link.
  ASSERT_EQ(::symlink("LOOP.INI", "HALVANE.INI"), 0);
  ASSERT_EQ(::symlink("HALVANE.INI", "LOOP.INI"), 0);
  std::string reason;
  EXPECT_FALSE(settings::SaveConfiguration(&reason));
  EXPECT_EQ(reason, std::strerror(ELOOP));
  EXPECT_TRUE(std::filesystem::is_symlink("HALVANE.INI"));
  // The two links and nothing else: a save that fails this early may not leave a temporary file.
  EXPECT_EQ(DirectoryNames().size(), 2u);
}

// ---- Saves that fail -------------------------------------------------------------------

TEST_F(ConfigurationTest, SaveOverADirectoryFailsWithTheReasonAndLeavesNothingBehind) {
  ASSERT_TRUE(std::filesystem::create_directory("HALVANE.INI"));
  // The file inside makes the loss of the directory visible: if the save cleared the way by
  // removing it, the content check below would fail.
  WriteBytes("HALVANE.INI/keep", "inside");
  Config = MakeSettings("a", "b", 0x61, "c", {0, 1, 1, 0, 0, 1});
  std::string reason;
  EXPECT_FALSE(settings::SaveConfiguration(&reason));
  // Taken from strerror, not written out, so the test holds whatever wording the C library uses
  // for the error.
  EXPECT_EQ(reason, std::strerror(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory("HALVANE.INI"));
  EXPECT_EQ(ReadBytes("HALVANE.INI/keep"), "inside");
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"HALVANE.INI"});
}

// Saves under a file-size limit of 8 bytes and exits with 0 when the save failed with the
// right reason and left the old file and nothing else; meant for a child process.
[[noreturn]] void SaveUnderFileSizeLimit(const std::string& old) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with EFBIG instead, and the save gets the chance to clean up and report it. This
  // variable keeps the limits as found, to be restored after the save.
  struct rlimit unlimited {};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  // The soft limit alone is lowered. The hard limit stays as it was, because a process without
  // privileges may raise the soft limit back up to it but could not raise a lowered hard limit.
  struct rlimit limit {8, unlimited.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The nickname has 32 characters, so the eighth byte falls inside the first line: "a nickna"
  // fits and the rest does not.
  Config = MakeSettings("a nickname longer than the limit", "b", 0x61, "c", {0, 1, 1, 0, 0, 1});
  std::string reason;
  bool saved = settings::SaveConfiguration(&reason);
  // The report below goes to a file too, so the limit is lifted first.
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  // Both checks need the state the failed save left behind, and are made before anything else
  // touches the directory.
  bool intact = ReadBytes("HALVANE.INI") == old;
  bool clean = DirectoryNames() == std::vector<std::string>{"HALVANE.INI"};
  std::fprintf(stderr, "saved=%d intact=%d clean=%d reason=%s\n", saved, intact, clean, reason.c_str());
  // The result travels as an exit code because this runs in a child, where a failed expectation
  // would not reach the parent's report. Code 0 needs all four conditions, the EFBIG reason among
  // them.
  std::exit(!saved && intact && clean && reason == std::strerror(EFBIG) ? 0 : 1);
}

// A file-size limit makes the write itself fail part-way; the limit is set in a child process
// so that nothing else is disturbed by it.
TEST_F(ConfigurationTest, SaveThatCannotWriteEverythingLeavesTheOldFileIntact) {
  const std::string old = "keep\r\nme\r\n&H61\r\nold.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";
  WriteBytes("HALVANE.INI", old);
  // Passes when the child exits with 0 and its error output matches the text. The reason is left
  // out of the pattern, since its wording depends on the C library; the exit code already covers
  // it.
  EXPECT_EXIT(SaveUnderFileSizeLimit(old), ::testing::ExitedWithCode(0), "saved=0 intact=1 clean=1");
}

TEST_F(ConfigurationTest, SaveFailedLineNamesTheReason) {
  // The reason is put after the colon as given, so a text from strerror and one of the program's
  // own read alike.
  EXPECT_EQ(settings::SaveFailedLine("No space left on device"),
            "- ^C4ERROR!^C3 Unable to save^C4 HALVANE.INI^C3: No space left on device"_cc);
}

// ---- The number reader -----------------------------------------------------------------

struct NumberCase {
  const char* text;
  int16_t value;
  // False does not mean that value is 0: "12abc" gives 12 and false, so a caller has to look at
  // this before it takes the value.
  bool wellFormed;
  // Counts the blanks and the line end or comma that closes the field, so the next field starts at
  // this offset. For "97\r\nX" it is 4, two digits and CR LF, which leaves X.
  std::size_t consumed;
};

TEST(ReadNumber, ReadsTheFieldAndTakesItsEnd) {
  // Values wrap to 16 bits: 70000 gives 4464 and -65535 gives 1. A well-formed number ends at a
  // comma, a blank or a line end, and in " 1 0" the first field takes 3 bytes, leaving the 0. A
  // malformed one is taken with its whole line, so "&H61xyz\r\n" uses 9 bytes and the next field
  // still starts on the next line.
  const NumberCase cases[] = {
      {"&H61\r\nX", 0x61, true, 6},
      {"&h61\r\nX", 0x61, true, 6},
      {"&H7f\r\n", 0x7F, true, 6},
      {"&HFFFF\r\n", -1, true, 8},
      {"&H12345\r\n", 0x2345, true, 9},  // cut to the low 16 bits
      {"97\r\nX", 97, true, 4},
      {"-5\r\n", -5, true, 4},
      {"+7\r\n", 7, true, 4},
      {"70000\r\n", 70000 - 65536, true, 7},
      {"4294967297\r\n", 1, true, 12},  // 2^32 + 1
      {"-65535\r\n", 1, true, 8},
      {"   1\r\n 0", 1, true, 6},   // blanks before
      {" 1   \r\n 0", 1, true, 7},  // blanks after
      {" 1\rX", 1, true, 3},       // a CR without LF ends the line alone
      {" 1\r\r\n", 1, true, 3},
      {" 1", 1, true, 2},          // the end of the file ends the number
      {"1,0\r\n", 1, true, 2},     // a comma ends the field
      {" 1 , 0", 1, true, 4},
      {" 1 0\r\n", 1, true, 3},     // a blank ends the number; the next field starts at 0
      {"\r\n 1", 0, false, 2},     // an empty line is no number
      {"", 0, false, 0},
      {"   ", 0, false, 3},
      {"&H\r\n", 0, false, 4},
      {"&HXYZ\r\n", 0, false, 7},
      {"&H61xyz\r\n", 0x61, false, 9},
      {"12abc\r\n", 12, false, 7},
      {"abc\r\n", 0, false, 5},
      {"-\r\n", 0, false, 3},
      {"1\n 0\r\n", 1, true, 2},    // a lone LF ends the line too
      {" 1 \n 0", 1, true, 4},
      {"1\n\r", 1, true, 2},       // LF then CR: the CR ends the next line
      {"&H61\nX", 0x61, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    settings::NumberReading reading = settings::ReadNumber(c.text);
    EXPECT_EQ(reading.value, c.value);
    EXPECT_EQ(reading.wellFormed, c.wellFormed);
    EXPECT_EQ(reading.consumed, c.consumed);
  }
}

TEST(HexDigits, UpperCaseWithoutLeadingZeros) {
  // The value is shown as its unsigned 16 bits, so -32768 is 8000 and not a signed number. Zero
  // must give one digit, not an empty text.
  const std::pair<int16_t, const char*> cases[] = {{0x61, "61"}, {0x7F, "7F"}, {0, "0"}, {-1, "FFFF"}, {0xA, "A"},
                                                   {-32768, "8000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(settings::HexDigits(value), text) << value;
}

// ---- Loading ---------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string bytes;
  // All the settings after the load, including those the file lacks, which must equal what
  // Before() put there.
  settings::Settings expected;
  bool complete;
};

TEST_F(ConfigurationTest, LoadReadsWhatTheFileHoldsAndKeepsWhatItLacks) {
  // Settings are matched to lines by position. In the LF CR case the empty second line is the user
  // line, "u" falls to the vector and is no number, so 0x11 stays, and "&H61" becomes the log file
  // name. A bad or empty switch line costs that switch alone: the ones after it are still read
  // from their own lines. An empty nickname is replaced by the fallback and does not count as
  // incomplete.
  const LoadCase cases[] = {
      {"as saved", "nick\r\nuser line\r\n&H61\r\nirc.log\r\n 1\r\n 0\r\n 1\r\n 0\r\n 1\r\n 0\r\n",
       MakeSettings("nick", "user line", 0x61, "irc.log", {1, 0, 1, 0, 1, 0}), true},
      {"decimal vector, switches with and without blanks, no line end at the end",
       "n\r\nu\r\n97\r\nl\r\n1\r\n0  \r\n  1\r\n0\r\n1 \r\n0",
       MakeSettings("n", "u", 0x61, "l", {1, 0, 1, 0, 1, 0}), true},
      {"lower-case h", "n\r\nu\r\n&h7f\r\nl\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("n", "u", 0x7F, "l", {0, 0, 0, 0, 0, 0}), true},
      {"empty nickname", "\r\nu\r\n&H0\r\nl\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("Halvane_User", "u", 0, "l", {0, 0, 0, 0, 0, 0}), true},
      {"blanks kept", "  nick  \r\n  user  \r\n&H61\r\n  log  \r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("  nick  ", "  user  ", 0x61, "  log  ", {0, 0, 0, 0, 0, 0}), true},
      {"an LF without CR ends a line", "n\nu\r\n&H61\r\nl\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("n", "u", 0x61, "l", {0, 0, 0, 0, 0, 0}), true},
      {"lone CRs", "n\ru\r&H61\rl\r 1\r 0\r 1\r 0\r 1\r 0\r",
       MakeSettings("n", "u", 0x61, "l", {1, 0, 1, 0, 1, 0}), true},
      {"line ends mixed", "n\r\nu\n&H61\rl\n 1\r\n 0\n 1\r 0 \n1\n 0",
       MakeSettings("n", "u", 0x61, "l", {1, 0, 1, 0, 1, 0}), true},
      {"LF CR is two line ends", "n\n\ru\r\n&H61\r\n", MakeSettings("n", "", 0x11, "&H61", {0, 1, 1, 0, 0, 1}),
       false},
      {"other switch values kept", "n\r\nu\r\n&H61\r\nl\r\n 5\r\n-5\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("n", "u", 0x61, "l", {5, -5, 0, 0, 0, 0}), true},
      {"vector cut to 16 bits", "n\r\nu\r\n&H12345\r\nl\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("n", "u", 0x2345, "l", {0, 0, 0, 0, 0, 0}), true},
      {"vector outside 00h to FFh kept", "n\r\nu\r\n&H1FF\r\nl\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("n", "u", 0x1FF, "l", {0, 0, 0, 0, 0, 0}), true},
      {"anything after the tenth line is ignored",
       "n\r\nu\r\n&H61\r\nl\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\nmore\r\n",
       MakeSettings("n", "u", 0x61, "l", {0, 0, 0, 0, 0, 0}), true},
      {"three lines", "n\r\nu\r\n&H62\r\n", MakeSettings("n", "u", 0x62, "old.log", {0, 1, 1, 0, 0, 1}), false},
      {"one line without a line end", "nick", MakeSettings("nick", "old user", 0x11, "old.log", {0, 1, 1, 0, 0, 1}),
       false},
      {"vector is no number", "n\r\nu\r\nsixty-one\r\nl\r\n 1\r\n 1\r\n 1\r\n 1\r\n 1\r\n 1\r\n",
       MakeSettings("n", "u", 0x11, "l", {1, 1, 1, 1, 1, 1}), false},
      {"third switch is no number", "n\r\nu\r\n&H61\r\nl\r\n 1\r\n 0\r\n on\r\n 1\r\n 1\r\n 1\r\n",
       MakeSettings("n", "u", 0x61, "l", {1, 0, 1, 1, 1, 1}), false},
      {"an empty switch line", "n\r\nu\r\n&H61\r\nl\r\n 0\r\n\r\n 0\r\n 0\r\n 0\r\n 0\r\n",
       MakeSettings("n", "u", 0x61, "l", {0, 1, 0, 0, 0, 0}), false},
      {"only LF line ends, as Linux editors write", "nick\nuser line\n&H61\nirc.log\n 1\n 0\n 1\n 0\n 1\n 0\n",
       MakeSettings("nick", "user line", 0x61, "irc.log", {1, 0, 1, 0, 1, 0}), true},
      {"LF ends with an empty nickname", "\nu\n&H0\nl\n 0\n 0\n 0\n 0\n 0\n 0\n",
       MakeSettings("Halvane_User", "u", 0, "l", {0, 0, 0, 0, 0, 0}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so lines of the case before would be counted with
    // this one.
    appended_.clear();
    // A kept setting can be told from a read one only if the starting values are known, so they
    // are set again for each case.
    Config = Before();
    WriteBytes("HALVANE.INI", c.bytes);
    settings::LoadConfiguration();
    ExpectSettings(c.expected);
    std::vector<std::string> lines{kLoadedLine};
    if (!c.complete) lines.push_back(kIncompleteLine);
    EXPECT_EQ(Appended(), lines);
    // Loading never rewrites the file.
    EXPECT_EQ(ReadBytes("HALVANE.INI"), c.bytes);
  }
}

TEST_F(ConfigurationTest, WhatSaveWritesLoadsBackTheSame) {
  const settings::Settings cases[] = {
      MakeSettings("a", "b", 0x61, "c", {0, 1, 1, 0, 0, 1}),
      MakeSettings("  Nick  ", "  the user line  ", 0, " log file.txt ", {1, 1, 1, 1, 1, 1}),
      MakeSettings("x", "y", -1, "z", {0, 0, 0, 0, 0, 0}),
      MakeSettings("x", "y", 0x7F, "z", {-5, 2, 32767, -32768, 1, 0}),
      MakeSettings("\x03" "4red\x02", "bytes\x01\x1f\x7finside", 0x100, "\x7f\x01", {0, 1, 1, 0, 0, 1}),
      MakeSettings("\xc5\x81ukasz", "\xce\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                   0x61, "caf\xc3\xa9.log", {0, 1, 1, 1, 0, 1}),
  };
  for (const auto& saved : cases) {
    SCOPED_TRACE(saved.Nickname);
    Config = saved;
    ASSERT_TRUE(settings::SaveConfiguration());
    Config = Before();
    appended_.clear();
    settings::LoadConfiguration();
    ExpectSettings(saved);
    EXPECT_EQ(Appended(), std::vector<std::string>{kLoadedLine});
  }
}

// The texts are UTF-8 inside. A file that is well-formed UTF-8 is read as it is; any other is
// read wholly as code page 437, as files written before were; a save writes UTF-8, which a
// load gives back unchanged.
TEST_F(ConfigurationTest, TextsAreReadAsUtf8OrWhollyAsCp437AndSavedAsUtf8) {
  struct Case {
    const char* name;
    std::string file;
    std::array<std::string, 3> texts;  // nickname, user line, log file name, as UTF-8
  };
  const std::string options = "\r\n&H61\r\n";
  const std::string switches = "\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";
  const auto file = [&](std::string nick, std::string user, std::string log) {
    return nick + "\r\n" + user + options + log + switches;
  };
  const Case cases[] = {
      {"plain ASCII", file("nick", "Plain User", "irc.log"), {"nick", "Plain User", "irc.log"}},
      {"UTF-8 nickname, real name and file name",
       file("\xc5\x81ukasz", "\xd0\x9b\xd0\xb5\xd0\xbd\xd0\xb0 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "caf\xc3\xa9.log"),
       {"Łukasz", "Лена 日本 😀", "café.log"}},
      {"an old file in code page 437, byte 82h", file("caf\x82", "Jos\x82 \x81" "ber \xe3", "LOG\x90" ".TXT"),
       {"café", "José über π", "LOGÉ.TXT"}},
      {"UTF-8 but for one byte: all of it is code page 437", file("\xc5\x81ukasz", "caf\x82", "l"),
       {"┼üukasz", "café", "l"}},
      {"a character cut short at the end of the file", "n\r\nu" + options + "caf\xc3", {"n", "u", "caf├"}},
      {"control bytes stay themselves", file("\x03" "4red", "a\x01\x7f" "b", "l"), {"\x03" "4red", "a\x01\x7f" "b", "l"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config = Before();
    WriteBytes("HALVANE.INI", c.file);
    settings::LoadConfiguration();
    EXPECT_EQ(Config.Nickname, c.texts[0]);
    EXPECT_EQ(Config.UserLine, c.texts[1]);
    EXPECT_EQ(Config.LogFileName, c.texts[2]);
    ASSERT_TRUE(settings::SaveConfiguration());
    const std::string saved = ReadBytes("HALVANE.INI");
    EXPECT_TRUE(saved.starts_with(c.texts[0] + "\r\n" + c.texts[1] + options + c.texts[2] + "\r\n")) << saved;
    Config = Before();
    settings::LoadConfiguration();
    EXPECT_EQ(Config.Nickname, c.texts[0]);
    EXPECT_EQ(Config.UserLine, c.texts[1]);
    EXPECT_EQ(Config.LogFileName, c.texts[2]);
  }
}

// A byte held inside that is not part of well-formed UTF-8 is saved as the UTF-8 of its code
// page 437 character: the file stays UTF-8 as a whole, so the rest of it still reads as saved.
TEST_F(ConfigurationTest, AByteThatIsNoUtf8IsSavedAsItsCp437Character) {
  Config = MakeSettings("\xc5\x81ukasz", "caf\xc3\xa9 \xff", 0x61, "\x82.log", {0, 1, 1, 0, 0, 1});
  ASSERT_TRUE(settings::SaveConfiguration());
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "Łukasz\r\ncafé \u00a0\r\n&H61\r\né.log\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n");
  Config = Before();
  settings::LoadConfiguration();
  EXPECT_EQ(Config.Nickname, "Łukasz");
  EXPECT_EQ(Config.UserLine, "café \u00a0");
  EXPECT_EQ(Config.LogFileName, "é.log");
}

// A text holding CR, LF or NUL would end its line early and make the rest a setting of its
// own: such a save is refused with its reason, and the file stays as it was.
TEST_F(ConfigurationTest, AValueWithALineBreakOrNulIsNeverSaved) {
  const std::string kept = "kept\r\nfile\r\n";
  // The NUL case gives its length, as the constructor would otherwise stop at the NUL and make the
  // harmless text "a".
  for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("\n")}) {
    // The member pointer runs over the three texts, so the four bad values make twelve saves. The
    // numbers need no such test, as their digits cannot hold a line break.
    for (std::string settings::Settings::*text :
         {&settings::Settings::Nickname, &settings::Settings::UserLine, &settings::Settings::LogFileName}) {
      SCOPED_TRACE(::testing::PrintToString(bad));
      WriteBytes("HALVANE.INI", kept);
      // Good values first, so that the single bad text set next is the sole cause of the refusal.
      Config = MakeSettings("nick", "user", 0x61, "log.txt", {0, 1, 1, 0, 0, 1});
      Config.*text = bad;
      std::string reason;
      EXPECT_FALSE(settings::SaveConfiguration(&reason));
      EXPECT_EQ(settings::SaveFailedLine(reason),
                "- ^C4ERROR!^C3 Unable to save^C4 HALVANE.INI^C3: a setting holds a line break or NUL byte."_cc);
      EXPECT_EQ(ReadBytes("HALVANE.INI"), kept);
      EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"HALVANE.INI"});
    }
  }
}

TEST_F(ConfigurationTest, EmptyNicknameComesBackAsTheFallback) {
  // The one text that does not survive a save and a load: it is written as an empty line, and the
  // loader puts the fallback in its place. The user line shows that the lines after it keep their
  // places.
  Config = MakeSettings("", "b", 0x61, "c", {0, 1, 1, 0, 0, 1});
  ASSERT_TRUE(settings::SaveConfiguration());
  Config = Before();
  settings::LoadConfiguration();
  EXPECT_EQ(Config.Nickname, "Halvane_User");
  EXPECT_EQ(Config.UserLine, "b");
}

// ---- Bad input -------------------------------------------------------------------------

TEST_F(ConfigurationTest, RandomBytesLoadAndSayTheFileIsIncomplete) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so every run loads
  // the same bytes and a failing round can be repeated by its number.
  std::mt19937 random(20260522);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Between 1 and 4096 bytes, so the file is never empty.
    std::string bytes(static_cast<std::size_t>(1 + random() % 4096), '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    WriteBytes("HALVANE.INI", bytes);
    appended_.clear();
    Config = Before();
    settings::LoadConfiguration();
    EXPECT_EQ(Appended(), (std::vector<std::string>{kLoadedLine, kIncompleteLine}));
  }
}

TEST_F(ConfigurationTest, TenMegabyteFirstLineLoads) {
  // Long, but still taken as a nickname. The loader's limit on a line has to lie above this
  // length, while the test with a gibibyte shows that there is one.
  const std::size_t kLength = 10 * 1024 * 1024;
  std::string rest = "\r\nu\r\n&H61\r\nl\r\n 0\r\n 1\r\n 1\r\n 0\r\n 0\r\n 1\r\n";
  WriteBytes("HALVANE.INI", std::string(kLength, 'N') + rest);
  Config = Before();
  settings::LoadConfiguration();
  // The size is compared and not the text, so that a failure does not print ten megabytes.
  EXPECT_EQ(Config.Nickname.size(), kLength);
  EXPECT_EQ(Config.UserLine, "u");
  EXPECT_EQ(Config.TcpdrvVector, 0x61);
  EXPECT_EQ(Appended(), std::vector<std::string>{kLoadedLine});

  // The same line with nothing after it: the rest of the settings are missing, and the user is told.
  WriteBytes("HALVANE.INI", std::string(kLength, 'N'));
  Config = Before();
  appended_.clear();
  settings::LoadConfiguration();
  EXPECT_EQ(Config.Nickname.size(), kLength);
  EXPECT_EQ(Config.UserLine, "old user");
  EXPECT_EQ(Appended(), (std::vector<std::string>{kLoadedLine, kIncompleteLine}));
}

// The bytes this process has read from files so far (the kernel's count).
long long BytesRead() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  // The result -1 stands for no count at all; the caller tests for it before it trusts a
  // difference.
  if (io == nullptr) return -1;
  long long count = -1;
  char name[64];
  long long value;
  while (std::fscanf(io, "%63s %lld", name, &value) == 2) {
    // The rchar entry counts what read calls return, from the page cache too. The entry for bytes
    // fetched from storage would miss a file that was just written or a hole.
    if (std::string(name) == "rchar:") count = value;
  }
  std::fclose(io);
  return count;
}

// A file of `size` bytes that starts with `start`, the rest a hole (it takes no disk).
void WriteSparse(const std::string& start, off_t size) {
  WriteBytes("HALVANE.INI", start);
  // Growing a file with truncate fills it with zero bytes, which hold no line end. A failing
  // ASSERT here leaves this helper alone, and the calling test goes on.
  ASSERT_EQ(::truncate("HALVANE.INI", size), 0);
}

// The shift is done in off_t, so the type of the size is that of the truncate call.
constexpr off_t kGibibyte = off_t{1} << 30;

// The loader reads the ten lines, not the rest of the file.
TEST_F(ConfigurationTest, AHugeFileCostsOnlyItsTenLines) {
  WriteSparse("n\r\nu\r\n&H61\r\nl\r\n 1\r\n 0\r\n 1\r\n 0\r\n 1\r\n 0\r\n", kGibibyte);
  Config = Before();
  long long before = BytesRead();
  ASSERT_GE(before, 0) << "/proc/self/io is needed";
  settings::LoadConfiguration();
  // The difference also takes in the reading of /proc/self/io. The bound of 1 MiB has room for
  // that and for a buffered reader, yet is a thousandth of the file.
  long long read = BytesRead() - before;
  ExpectSettings(MakeSettings("n", "u", 0x61, "l", {1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(Appended(), std::vector<std::string>{kLoadedLine});
  EXPECT_LT(read, 1024 * 1024) << "bytes read";
}

// A line longer than any setting could be is not taken: neither it nor what follows it is read,
// and the user is told that the file is incomplete.
TEST_F(ConfigurationTest, AGibibyteWithoutALineEndIsNotReadWhole) {
  // The endless line is the nickname in the first round and the user line in the second, where the
  // nickname before it must still be taken.
  for (const std::string start : {"", "nick\r\n"}) {
    SCOPED_TRACE(start);
    appended_.clear();
    WriteSparse(start, kGibibyte);
    Config = Before();
    long long before = BytesRead();
    settings::LoadConfiguration();
    long long read = BytesRead() - before;
    EXPECT_EQ(Config.Nickname, start.empty() ? "old" : "nick");
    EXPECT_EQ(Config.UserLine, "old user");
    EXPECT_EQ(Appended(), (std::vector<std::string>{kLoadedLine, kIncompleteLine}));
    // The loader may read up to its limit before it gives the line up, so the bound is wider than
    // in the test above, but far below the gibibyte.
    EXPECT_LT(read, 32 * 1024 * 1024) << "bytes read";
  }
}

// ---- The presence test -----------------------------------------------------------------

TEST_F(ConfigurationTest, PresenceTestCountsOnlyNonEmptyFilesAndLeavesAnEmptyOneBehind) {
  // Asking creates the file when there is none, which is why it exists afterwards. The second
  // question gets the same answer because the file is still empty: presence here means having
  // content.
  EXPECT_FALSE(settings::FilePresent("HALVANE.INI"));
  EXPECT_TRUE(std::filesystem::exists("HALVANE.INI"));
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "");
  EXPECT_FALSE(settings::FilePresent("HALVANE.INI"));

  WriteBytes("SERVERS.INI", "x");
  EXPECT_TRUE(settings::FilePresent("SERVERS.INI"));
  // The test may create a file but must not empty one that has content.
  EXPECT_EQ(ReadBytes("SERVERS.INI"), "x");
}

TEST_F(ConfigurationTest, PresenceTestCountsAFileThatMayNotBeWritten) {
  WriteBytes("HALVANE.INI", "a\r\n");
  // Without write permission an ordinary user cannot open the file for writing, which the presence
  // test must not take for absence.
  ASSERT_EQ(::chmod("HALVANE.INI", 0444), 0);
  EXPECT_TRUE(settings::FilePresent("HALVANE.INI"));
  EXPECT_EQ(ReadBytes("HALVANE.INI"), "a\r\n");
}

}  // namespace
