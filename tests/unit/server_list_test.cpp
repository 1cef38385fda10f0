// SERVERS.INI read and written, and the server list dialog with its Add box.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/cp437.hpp"
#include "platform/key_decoder.hpp"
#include "platform/tcpdrv_contract.hpp"
#include "settings_fixture.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace {

using screen::operator""_cc;
using settings::Servers;
using settings_test::DirectoryNames;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// Message lines carry ^C marks through the _cc literal. The screen shows the text without them, so
// tests that read a row compare against plain text, while tests on appended lines compare against
// these marked strings.
const std::string kDoesNotExist = "- ^C4SERVERS.INI^C does not exist!"_cc;
const std::string kMoreThanFifty = "- ^C4SERVERS.INI^C holds more than 50 entries; only the first 50 are shown."_cc;
const std::string kListFull = "- ^C4ERROR!^C3 The server list is full (50 entries)."_cc;

// LoadedLine(3) gives "- Loaded^C0 3^C server entries."; the count goes between the two marks as
// plain decimal digits.
std::string LoadedLine(int count) { return "- Loaded^C0 "_cc + std::to_string(count) + "^C server entries."_cc; }

// Keys as the platform reads them.
std::string Extended(uint8_t scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }
// Each of these keys is two bytes long, a NUL and then the scan code. Extended builds the string
// from a character list because a string literal would end at the leading NUL and lose the key.
const std::string kUp = Extended(72), kDown = Extended(80), kAltA = Extended(30), kAltD = Extended(32),
                  kAltC = Extended(46), kF1 = Extended(59);
const std::string kEnter = "\r", kEscape = "\x1B", kBackspace = "\x08";

using Entries = std::vector<std::pair<std::string, std::string>>;  // (address, description)

// Slots are counted from 1, so slot 0 is not looked at. Each pair puts the address first, whereas
// a list entry is initialised with the description first; code that moves values between the two
// has to swap them.
Entries ListedEntries() {
  Entries entries;
  for (int n = 1; n <= Servers.ServerCount; ++n) {
    entries.emplace_back(Servers.ServerList[n].address, Servers.ServerList[n].description);
  }
  return entries;
}

// "n.n.n.n 6667,Server n" lines for entries 1 to count.
std::string NumberedFile(int count, int first = 1) {
  // The second argument shifts the range: NumberedFile(5, 51) gives entries 51 to 55. A count of 0
  // gives an empty string, and so an empty file when loaded. Numbers above 255 still serve, since
  // the addresses are only compared as text here.
  std::string file;
  for (int n = first; n < first + count; ++n) {
    file += "10.0.0." + std::to_string(n) + " 6667,Server " + std::to_string(n) + "\r\n";
  }
  return file;
}

class ServerListTest : public settings_test::FileTest {
 protected:
  // Connections the client tried to open (TCPDRV calls with AH 10h).
  long OpenCalls() const {
    // The interrupt log keeps growing during a test. One that counts opens for several runs has to
    // clear fake_.interrupts between them, or earlier opens are counted again.
    return std::count_if(fake_.interrupts.begin(), fake_.interrupts.end(),
                         [](const fake::InterruptCall& call) {
                           return platform::tcpdrv::HighByte(call.in.ax) == platform::tcpdrv::kCallOpen.ah;
                         });
  }
  void TearDown() override {
    // A save writes KeptLines after the list, and Servers outlives the test, so lines left here
    // could turn up in the file that a later test in the same process saves.
    Servers.KeptLines.clear();
    settings_test::FileTest::TearDown();
  }
  // The load also appends its own message, normally the count line. Tests that check what a later
  // step says clear appended_ after calling this.
  void Load(const std::string& file) {
    WriteBytes("SERVERS.INI", file);
    settings::LoadServerList();
  }
  // Keys go to the end of the queue in order; one string is one key press, so an extended key
  // stays together as its two bytes.
  void Keys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) fake_.keys.push_back(key);
  }
  // Runs the dialog until it returns (the keys must close it). The first pass reads no key,
  // so the list is drawn before the keys act (Escape on the first pass closes before that).
  void RunDialog(const std::vector<std::string>& keys) {
    // An empty string in the queue stands for a pass on which no key is waiting.
    fake_.keys.push_back("");
    Keys(keys);
    ui::ShowServerList();
  }
};

// ---- Reading ------------------------------------------------------------------------------

struct ReadCase {
  // The name becomes part of the test's name, so it has to be unique in its table and made of
  // letters and digits, as GoogleTest asks.
  const char* name;
  std::string file;
  Entries entries;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReadCases[] = {
    {"OneEntry", "1.2.3.4 6667,Home\r\n", {{"1.2.3.4 6667", "Home"}}},
    {"NoFinalLineEnd", "1.2.3.4 6667,Home\r\n5.6.7.8,Work", {{"1.2.3.4 6667", "Home"}, {"5.6.7.8", "Work"}}},
    {"NoCommaTakesTheNextLineAsDescription", "1.2.3.4 6667\r\nHome\r\n", {{"1.2.3.4 6667", "Home"}}},
    {"FinalAddressWithoutDescriptionIsDropped", "1.2.3.4,Home\r\n5.6.7.8 6667", {{"1.2.3.4", "Home"}}},
    {"FinalAddressWithCommaButNothingAfter", "1.2.3.4,Home\r\n5.6.7.8,", {{"1.2.3.4", "Home"}}},
    {"TrailingEmptyLineAddsNothing", "1.2.3.4,Home\r\n\r\n", {{"1.2.3.4", "Home"}}},
    {"CommasInDescriptionAreKept", "1.2.3.4,Home, sweet, home\r\n", {{"1.2.3.4", "Home, sweet, home"}}},
    {"AddressBlanksTrimmedDescriptionBlanksKept", " \t 1.2.3.4 6667  ,  Home \t \r\n",
     {{"1.2.3.4 6667", "  Home \t "}}},
    {"EmptyDescription", "1.2.3.4,\r\n5.6.7.8,Work\r\n", {{"1.2.3.4", ""}, {"5.6.7.8", "Work"}}},
    {"EmptyLineInsideBecomesAnEmptyAddress", "1.2.3.4,Home\r\n\r\n5.6.7.8,Work\r\n",
     {{"1.2.3.4", "Home"}, {"", "5.6.7.8,Work"}}},
    {"LineFeedOnlyLines", "1.2.3.4,Home\n5.6.7.8,Work\n", {{"1.2.3.4", "Home"}, {"5.6.7.8", "Work"}}},
    {"LineFeedOnlyWithoutComma", "1.2.3.4\nHome\n", {{"1.2.3.4", "Home"}}},
    {"LoneCarriageReturns", "1.2.3.4,Home\r5.6.7.8,Work\r", {{"1.2.3.4", "Home"}, {"5.6.7.8", "Work"}}},
    {"MixedLineEnds", "1.2.3.4,Home\r\n5.6.7.8,Work\n9.9.9.9,Far\r", {{"1.2.3.4", "Home"}, {"5.6.7.8", "Work"},
                                                                      {"9.9.9.9", "Far"}}},
    {"QuotedAddressReadAsItStands", "\"1.2.3.4 6667\",Home\r\n", {{"\"1.2.3.4 6667\"", "Home"}}},
    {"QuoteWithCommaInsideSplitsAtTheComma", "\"1.2.3.4,6667\",Home\r\n", {{"\"1.2.3.4", "6667\",Home"}}},
};

// Combines the file fixture with a table row, so the helpers above work unchanged inside the
// TEST_P body.
class ServerListReadTest : public ServerListTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ServerListReadTest, EntriesAndCountLine) {
  const ReadCase& c = GetParam();
  Load(c.file);
  EXPECT_EQ(ListedEntries(), c.entries);
  // The whole vector is compared, so a second message, such as the one for more than 50 entries,
  // would fail the case as well.
  EXPECT_EQ(Appended(), std::vector<std::string>{LoadedLine(static_cast<int>(c.entries.size()))});
  // Slots past the count must be blank up to and including kServerSlots, because the dialog can
  // land on the row just past the last entry and use what it finds there.
  for (int n = Servers.ServerCount + 1; n <= settings::kServerSlots; ++n) {
    EXPECT_TRUE(Servers.ServerList[n].address.empty() && Servers.ServerList[n].description.empty());
  }
  EXPECT_EQ(ReadBytes("SERVERS.INI"), c.file) << "loading never writes";
}

