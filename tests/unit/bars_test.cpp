/*
 * Checks the title bar in row 1, the status row 2 and the status line in row 24 by drawing them
 * and reading text and colours back from the screen cells. The drawing functions take no content
 * as arguments: they read global state such as screen::Bars, irc::Connection, settings::Config and
 * dcc::DccOffer, so a test fills that first and then draws. Rows 2 and 24 have their variants in
 * case tables, run by a parameterised fixture each. The expected clock texts rest on the fake
 * platform's starting time of 12:00:00 on 12-22-2026.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "dcc/dcc.hpp"
#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

// The CP437 arrow glyphs that stand in column 80, the up arrow in row 2 and the down arrow in row
// 24.
const std::string kUpArrow = "\x18";
const std::string kDownArrow = "\x19";

class BarsTest : public fake::PlatformTest {};

// Columns count from 1, and `to` is included.
void ExpectRowAttr(int row, int from, int to, uint8_t attr) {
  for (int col = from; col <= to; ++col) EXPECT_EQ(fake::AttrAt(row, col), attr) << "row " << row << " col " << col;
}

// resize would also cut a longer text, so an expected text has to fit `width` to be compared
// whole.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

TEST_F(BarsTest, TitleBarToTheCharacterAndColour) {
  screen::DrawTitleBar();
  EXPECT_EQ(fake::RowText(1), "  File  Options  DCC" + std::string(46, ' ') + "Halvane v1.1  ");
  for (int col = 1; col <= 80; ++col) {
    // The first letters of File, Options and DCC: two blanks put File at 3, and two more after
    // each name put Options at 9 and DCC at 18.
    const bool hot = col == 3 || col == 9 || col == 18;
    EXPECT_EQ(fake::AttrAt(1, col), hot ? 0x1F : 0x17) << "col " << col;
  }
}

TEST_F(BarsTest, TitleBarRefreshesTheStatusRows) {
  screen::Bars.StatusText = "Halvane is ready for use";
  screen::DrawTitleBar();
  EXPECT_EQ(fake::RowText(2), Padded(" Halvane is ready for use", 79) + kUpArrow);
  // The clock text with its closing blank takes 23 columns, 57 to 79, which leaves column 80 for
  // the arrow.
  EXPECT_EQ(fake::RowText(24, 57, 80), "12:00:00 on 12-22-2026 " + kDownArrow);
}

// An empty serverAddress means not connected, and row 2 then shows statusText; with an address it
// shows the query focus instead.
struct StatusRowCase {
  const char* name;
  std::string statusText;
  std::string serverAddress;
  std::string queryFocus;
  std::string shown;  // row 2 from column 2 to 79
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// in place of the struct's raw bytes.
void PrintTo(const StatusRowCase& c, std::ostream* os) { *os << c.name; }

// The text has 78 columns, 2 to 79. One of 78 characters stays whole; one of 79 keeps 75 and gets
// three dots. The long focus makes 13 + 66 = 79 characters, so it loses its last four f's to the
// dots.
const StatusRowCase kStatusRowCases[] = {
    {"NotConnectedKeepsStatusText", "Halvane is ready for use", "", "#chan", "Halvane is ready for use"},
    {"ConnectedShowsFocus", "Halvane is ready for use", "10.0.0.1", "#chan", "Query focus: #chan"},
    {"ConnectedWithoutFocus", "Halvane is ready for use", "10.0.0.1", "", "Query focus: <none>"},
    {"ACharacterCodePage437HasShowsAsItsGlyph", "", "10.0.0.1", "#caf\xc3\xa9", "Query focus: #caf\x82"},
    {"SeventyEightCharactersStay", std::string(78, 's'), "", "", std::string(78, 's')},
    {"SeventyNineAreCut", std::string(79, 's'), "", "", std::string(75, 's') + "..."},
    {"LongFocusIsCut", "", "10.0.0.1", "#" + std::string(65, 'f'),
     "Query focus: #" + std::string(61, 'f') + "..."},
};

class StatusRowTest : public fake::PlatformTest, public ::testing::WithParamInterface<StatusRowCase> {};

TEST_P(StatusRowTest, Row2) {
  const StatusRowCase& c = GetParam();
  screen::Bars.StatusText = c.statusText;
  irc::Connection.ServerAddress = c.serverAddress;
  irc::Connection.QueryFocus = c.queryFocus;
  screen::RefreshStatus();
  EXPECT_EQ(fake::RowText(2), " " + Padded(c.shown, 78) + kUpArrow);
  ExpectRowAttr(2, 1, 80, 0x70);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StatusRowTest, ::testing::ValuesIn(kStatusRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Row 2 shows a focus in any script as itself, a wide character in two cells, and a character
// a terminal would act on as the square.
TEST_F(BarsTest, Row2ShowsEveryScriptAndControlsAsTheSquare) {
  irc::Connection.ServerAddress = "10.0.0.1";
  irc::Connection.QueryFocus = "#\xc5\x81ukasz\xe6\x97\xa5\xe2\x82\xac\xc2\x9b\xe2\x80\xae";
  screen::RefreshStatus();
  EXPECT_EQ(fake::RowUtf8(2, 2, 27), "Query focus: #\xc5\x81ukasz\xe6\x97\xa5\xe2\x82\xac\xe2\x96\xa0\xe2\x96\xa0 ");
  // The prompt's 13 characters, the # and six letters fill columns 2 to 21, so the wide character
  // starts at 22.
  EXPECT_NE(platform::Video().At(2, 22).flags & platform::cellflag::kWide, 0) << "日 takes two cells";
  // A long focus is cut by the columns it takes, after a whole character.
  std::string focus = "#";
  for (int k = 0; k < 40; ++k) focus += "\xe6\x97\xa5";
  irc::Connection.QueryFocus = focus;
  // RefreshStatus would draw nothing here, since the clock still shows the second of the call
  // above.
  screen::DrawStatusChanges(true);
  std::string shown = " Query focus: #";
  // Thirty wide characters make 14 + 60 = 74 columns, and the dots bring that to 77. One more
  // would need 79 of the 78 columns, so column 79 stays blank.
  for (int k = 0; k < 30; ++k) shown += "\xe6\x97\xa5";
  EXPECT_EQ(fake::RowUtf8(2, 1, 79), shown + "... ");
}

struct StatusLineCase {
  const char* name;
  std::string nickname;
  std::string serverAddress;
  bool transferOpen;
  std::string fileName;
  int32_t fileSize;
  int received;      // bytes in the file being written
  std::string left;  // columns 1 to 40
  std::string right;  // columns 41 to 80
};

void PrintTo(const StatusLineCase& c, std::ostream* os) { *os << c.name; }

// Each half has 40 columns. An open transfer takes the whole right half, set against its right
// edge, and so replaces both clock and arrow. The left half loses its end when too long, the right
// half its beginning: the last case makes 54 characters and drops the first 14. A file size of 0
// shows as unknown.
const StatusLineCase kStatusLineCases[] = {
    {"NotConnectedNoNick", "", "", false, "", 0, 0, " <no nick> @ <not connected>",
     std::string(16, ' ') + "12:00:00 on 12-22-2026 " + kDownArrow},
    {"Connected", "Kestrel", "192.168.0.1", false, "", 0, 0, " Kestrel @ 192.168.0.1",
     std::string(16, ' ') + "12:00:00 on 12-22-2026 " + kDownArrow},
    {"LeftHalfCutAt40", std::string(30, 'n'), "192.168.100.200", false, "", 0, 0,
     " " + std::string(30, 'n') + " @ 192.16", std::string(16, ' ') + "12:00:00 on 12-22-2026 " + kDownArrow},
    {"TransferProgress", "Kestrel", "192.168.0.1", true, "FILE.ZIP", 20000, 1024, " Kestrel @ 192.168.0.1",
     std::string(12, ' ') + "DCC: FILE.ZIP [1024 / 20000]"},
    {"TransferOfUnknownSize", "Kestrel", "", true, "A.TXT", 0, 7, " Kestrel @ <not connected>",
     std::string(16, ' ') + "DCC: A.TXT [7 / unknown]"},
    {"RightHalfKeepsItsLast40", "Kestrel", "", true, "VERYLONGNAME" + std::string(20, 'X') + ".ZIP", 123456, 0,
     " Kestrel @ <not connected>", "AME" + std::string(20, 'X') + ".ZIP [0 / 123456]"},
};

class StatusLineTest : public fake::PlatformTest, public ::testing::WithParamInterface<StatusLineCase> {
 protected:
  void TearDown() override {
    // The descriptor is closed here and not in the test body, because a failed ASSERT leaves the
    // body early. It is negative when the case opened no transfer.
    if (dcc::DccOffer.File >= 0) close(dcc::DccOffer.File);
  }
};

TEST_P(StatusLineTest, Row24) {
  const StatusLineCase& c = GetParam();
  settings::Config.Nickname = c.nickname;
  irc::Connection.ServerAddress = c.serverAddress;
  if (c.transferOpen) {
    char path[] = "/tmp/halvane-dcc-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file lives on through its descriptor and is gone once that is closed, so no path has to
    // be cleaned up.
    unlink(path);
    // The received count is set nowhere else, so the number in the status line has to come from
    // the bytes in this file.
    ASSERT_EQ(write(fd, std::string(c.received, 'd').data(), c.received), c.received);
    dcc::DccOffer.File = fd;
    dcc::DccOffer.Handle = 3;
    dcc::DccOffer.FileName = c.fileName;
    dcc::DccOffer.FileSize = c.fileSize;
  }
  screen::DrawStatusLine();
  EXPECT_EQ(fake::RowText(24, 1, 40), Padded(c.left, 40));
  EXPECT_EQ(fake::RowText(24, 41, 80), c.right);
  ExpectRowAttr(24, 1, 80, 0x70);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusLineTest, ::testing::ValuesIn(kStatusLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BarsTest, RefreshStatusDrawsOncePerClockSecond) {
  screen::Bars.StatusText = "first";
  screen::RefreshStatus();
  EXPECT_EQ(fake::RowText(2, 1, 6), " first");
  EXPECT_EQ(screen::Bars.LastClock, "12:00:00");

  screen::Bars.StatusText = "second";
  // Row 25 belongs to the same refresh: the typed text must stay off the screen until the second
  // changes, just as the new status text does.
  shell::InputLine = "typed";
  screen::RefreshStatus();  // same second: nothing is drawn
  EXPECT_EQ(fake::RowText(2, 1, 6), " first");
  EXPECT_EQ(fake::RowText(25, 1, 5), "     ");

  fake_.AdvanceSeconds(1);
  screen::RefreshStatus();
  EXPECT_EQ(fake::RowText(2, 1, 7), " second");
  EXPECT_EQ(fake::RowText(24, 57, 64), "12:00:01");
  EXPECT_EQ(fake::RowText(25, 1, 5), "typed");
  EXPECT_EQ(screen::Bars.LastClock, "12:00:01");
}

}  // namespace