// The last argument names each test after its case, so a failing input is known by name rather
// than by its index.
INSTANTIATE_TEST_SUITE_P(Cases, ServerListReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerListTest, ThreeEntriesAreCountedInTheLine) {
  Load(NumberedFile(3));
  // The line is written out in full here, which also checks the LoadedLine helper that the other
  // tests rely on.
  EXPECT_EQ(Appended(), std::vector<std::string>{"- Loaded^C0 3^C server entries."_cc});
}

TEST_F(ServerListTest, MissingOrEmptyFileSaysSoAndLeavesNoFile) {
  // Both ways of having no list must end alike: the same message, a count of zero and no file on
  // disk.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "empty file" : "no file");
    appended_.clear();
    // Two entries are loaded first, so a count of 0 afterwards shows that the second load emptied
    // the list and did not merely leave it alone.
    Load(NumberedFile(2));
    appended_.clear();
    if (exists) {
      WriteBytes("SERVERS.INI", "");
    } else {
      std::filesystem::remove("SERVERS.INI");
    }
    settings::LoadServerList();
    EXPECT_EQ(Servers.ServerCount, 0);
    EXPECT_EQ(Appended(), std::vector<std::string>{kDoesNotExist});
    // For the empty file this means that the load itself deleted it; for the missing one, that the
    // load did not create it.
    EXPECT_FALSE(std::filesystem::exists("SERVERS.INI"));
  }
}

TEST_F(ServerListTest, MoreThanFiftyEntriesLoadsFiftyAndKeepsTheRestOnEverySave) {
  // Of the 55 entries, 1 to 50 go to the list and the lines of 51 to 55 go to KeptLines. The save
  // then has to join the two parts into the same bytes.
  const std::string file = NumberedFile(55);
  Load(file);
  EXPECT_EQ(Servers.ServerCount, 50);
  EXPECT_EQ(Servers.ServerList[50].description, "Server 50");
  EXPECT_EQ(Appended(), (std::vector<std::string>{LoadedLine(50), kMoreThanFifty}));

  ASSERT_TRUE(settings::SaveServerList());
  EXPECT_EQ(ReadBytes("SERVERS.INI"), file) << "the lines after the 50th are written back after the list";

  // With one entry fewer, the list and then the same kept lines; the next load fills the list.
  Servers.ServerList[1] = Servers.ServerList[50];
  // Entry 50 has just been copied to slot 1, so its old slot is blanked and the count lowered with
  // it; otherwise the save would meet the entry twice or find a blank one inside the count.
  Servers.ServerList[50] = {};
  Servers.ServerCount = 49;
  ASSERT_TRUE(settings::SaveServerList());
  ASSERT_TRUE(settings::SaveServerList()) << "a second save still finds the kept lines";
  // One entry, then 2 to 49, then the five kept lines make 54. On the next load Server 51 is
  // therefore the 50th and fills the last slot, and 52 to 55 are kept, which brings the message
  // about more than 50 back.
  const std::string saved = "10.0.0.50 6667,Server 50\r\n" + NumberedFile(48, 2) + NumberedFile(5, 51);
  EXPECT_EQ(ReadBytes("SERVERS.INI"), saved);
  appended_.clear();
  settings::LoadServerList();
  EXPECT_EQ(Servers.ServerList[50].description, "Server 51");
  EXPECT_EQ(Appended(), (std::vector<std::string>{LoadedLine(50), kMoreThanFifty}));
}

TEST_F(ServerListTest, FiftyEntriesAndATrailingEmptyLineAreNotMoreThanFifty) {
  // The empty line after the 50th entry must survive a save, yet it is no entry. The message
  // therefore depends on there being another entry, not on there being anything left in the file.
  const std::string file = NumberedFile(50) + "\r\n";
  Load(file);
  EXPECT_EQ(Appended(), std::vector<std::string>{LoadedLine(50)});
  ASSERT_TRUE(settings::SaveServerList());
  EXPECT_EQ(ReadBytes("SERVERS.INI"), file) << "what follows the 50th entry is kept as read";
}

TEST_F(ServerListTest, ExactlyFiftyEntriesSaveAsTheyWere) {
  // The boundary itself: a full list with nothing behind it gives no extra message and gains no
  // extra line on saving.
  const std::string file = NumberedFile(50);
  Load(file);
  EXPECT_EQ(Appended(), std::vector<std::string>{LoadedLine(50)});
  ASSERT_TRUE(settings::SaveServerList());
  EXPECT_EQ(ReadBytes("SERVERS.INI"), file);
}

// Every line, in the list or after it, is read up to its first 1024 bytes; the rest of a
// longer line is skipped and the next line read as usual.
TEST_F(ServerListTest, EachLineIsReadAndKeptUpToItsFirst1024Bytes) {
  // An address line without a comma and its description line make one saved line: together
  // they are cut to what one line keeps, so that the entry loads back the same.
  Load("1.2.3.4," + std::string(2000, 'y') + "\r\nnext,entry\r\n9.9.9.9 6667\n" + std::string(2000, 'd') + "\n");
  const Entries cut = {{"1.2.3.4", std::string(1024 - 8, 'y')}, {"next", "entry"},
                       {"9.9.9.9 6667", std::string(1024 - 13, 'd')}};
  EXPECT_EQ(ListedEntries(), cut);
  // The entry that came from two lines is now written as one, so this reload takes the other
  // reading path and must still give the same text.
  ASSERT_TRUE(settings::SaveServerList());
  settings::LoadServerList();
  EXPECT_EQ(ListedEntries(), cut);

  // Three kinds of line end are mixed behind the full list. The LF after "a,b" and the CR that
  // follows it are two ends, not one, which leaves an empty line between them, and "c,d" has no
  // end at all.
  const std::string after = std::string(3000, 'x') + "\r\n" + "a,b\n" + "\r" + "c,d";
  Load(NumberedFile(50) + after);
  EXPECT_EQ(Appended().back(), kMoreThanFifty);
  // KeptLines holds text without line ends, and an empty line counts as a line: four items, the
  // first cut from 3000 to 1024 bytes.
  EXPECT_EQ(Servers.KeptLines, (std::vector<std::string>{std::string(1024, 'x'), "a,b", "", "c,d"}));
  ASSERT_TRUE(settings::SaveServerList());
  EXPECT_EQ(ReadBytes("SERVERS.INI"), NumberedFile(50) + std::string(1024, 'x') + "\r\na,b\r\n\r\nc,d\r\n")
      << "a save writes the lines it kept, each ended by CR LF";
}

// The entries are UTF-8 inside. A file that is well-formed UTF-8 is read as it is; any other is
// read wholly as code page 437, as lists written before were; a save writes UTF-8, which a
// load gives back unchanged.
TEST_F(ServerListTest, EntriesAreReadAsUtf8OrWhollyAsCp437AndSavedAsUtf8) {
  struct Case {
    const char* name;
    std::string file;
    Entries entries;
  };
  // One byte decides for the whole file. In the fourth case the lone 82h makes the text invalid
  // UTF-8, so C3 A9 on the other line is read as two characters, "├⌐", instead of "é". The literal
  // is split after \x81 because the letters "be" would otherwise be taken as more hex digits. The
  // 50-entry case must stay last, as the checks after the loop look at what it leaves.
  const Case cases[] = {
      {"plain ASCII", "irc.example.net 6667,Example\r\n", {{"irc.example.net 6667", "Example"}}},
      {"UTF-8 descriptions", "1.2.3.4,\xd0\xa1\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\r\n5.6.7.8,caf\xc3\xa9\r\n",
       {{"1.2.3.4", "Сервер 日本 😀"}, {"5.6.7.8", "café"}}},
      {"an old list in code page 437, byte 82h", "1.2.3.4,Caf\x82 \x81" "ber\r\n", {{"1.2.3.4", "Café über"}}},
      {"UTF-8 but for one byte: all of it is code page 437", "1.2.3.4,caf\xc3\xa9\r\n5.6.7.8,\x82\r\n",
       {{"1.2.3.4", "caf├⌐"}, {"5.6.7.8", "é"}}},
      {"the invalid byte in a line after the list counts too",
       NumberedFile(50) + "more,\x82\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.file);
    // An empty expectation means "not compared", not "no entries"; the 50-entry case is checked
    // through its kept line after the loop.
    if (!c.entries.empty()) {
      EXPECT_EQ(ListedEntries(), c.entries);
    }
    // The reload is compared with what the first load gave instead of with the table, so the case
    // without listed entries is covered too.
    const Entries loaded = ListedEntries();
    const std::vector<std::string> kept = Servers.KeptLines;
    ASSERT_TRUE(settings::SaveServerList());
    settings::LoadServerList();
    EXPECT_EQ(ListedEntries(), loaded);
    EXPECT_EQ(Servers.KeptLines, kept);
  }
  // Byte 82h was turned into é on loading, in the kept line as well as in the list, and is saved
  // as the two bytes C3 A9.
  EXPECT_EQ(Servers.KeptLines, std::vector<std::string>{"more,é"});
  EXPECT_TRUE(ReadBytes("SERVERS.INI").ends_with("more,\xc3\xa9\r\n"));
}

// A UTF-8 line cut at the bytes a line keeps loses the character cut through too.
TEST_F(ServerListTest, ACutNeverSplitsAUtf8Character) {
  const std::string euros = "\xe2\x82\xac";  // € is three bytes: 1016 of them stop at 1014
  std::string description;
  for (int n = 0; n < 400; ++n) description += euros;
  // 400 characters make 1200 bytes, more than either entry can keep. The second entry has its
  // address and description on separate lines, so the cut made when the two are joined is tested
  // as well.
  Load("1.2.3.4," + description + "\r\n5.6.7.8 6667\r\n" + description + "\r\n");
  std::string cut;
  for (int n = 0; n < (1024 - 8) / 3; ++n) cut += euros;
  std::string cutAfterAddress;
  // Here 1011 / 3 is exactly 337, so the last character just fits and must not be dropped.
  for (int n = 0; n < (1024 - 13) / 3; ++n) cutAfterAddress += euros;
  EXPECT_EQ(ListedEntries(), (Entries{{"1.2.3.4", cut}, {"5.6.7.8 6667", cutAfterAddress}}));
  ASSERT_TRUE(settings::SaveServerList());
  settings::LoadServerList();
  EXPECT_EQ(ListedEntries(), (Entries{{"1.2.3.4", cut}, {"5.6.7.8 6667", cutAfterAddress}}));
}

// A code page 437 line grows as UTF-8 (82h becomes two bytes): it keeps what fits the bytes a
// line is saved in, so the saved list loads back the same.
TEST_F(ServerListTest, ALongCp437LineLoadsBackTheSameAfterASave) {
  // The line is 908 bytes in the file, under the limit, but its description would take 1800 bytes
  // as UTF-8. The limit therefore has to be applied after the conversion, not to the bytes as
  // read.
  Load("1.2.3.4," + std::string(900, '\x82') + "\r\n");
  std::string kept;
  // 1016 bytes hold 508 characters of two bytes each, out of the 900 in the file.
  for (int n = 0; n < (1024 - 8) / 2; ++n) kept += "\xc3\xa9";  // é
  EXPECT_EQ(ListedEntries(), (Entries{{"1.2.3.4", kept}}));
  ASSERT_TRUE(settings::SaveServerList());
  settings::LoadServerList();
  EXPECT_EQ(ListedEntries(), (Entries{{"1.2.3.4", kept}}));
}

// A line of 1 GiB, most of it a hole in a sparse file, loads in the memory of one buffer and
// saves as the list with its cut first entry.
TEST_F(ServerListTest, AOneGibibyteLineLoadsInBoundedMemory) {
  // The head is 13 + 1011 = 1024 bytes, exactly what a line keeps, so everything the hole adds to
  // this line falls into the part that is skipped.
  const std::string head = "1.2.3.4 6667," + std::string(1024 - 13, 'x');
  const std::string next = "\r\n5.6.7.8,Next\r\n";
  {
    std::ofstream file("SERVERS.INI", std::ios::binary);
    file << head;
  }
  const off_t lineEnd = off_t{1} << 30;
  // Growing a file with truncate adds bytes that read as NUL and, on file systems with sparse
  // files, take no disk space. None of them may reach the list, because a save refuses a value
  // with a NUL byte and the save below has to succeed.
  ASSERT_EQ(::truncate("SERVERS.INI", lineEnd), 0);
  {
    std::ofstream file("SERVERS.INI", std::ios::binary | std::ios::app);
    // Append mode puts the rest of the file after the hole; opening without it would cut the file
    // back to nothing.
    file << next;
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  settings::LoadServerList();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is a peak that does not fall again, so the difference is how far the load pushed it
  // up. The bound of 16 MiB is far below the 1 GiB line, so holding the line in memory would fail
  // here.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak RSS grew by this many KiB";
  EXPECT_EQ(ListedEntries(), (Entries{{"1.2.3.4 6667", std::string(1024 - 13, 'x')}, {"5.6.7.8", "Next"}}));
  ASSERT_TRUE(settings::SaveServerList());
  EXPECT_EQ(ReadBytes("SERVERS.INI"), head + next);
}

// Only an empty regular file is removed; an empty file reached through a link, and a FIFO,
// stay as they are.
TEST_F(ServerListTest, OnlyAnEmptyRegularFileIsRemoved) {
  WriteBytes("empty", "");
  // Through the link the file looks empty and gets the usual message, but neither the link nor the
  // file it leads to may be deleted.
  ASSERT_EQ(::symlink("empty", "SERVERS.INI"), 0);
  settings::LoadServerList();
  EXPECT_EQ(Appended(), std::vector<std::string>{kDoesNotExist});
  EXPECT_TRUE(std::filesystem::is_symlink("SERVERS.INI"));
  EXPECT_TRUE(std::filesystem::exists("empty"));

  std::filesystem::remove("SERVERS.INI");
  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here. The
  // load has to come back by itself, or the test would hang.
  ASSERT_EQ(::mkfifo("SERVERS.INI", 0600), 0);
  settings::LoadServerList();
  EXPECT_EQ(Servers.ServerCount, 0);
  EXPECT_TRUE(std::filesystem::is_fifo("SERVERS.INI"));
}

// ---- Writing ------------------------------------------------------------------------------

TEST_F(ServerListTest, SavedLineIsTheAddressACommaTheDescriptionAndCrLf) {
  // The description is the first member and the address the second, the reverse of their order in
  // the saved line.
  Servers.ServerList[1] = {"Home", "1.2.3.4 6667"};
  Servers.ServerCount = 1;
  ASSERT_TRUE(settings::SaveServerList());
  // The expected line is given as single bytes, so the check depends on neither the reading code
  // nor the helpers.
  const unsigned char expected[] = {0x31, 0x2E, 0x32, 0x2E, 0x33, 0x2E, 0x34, 0x20, 0x36, 0x36,
                                    0x36, 0x37, 0x2C, 0x48, 0x6F, 0x6D, 0x65, 0x0D, 0x0A};
  EXPECT_EQ(ReadBytes("SERVERS.INI"), std::string(std::begin(expected), std::end(expected)));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"SERVERS.INI"}) << "no temporary file is left";
  // A successful save says nothing; messages are for failures.
  EXPECT_TRUE(Appended().empty());
}

TEST_F(ServerListTest, EmptyListSavesAnEmptyFile) {
  Load(NumberedFile(1));
  Servers.ServerList[1] = {};
  Servers.ServerCount = 0;
  ASSERT_TRUE(settings::SaveServerList());
  // Saving an empty list leaves a file of zero bytes rather than removing it. It is the next load
  // that deletes such a file.
  EXPECT_EQ(ReadBytes("SERVERS.INI"), "");
}

TEST_F(ServerListTest, SavedFileKeepsThePermissionsOfTheOldOne) {
  Load(NumberedFile(1));
  // The save replaces the old file by way of a temporary one, so the mode has to be carried over.
  // 0640 is not what a new file gets under the common umask of 022, which would give 0644.
  ASSERT_EQ(::chmod("SERVERS.INI", 0640), 0);
  ASSERT_TRUE(settings::SaveServerList());
  struct stat info {};
  ASSERT_EQ(::stat("SERVERS.INI", &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ServerListTest, FailedSaveSaysWhyAndLeavesTheOldFile) {
  // A directory in the file's place cannot be replaced by a file.
  std::filesystem::create_directory("SERVERS.INI");
  // The file inside shows afterwards that the directory was neither removed nor emptied to make
  // room.
  WriteBytes("SERVERS.INI/kept", "old");
  Servers.ServerList[1] = {"Home", "1.2.3.4 6667"};
  Servers.ServerCount = 1;
  EXPECT_FALSE(settings::SaveServerList());
  // The reason is the system's own text for the error, taken from strerror here because its
  // wording differs between C libraries.
  EXPECT_EQ(Appended(), std::vector<std::string>{"- ^C4ERROR!^C3 Unable to save^C4 SERVERS.INI^C3: "_cc +
                                                 std::strerror(EISDIR)});
  EXPECT_EQ(ReadBytes("SERVERS.INI/kept"), "old");
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"SERVERS.INI"}) << "the temporary file is removed";
}

// An address, a description or a kept line that holds CR, LF or NUL is never written: the
// save is refused with its reason and the old file stays.
TEST_F(ServerListTest, AValueWithALineBreakOrNulIsNeverSaved) {
  const std::string old = NumberedFile(1);
  // The third value needs its explicit length; without it the string would stop at the NUL and be
  // just "a".
  const std::string bad[] = {"a\rb", "a\nb", std::string("a\0b", 3)};
  for (const std::string& text : bad) {
    // Place 0 is the address, 1 the description and 2 a kept line. In the last, "fine" stands
    // before the bad text, so checking the first kept line alone would not be enough.
    for (int place = 0; place < 3; ++place) {
      SCOPED_TRACE(::testing::PrintToString(text) + " in place " + std::to_string(place));
      // A fresh load each round puts back a good list, so a round has a single bad value and a
      // refusal can be traced to it.
      Load(old);
      appended_.clear();
      Servers.ServerList[1] = {"Home", "1.2.3.4"};
      if (place == 0) Servers.ServerList[1].address = text;
      if (place == 1) Servers.ServerList[1].description = text;
      if (place == 2) Servers.KeptLines = {"fine", text};
      EXPECT_FALSE(settings::SaveServerList());
      EXPECT_EQ(Appended(), std::vector<std::string>{
                                "- ^C4ERROR!^C3 Unable to save^C4 SERVERS.INI^C3: a setting holds a line break or NUL byte."_cc});
      EXPECT_EQ(ReadBytes("SERVERS.INI"), old);
      // The refusal must leave nothing else behind in the directory, just like a save that
      // succeeds.
      EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"SERVERS.INI"});
    }
  }
}

TEST_F(ServerListTest, WhatIsSavedLoadsBackTheSame) {
  // The values probe what could get lost on the way: a comma inside a description, an empty
  // description, and blanks at both ends of one.
  const Entries entries = {{"1.2.3.4 6667", "Home, sweet home"}, {"5.6.7.8", ""}, {"9.9.9.9 7000", "  Far  "}};
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Slots start at 1, hence k + 1, and the pair is swapped because the entry takes its
    // description first.
    Servers.ServerList[k + 1] = {entries[k].second, entries[k].first};
  }
  Servers.ServerCount = static_cast<int>(entries.size());
  ASSERT_TRUE(settings::SaveServerList());
  settings::LoadServerList();
  EXPECT_EQ(ListedEntries(), entries);
}

// ---- Bad files ----------------------------------------------------------------------------

std::string RandomBytes(std::size_t length, unsigned seed) {
  // The seed is fixed and the standard defines the generator's sequence, so the same bytes come on
  // each run and a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

struct BadFileCase {
  const char* name;
  // A function and not a string, so the large contents are built when a case runs rather than for
  // the whole table at program start. The lambdas in the table capture nothing, which lets them
  // convert to this pointer.
  std::string (*make)();
  // The file holds NUL bytes in what the list keeps, which no save writes back.
  bool holdsNul = false;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

// Each file strains a different limit: arbitrary bytes, one huge line with and without its end,
// far more entries than slots, and 200000 line feeds with no text or comma at all.
const BadFileCase kBadFiles[] = {
    {"RandomBytes", [] { return RandomBytes(64 * 1024, 11); }, true},
    {"TenMegabyteLine", [] { return "1.2.3.4," + std::string(10 * 1024 * 1024, 'x') + "\r\n5.6.7.8,Next\r\n"; }},
    {"TenMegabyteLineWithoutLineEnd", [] { return std::string(10 * 1024 * 1024, 'y'); }},
    {"HundredThousandLines", [] { return NumberedFile(100000); }},
    {"HundredThousandEmptyLines", [] { return std::string(200000, '\n'); }},
};

class ServerListBadFileTest : public ServerListTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ServerListBadFileTest, LoadsBoundedAndTheDialogStillWorks) {
  const std::string file = GetParam().make();
  Load(file);
  // These are ASSERTs because the steps below use ServerCount to choose their keys and to build
  // the expected line.
  ASSERT_GE(Servers.ServerCount, 0);
  ASSERT_LE(Servers.ServerCount, 50);
  // All slots are summed, not just those within the count, so text left in a slot past it would be
  // noticed. Fifty entries of at most 1024 bytes make 51200, below the 65536 of the random file,
  // so the bound holds even where bytes grow when converted to UTF-8.
  std::size_t held = 0;
  for (const auto& entry : Servers.ServerList) held += entry.address.size() + entry.description.size();
  EXPECT_LE(held, file.size()) << "no more is held than the file's entries";
  // A file with bytes in it gets the count line even if no entry came out of it. The huge line
  // without a line end is an address without a description, so it is dropped and the count is 0.
  EXPECT_EQ(Appended().front(), LoadedLine(Servers.ServerCount));

  // The dialog opens, walks, deletes (to make room in a full list), adds and closes.
  std::vector<std::string> keys = {kDown, kDown, kUp};
  // A full list refuses Add before asking anything, and the characters meant for the box would
  // then act on the list, so one entry is deleted first.
  if (Servers.ServerCount == 50) keys.insert(keys.end(), {"d", "y"});
  keys.insert(keys.end(), {"a", "1", kEnter, "n", kEnter, kEscape});
  RunDialog(keys);
  // The new entry is at the top, highlighted, even in the random case, where the save after Add
  // was refused.
  EXPECT_EQ(fake::RowText(7, 3, 3), "n");
  EXPECT_EQ(fake::AttrAt(7, 3), 0x4F);
  EXPECT_EQ(Servers.ServerList[1].address, "1");
  // With a NUL byte still in the list or the kept lines the save is refused, so the file must be
  // byte for byte the one loaded, although the list in memory has changed.
  if (GetParam().holdsNul) {
    EXPECT_EQ(Appended().back(),
              "- ^C4ERROR!^C3 Unable to save^C4 SERVERS.INI^C3: a setting holds a line break or NUL byte."_cc);
    EXPECT_EQ(ReadBytes("SERVERS.INI"), file) << "the old file is kept";
  } else {
    EXPECT_EQ(ReadBytes("SERVERS.INI").substr(0, 5), "1,n\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerListBadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerListTest, AHundredThousandLinesKeepAllButTheFirstFiftyOnDisk) {
  // 99950 of these lines go through KeptLines and must all come back in the same order.
  const std::string file = NumberedFile(100000);
  Load(file);
  ASSERT_TRUE(settings::SaveServerList());
  EXPECT_EQ(ReadBytes("SERVERS.INI"), file);
}

// ---- The dialog ---------------------------------------------------------------------------

const std::string kTopLeft = "\xC9", kTopRight = "\xBB", kBottomLeft = "\xC8", kBottomRight = "\xBC";
const std::string kVertical = "\xBA", kTitleLeft = "\xB9", kTitleRight = "\xCC";
std::string Horizontal(int count) { return std::string(count, '\xCD'); }

TEST_F(ServerListTest, DialogIsDrawnToTheCellAndColour) {
  Load("1.2.3.4 6667,Home\r\n5.6.7.8 6668,Work\r\n");
  // RunDialog puts a pass without a key before the Escape, and the cells are still there to be
  // read once the dialog has closed.
  RunDialog({kEscape});
  EXPECT_EQ(fake::RowText(1, 1, 20), "  File  Options  DCC") << "the title bar comes first";
  // Each row is spelled out to its full 80 columns, here 1 + 1 + 1 + 13 + 1 + 62 + 1, so a shift
  // by one cell fails the comparison.
  EXPECT_EQ(fake::RowText(5), kTopLeft + Horizontal(1) + kTitleLeft + " Server list " + kTitleRight +
                                  Horizontal(62) + kTopRight);
  EXPECT_EQ(fake::RowText(6), kVertical + " Server description" + std::string(34, ' ') + "IP address and port" +
                                  std::string(6, ' ') + kVertical);
  EXPECT_EQ(fake::RowText(6, 55, 73), "IP address and port");
  // A list row is 76 cells wide, columns 3 to 78: 52 for the description and 24 for the address,
  // which therefore starts in column 55 under its heading.
  EXPECT_EQ(fake::RowText(7, 3, 78), "Home" + std::string(48, ' ') + "1.2.3.4 6667" + std::string(12, ' '));
  EXPECT_EQ(fake::RowText(8, 3, 78), "Work" + std::string(48, ' ') + "5.6.7.8 6668" + std::string(12, ' '));
  for (int row = 9; row <= 16; ++row) EXPECT_EQ(fake::RowText(row, 3, 78), std::string(76, ' '));
  // The list always takes ten rows, 7 to 16, however few entries there are. The highlight covers
  // columns 3 to 78 and leaves the blank column and the frame at either side alone.
  for (int row = 7; row <= 16; ++row) {
    EXPECT_EQ(fake::RowText(row, 1, 2), kVertical + " ");
    EXPECT_EQ(fake::RowText(row, 79, 80), " " + kVertical);
    for (int col : {1, 2, 79, 80}) EXPECT_EQ(fake::AttrAt(row, col), 0x1F) << row << "," << col;
    for (int col = 3; col <= 78; ++col) {
      EXPECT_EQ(fake::AttrAt(row, col), row == 7 ? 0x4F : 0x07) << row << "," << col;
    }
  }
  EXPECT_EQ(fake::RowText(17), kVertical + std::string(78, ' ') + kVertical);
  EXPECT_EQ(fake::RowText(18), kVertical + std::string(48, ' ') + " Connect " + "  " + " Add " + "  " + " Delete " +
                                   std::string(4, ' ') + kVertical);
  EXPECT_EQ(fake::RowText(19), kBottomLeft + Horizontal(78) + kBottomRight);
  for (int col = 1; col <= 80; ++col) {
    for (int row : {5, 6, 17, 19}) EXPECT_EQ(fake::AttrAt(row, col), 0x1F) << row << "," << col;
    // Columns 50, 61 and 68 are where the buttons start. The leading blank and the first letter of
    // each take the hot colour, and that letter is also the key for the button: c, a or d.
    const bool hot = col == 50 || col == 51 || col == 61 || col == 62 || col == 68 || col == 69;
    const bool rest = (col >= 52 && col <= 58) || (col >= 63 && col <= 65) || (col >= 70 && col <= 75);
    EXPECT_EQ(fake::AttrAt(18, col), hot ? 0x4F : rest ? 0x47 : 0x1F) << "18," << col;
  }
  EXPECT_FALSE(platform::Video().cursorVisible);
}

TEST_F(ServerListTest, LongTextsAreCutToTheirColumns) {
  Load(std::string(30, 'A') + "," + std::string(60, 'D') + "\r\n");
  RunDialog({kEscape});
  // Both texts fill their columns, 52 of the 60 D's and 24 of the 30 A's, so they meet without a
  // gap, and neither runs on into the other column or the frame.
  EXPECT_EQ(fake::RowText(7, 3, 78), std::string(52, 'D') + std::string(24, 'A'));
}

// A walk through the list: entries to load, keys to press, and the state expected afterwards,
// given as the highlighted row and the description at the top of the view.
struct WalkCase {
  const char* name;
  int entries;
  std::vector<std::string> keys;
  int highlightedRow;  // 0: no row highlighted
  std::string topRow;  // description on row 7
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Times(const std::string& key, int n) { return std::vector<std::string>(n, key); }
// The first list is taken by value, so calls can be nested to chain key sequences without changing
// their arguments.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The view is ten rows high and scrolls only when the selection would leave it. With 12 entries,
// 11 Downs put entry 12 on row 16 with Server 3 at the top; 9 Ups then move the highlight to row 7
// without scrolling, and the 10th scrolls to Server 2. In an empty list Down takes the highlight
// off the rows, but just one step: after two Downs a single Up brings it back.
const WalkCase kWalkCases[] = {
    {"EmptyOpensOnTheFirstRow", 0, {}, 7, ""},
    {"EmptyDownLeavesNoRowHighlighted", 0, {kDown}, 0, ""},
    {"EmptyDownThenUpComesBack", 0, {kDown, kDown, kUp}, 7, ""},
    {"EmptyUpStaysOnTheFirstRow", 0, {kUp}, 7, ""},
    {"OneDownStays", 1, {kDown, kDown}, 7, "Server 1"},
    {"OneUpStays", 1, {kUp}, 7, "Server 1"},
    {"TenDownToTheLast", 10, Times(kDown, 9), 16, "Server 1"},
    {"TenDownPastTheLastStays", 10, Times(kDown, 12), 16, "Server 1"},
    {"TenDownAndBack", 10, Then(Times(kDown, 9), Times(kUp, 9)), 7, "Server 1"},
    {"TwelveDownScrollsByOne", 12, Times(kDown, 10), 16, "Server 2"},
    {"TwelveDownToTheLast", 12, Times(kDown, 11), 16, "Server 3"},
    {"TwelveDownPastTheLast", 12, Times(kDown, 15), 16, "Server 3"},
    {"TwelveUpWithinTheView", 12, Then(Times(kDown, 11), Times(kUp, 9)), 7, "Server 3"},
    {"TwelveUpScrollsBack", 12, Then(Times(kDown, 11), Times(kUp, 10)), 7, "Server 2"},
    {"TwelveUpToTheFirst", 12, Then(Times(kDown, 11), Times(kUp, 20)), 7, "Server 1"},
    {"OtherKeysDoNothing", 12, {kDown, kF1, "x", "\t", Extended(75), Extended(77)}, 8, "Server 1"},
};

class ServerListWalkTest : public ServerListTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ServerListWalkTest, SelectedAndTop) {
  const WalkCase& c = GetParam();
  Load(NumberedFile(c.entries));
  std::vector<std::string> keys = c.keys;
  keys.push_back(kEscape);
  RunDialog(keys);
  int highlighted = 0;
  for (int row = 7; row <= 16; ++row) {
    // Column 3, the first cell of a list row, is enough to tell, since the highlight covers the
    // row's whole width.
    if (fake::AttrAt(row, 3) == 0x4F) {
      EXPECT_EQ(highlighted, 0) << "one row at most is highlighted";
      highlighted = row;
    }
  }
  EXPECT_EQ(highlighted, c.highlightedRow);
  std::string top = fake::RowText(7, 3, 54);
  // For a blank row find_last_not_of returns npos, and npos + 1 wraps round to 0, so the whole
  // string is erased and compares equal to "".
  top.erase(top.find_last_not_of(' ') + 1);
  EXPECT_EQ(top, c.topRow);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerListWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerListTest, EscapeClosesWithoutConnecting) {
  Load(NumberedFile(2));
  // The text on the command line belongs to the user and must be the same after the dialog has
  // closed.
  shell::InputLine = "typed";
  RunDialog({kDown, kEscape});
  EXPECT_EQ(OpenCalls(), 0);
  EXPECT_EQ(shell::InputLine, "typed");
}

TEST_F(ServerListTest, ConnectKeysHandTheSelectedAddressToTheServerCommand) {
  for (const std::string& key : {kEnter, kAltC, std::string("c"), std::string("C")}) {
    // The last byte is traced because an extended key starts with NUL: Alt-C shows as 46, Enter as
    // 13.
    SCOPED_TRACE(static_cast<int>(key.back()));
    appended_.clear();
    Load(NumberedFile(3));
    shell::InputLine = "half typed";
    RunDialog({kDown, key});
    // The line is searched for instead of compared in place, because the count line and whatever
    // the command itself shows are in the same vector.
    EXPECT_NE(std::find(appended_.begin(), appended_.end(),
                        "- Attempting to connect to^C0 10.0.0.2 6667^C..."_cc),
              appended_.end());
    // The dialog runs a command of its own, and the half-typed line has to survive that.
    EXPECT_EQ(shell::InputLine, "half typed");
    EXPECT_EQ(OpenCalls(), 1);
    fake_.interrupts.clear();
  }
}

TEST_F(ServerListTest, ConnectOnTheEmptyRowLeftByADeletionHandsOnAnEmptyAddress) {
  Load(NumberedFile(2));
  // Deleting entry 2 of 2 leaves the highlight on the blank row behind entry 1. Since the list is
  // not empty, Enter still runs the command, now with the blank slot's address, and the command
  // answers by asking for a server.
  RunDialog({kDown, "d", "y", kEnter});
  EXPECT_EQ(OpenCalls(), 0);
  EXPECT_EQ(Appended(1), (std::vector<std::string>{
                             "-", "- You must specify the server's name or address. Optionally, also a port."}));
}

TEST_F(ServerListTest, AFailedSaveInTheDialogIsShownBelowItAndTheEntryStaysListed) {
  std::filesystem::create_directory("SERVERS.INI");
  settings::LoadServerList();
  appended_.clear();
  // The empty string gives the dialog one more pass before Escape, so the message has to be on
  // screen while the dialog is still open.
  RunDialog({"a", "1", kEnter, "x", kEnter, "", kEscape});
  ASSERT_EQ(Appended().size(), 1u);
  const std::string reason = std::strerror(EISDIR);
  EXPECT_EQ(Appended().front(), "- ^C4ERROR!^C3 Unable to save^C4 SERVERS.INI^C3: "_cc + reason);
  // The same message as above without its marks, as the cells show it. Row 23 is the lowest text
  // row, where the newest line stands.
  const std::string shown = "- ERROR! Unable to save SERVERS.INI: " + reason;
  EXPECT_EQ(fake::RowText(23, 1, static_cast<int>(shown.size())), shown) << "below the dialog at once";
  EXPECT_EQ(fake::RowText(7, 3, 3), "x");
  // A failed save does not undo the addition: the entry stays in memory and on the list although
  // it is not on disk.
  EXPECT_EQ(Servers.ServerCount, 1);
}

TEST_F(ServerListTest, ConnectWithAnEmptyListDoesNothing) {
  // Here the count is 0, and all the connect keys are ignored without a message, unlike on the
  // blank row left in a list that still has entries.
  RunDialog({kEnter, "c", kAltC, kEscape});
  EXPECT_EQ(OpenCalls(), 0);
  EXPECT_TRUE(Appended().empty());
}

TEST_F(ServerListTest, AddPutsTheNewEntryOnTopAndSavesAtOnce) {
  Load(NumberedFile(12));
  appended_.clear();
  // Eleven Downs scroll the view so that Server 3 is at the top. The checks on rows 7 and 8 then
  // prove that adding also scrolls back to the start, not only that the entry was put in slot 1.
  RunDialog(Then(Then(Times(kDown, 11), {"a"}),
                 Then(Then({"1", ".", "2", ".", "3", ".", "4", " ", "6", "6", "6", "7", kEnter}, {"H", "o", "m", "e"}),
                      {kEnter, kEscape})));
  EXPECT_EQ(Servers.ServerCount, 13);
  EXPECT_EQ(ReadBytes("SERVERS.INI"), "1.2.3.4 6667,Home\r\n" + NumberedFile(12));
  EXPECT_EQ(fake::RowText(7, 3, 10), "Home    ");
  EXPECT_EQ(fake::RowText(8, 3, 10), "Server 1");
  EXPECT_EQ(fake::AttrAt(7, 3), 0x4F) << "the highlight returns to the new entry";
  EXPECT_TRUE(Appended().empty());
}

TEST_F(ServerListTest, AddKeysAndAnEmptyAddress) {
  for (const std::string& key : {std::string("a"), std::string("A"), kAltA}) {
    Load(NumberedFile(1));
    // An empty address adds nothing, but the description is still asked for.
    RunDialog({key, kEnter, "x", kEnter, kEscape});
    EXPECT_EQ(Servers.ServerCount, 1);
    EXPECT_EQ(ReadBytes("SERVERS.INI"), NumberedFile(1));
    // The first Escape ends the description box and the second closes the dialog. Leaving that box
    // with Escape does not cancel the addition: the entry goes in with an empty description.
    RunDialog({key, "z", kEnter, kEscape, kEscape});
    EXPECT_EQ(ListedEntries().front(), (std::pair<std::string, std::string>{"z", ""}));
  }
}

TEST_F(ServerListTest, AddBoxIsDrawnToTheCellAndColour) {
  Load(NumberedFile(1));
  // No key closes the box. When the queue has run out the platform double ends the loop by
  // throwing LoopStopped, which leaves the box on screen to be examined.
  fake_.Press('a');
  fake_.Type("1.2");
  EXPECT_THROW(ui::ShowServerList(), fake::LoopStopped);
  EXPECT_EQ(fake::RowText(12, 5, 74), kTopLeft + Horizontal(1) + kTitleLeft + " Add server " + kTitleRight +
                                          Horizontal(53) + kTopRight);
  // The prompt is 66 characters long and sets the width: with a blank and a frame cell at each
  // side it comes to the 70 columns from 5 to 74.
  const std::string prompt = "Please enter the new server's IP followed by a space and the port:";
  EXPECT_EQ(fake::RowText(13, 5, 74), kVertical + " " + prompt + " " + kVertical);
  EXPECT_EQ(fake::RowText(14, 5, 74), kVertical + " 1.2" + std::string(63, ' ') + " " + kVertical);
  EXPECT_EQ(fake::RowText(15, 5, 74), kBottomLeft + Horizontal(68) + kBottomRight);
  for (int col = 5; col <= 74; ++col) {
    for (int row : {12, 13, 15}) EXPECT_EQ(fake::AttrAt(row, col), 0x1F) << row << "," << col;
    // The input field is columns 7 to 72, 66 cells, one more than the 65 characters it accepts.
    EXPECT_EQ(fake::AttrAt(14, col), col >= 7 && col <= 72 ? 0x07 : 0x1F) << "14," << col;
  }
  EXPECT_EQ(fake::RowText(12, 4, 4), " ") << "the list row around the box";
  const auto& video = platform::Video();
  EXPECT_TRUE(video.cursorVisible);
  EXPECT_EQ(video.cursorRow, 14);
  // The field starts in column 7, so after the three characters "1.2" the cursor is in column 10.
  EXPECT_EQ(video.cursorCol, 10);
}

TEST_F(ServerListTest, AddBoxEditsAndHoldsAtMost65Characters) {
  // Of the 70 q's 65 are taken; Backspace makes room for the "r", and tab, line feed and F1 are
  // ignored, since only a carriage return is Enter. In the second box the second Backspace finds
  // nothing to delete and does no harm.
  RunDialog(Then(Then({"a"}, Times("q", 70)), {kBackspace, "r", "\t", "\n", kF1, kEnter, "d", kBackspace, kBackspace,
                                                "e", kEnter, kEscape}));
  EXPECT_EQ(ListedEntries(), (Entries{{std::string(64, 'q') + "r", "e"}}));
}

TEST_F(ServerListTest, CommaIsRefusedWithABeepInTheAddressOnly) {
  RunDialog({"a", "1", ",", "2", kEnter, "a", ",", "b", kEnter, kEscape});
  EXPECT_EQ(fake_.bells, 1);
  // The comma is left out of the address because the first comma in a saved line ends it. "12,a,b"
  // still reads back as "12" and "a,b", so a description can hold commas freely.
  EXPECT_EQ(ListedEntries(), (Entries{{"12", "a,b"}}));
  EXPECT_EQ(ReadBytes("SERVERS.INI"), "12,a,b\r\n");
}

// A paste types its first line as if typed key by key: the comma rule and the length limit
// hold, a wide character is dropped, and what follows the line end is not typed.
TEST_F(ServerListTest, APasteInTheAddBoxTypesItsFirstLine) {
  using platform::PasteKey;
  // The line end in a paste does not count as Enter, so a real Enter has to follow. The address
  // loses its comma with one beep and stops at 65 characters: "12 " and 62 of the 70 sevens.
  RunDialog({"a", PasteKey("1,2 " + std::string(70, '7') + "\nsecond line\n"), kEnter,
             PasteKey("Caf\x82, €!\nmore"), kEnter, kEscape});
  EXPECT_EQ(fake_.bells, 1);
  EXPECT_EQ(ListedEntries(), (Entries{{"12 " + std::string(62, '7'), "Caf\x82, !"}}));
}

TEST_F(ServerListTest, AddingToAFullListShowsTheErrorAndAsksNothing) {
  Load(NumberedFile(50));
  appended_.clear();
  // The single Escape is part of the check: had an Add box opened, it would have taken this key
  // and the dialog would not have closed.
  RunDialog({"a", kEscape});
  EXPECT_EQ(Appended(), std::vector<std::string>{kListFull});
  EXPECT_EQ(Servers.ServerCount, 50);
  EXPECT_EQ(ReadBytes("SERVERS.INI"), NumberedFile(50));
}

TEST_F(ServerListTest, DeleteAsksAndRemovesTheSelectedEntry) {
  for (const std::string& key : {std::string("d"), std::string("D"), kAltD}) {
    Load(NumberedFile(3));
    RunDialog({kDown, key, "y", kEscape});
    // With entry 2 of 3 gone, the file holds 1 and 3, saved as soon as the question was answered
    // with "y".
    EXPECT_EQ(ReadBytes("SERVERS.INI"), NumberedFile(1) + NumberedFile(1, 3));
    EXPECT_EQ(fake::RowText(8, 3, 10), "Server 3") << "the highlight moves to the entry that followed";
    EXPECT_EQ(fake::AttrAt(8, 3), 0x4F);
  }
}

TEST_F(ServerListTest, DeleteNoKeepsTheEntry) {
  Load(NumberedFile(3));
  // After "n" the dialog goes on, so it takes its own Escape to close it.
  RunDialog({"d", "n", kEscape});
  EXPECT_EQ(Servers.ServerCount, 3);
  EXPECT_EQ(ReadBytes("SERVERS.INI"), NumberedFile(3));
}

TEST_F(ServerListTest, DeletingTheLastEntryLeavesTheHighlightOnTheEmptyRow) {
  Load(NumberedFile(2));
  RunDialog({kDown, "d", "y", kEscape});
  EXPECT_EQ(Servers.ServerCount, 1);
  // The highlight keeps its row after a deletion. With no entry following, it stays on a blank
  // row, which Down cannot reach by itself while the list has entries.
  EXPECT_EQ(fake::RowText(8, 3, 78), std::string(76, ' '));
  EXPECT_EQ(fake::AttrAt(8, 3), 0x4F);
}

TEST_F(ServerListTest, DeletingTheOnlyEntryLeavesAnEmptyFileThatTheNextStartDeletes) {
  Load(NumberedFile(1));
  RunDialog({"d", "y", "d", kEscape});  // the second Delete finds nothing to delete
  EXPECT_EQ(ReadBytes("SERVERS.INI"), "");
  appended_.clear();
  settings::LoadServerList();
  EXPECT_EQ(Appended(), std::vector<std::string>{kDoesNotExist});
  EXPECT_FALSE(std::filesystem::exists("SERVERS.INI"));
}

TEST_F(ServerListTest, AfterTheDeleteBoxTheWholeDialogIsDrawnAgain) {
  auto dialogRows = [] {
    const auto& cells = platform::Video().cells;
    // Cells are stored row by row, 80 to a row and counted from 0, so this range is rows 5 to 19,
    // the whole dialog with its frame.
    return std::vector<platform::Cell>(cells.begin() + 4 * 80, cells.begin() + 19 * 80);
  };
  for (const std::string& answer : {std::string("n"), std::string("y")}) {
    SCOPED_TRACE(answer);
    Load(NumberedFile(3));
    RunDialog({"d", answer, kEscape});
    // A copy, because the second run draws over the same cells. After "y" the fresh list to match
    // is entries 2 and 3, as the first one was deleted.
    const auto shown = dialogRows();
    // The same list opened afresh: rows 5 to 19 must match cell for cell.
    Load(answer == "y" ? NumberedFile(2, 2) : NumberedFile(3));
    RunDialog({kEscape});
    EXPECT_EQ(shown, dialogRows());
  }
}

TEST_F(ServerListTest, LinesArrivingWhileTheDialogWaitsAppearAboveAndBelowIt) {
  int passes = 0;
  fake_.onIdle = [&](fake::FakePlatform& platform) {
    // Each pass adds a line of one letter, pass 1 giving B and pass 25 giving Z, and the pass
    // after that closes the dialog. The letter found on a row therefore tells which line it shows.
    if (++passes <= 25) {
      screen::AppendLine(std::string(79, static_cast<char>('A' + passes % 26)));
    } else if (passes == 26) {
      platform.keys.push_back(kEscape);
    }
  };
  fake_.keys.push_back("");
  ui::ShowServerList();
  for (int row : {3, 4, 20, 21, 22, 23}) {
    EXPECT_EQ(fake::RowText(row, 1, 79), std::string(79, static_cast<char>('A' + (25 - 23 + row) % 26)))
        << "row " << row;
  }
  EXPECT_EQ(fake::RowText(19, 1, 1), kBottomLeft) << "the dialog is not painted over";
}

TEST_F(ServerListTest, ClockKeepsTickingInTheDialogAndTheAddBox) {
  for (bool inBox : {false, true}) {
    int passes = 0;
    fake_.onIdle = [&](fake::FakePlatform& platform) {
      // The clock moves on without any key being pressed, so the time on row 24 can only be right
      // if the waiting loop itself redraws it.
      if (++passes == 3) platform.AdvanceSeconds(1);
    };
    fake_.keys.clear();
    if (inBox) fake_.Press('a');
    fake_.keys.push_back("");
    EXPECT_THROW(ui::ShowServerList(), fake::LoopStopped);
    EXPECT_EQ(fake::RowText(24, 57, 64), screen::ClockText());
    // The callback refers to the variable passes of this round, so it has to be taken off before
    // that variable goes out of scope.
    fake_.onIdle = nullptr;
  }
}

TEST_F(ServerListTest, RepaintAroundTheDialogTakesOnlyTheRowsOutsideIt) {
  for (int n = 1; n <= 30; ++n) screen::AppendLine("line " + std::to_string(n));
  for (int row = 3; row <= 23; ++row) {
    // Filling the area with "#" makes any painted cell visible: what still shows the mark
    // afterwards was not touched.
    for (int col = 1; col <= 80; ++col) platform::Video().At(row, col) = {'#', 0x1F};
  }
  ui::RepaintAroundServerDialog();
  // The repaint clears the flag although it skipped rows 5 to 19, so those rows depend on being
  // drawn again by other means.
  EXPECT_FALSE(screen::Window.WindowDirty);
  for (int row = 3; row <= 23; ++row) {
    const bool repainted = row <= 4 || row >= 20;
    const std::string expected = repainted ? "line " + std::to_string(row + 7) : std::string(7, '#');
    EXPECT_EQ(fake::RowText(row, 1, static_cast<int>(expected.size())), expected) << "row " << row;
    EXPECT_EQ(fake::RowText(row, 80, 80), "#") << "the scroll bar is left alone, row " << row;
  }
}

TEST_F(ServerListTest, RepaintAroundTheDialogLeavesACleanWindowAlone) {
  screen::AppendLine("line");
  // With the flag cleared by hand the repaint has to return without painting; otherwise "line"
  // would replace the mark on row 23.
  screen::Window.WindowDirty = false;
  platform::Video().At(23, 1) = {'#', 7};
  ui::RepaintAroundServerDialog();
  EXPECT_EQ(fake::RowText(23, 1, 1), "#");
}

}  // namespace
