// The frame at the terminal's size: the bars, the message window's cut and its scroll bar, the
// status line, the input line, and the boxes moved towards the middle; and a resize, which cuts
// the scrollback again and keeps a scrolled-back view on its line.
#include <cmath>
#include <string>

#include "fake_platform.hpp"
#include "irc/irc.hpp"
#include "platform/cell_text.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace {

const std::string kUpArrow = "\x18";
const std::string kDownArrow = "\x19";
const std::string kThumb = "\xDB";
const std::string kTrack = "\xB1";
const std::string kPageUp = std::string{'\0', 73};

struct Size {
  int rows, cols;
};

void PrintTo(const Size& size, std::ostream* os) { *os << size.cols << "x" << size.rows; }

class FrameLayoutTest : public fake::PlatformTest, public ::testing::WithParamInterface<Size> {
 protected:
  void SetUp() override {
    fake::PlatformTest::SetUp();
    const Size size = GetParam();
    fake_.terminalSize = {size.rows, size.cols};
    screen::LayOut(size.rows, size.cols);
    screen::Window.ViewTop = screen::Layout().NewestViewTop();
  }
  int H() const { return GetParam().rows; }
  int W() const { return GetParam().cols; }
};

// Line k: "line k " and then letters up to `length` characters.
std::string NumberedLine(int k, std::size_t length) {
  std::string line = "line " + std::to_string(k) + " ";
  for (std::size_t at = line.size(); at < length; ++at) line.push_back(static_cast<char>('a' + at % 26));
  return line;
}

TEST_P(FrameLayoutTest, BarsWindowStatusLineAndInputLineFillTheFrame) {
  screen::Bars.StatusText = "Halvane is ready for use";
  for (int k = 1; k <= 300; ++k) screen::AppendLine(NumberedLine(k, 60));
  screen::AppendLine(std::string(W() + 5, 'w'));  // one row of W-1 cells and one of 6
  shell::InputLine = std::string(W() + 10, 'i');
  screen::DrawFrame();

  ASSERT_EQ(platform::Video().rows, H());
  ASSERT_EQ(platform::Video().cols, W());
  // Row 1: the menus at their columns, the name in W-13..W-2 and two blanks after it.
  EXPECT_EQ(fake::RowText(1, 1, 20), "  File  Options  DCC");
  EXPECT_EQ(fake::RowText(1, 21, W() - 14), std::string(static_cast<std::size_t>(W() - 34), ' '));
  EXPECT_EQ(fake::RowText(1, W() - 13, W()), "Halvane v1.1  ");
  for (int col = 1; col <= W(); ++col) {
    const bool hot = col == 3 || col == 9 || col == 18;
    EXPECT_EQ(fake::AttrAt(1, col), hot ? 0x1F : 0x17) << "col " << col;
  }
  // Row 2: the text from column 2, the arrow in column W.
  EXPECT_EQ(fake::RowText(2), " Halvane is ready for use" + std::string(static_cast<std::size_t>(W() - 26), ' ') + kUpArrow);
  // The window: rows 3 to H-2, cut at W-1 cells, the newest row at the bottom.
  EXPECT_EQ(fake::RowText(H() - 2, 1, W() - 1), "wwwww" + std::string(1, 'w') + std::string(static_cast<std::size_t>(W() - 7), ' '));
  EXPECT_EQ(fake::RowText(H() - 3, 1, W() - 1), std::string(static_cast<std::size_t>(W() - 1), 'w'));
  EXPECT_EQ(fake::RowText(3, 1, 9), "line " + std::to_string(300 - (H() - 4) + 3) + " ");
  // The scroll bar in column W, its thumb on the last window row at the newest view.
  for (int row = 3; row <= H() - 2; ++row) {
    EXPECT_EQ(fake::RowText(row, W(), W()), row == H() - 2 ? kThumb : kTrack) << "row " << row;
  }
  // The status line, row H-1: the left part in 1..40, blanks, the clock ending in column W.
  const std::string left = " <no nick> @ <not connected>";
  EXPECT_EQ(fake::RowText(H() - 1, 1, 40), left + std::string(40 - left.size(), ' '));
  EXPECT_EQ(fake::RowText(H() - 1, 41, W() - 24), std::string(static_cast<std::size_t>(W() - 64), ' '));
  EXPECT_EQ(fake::RowText(H() - 1, W() - 23, W()), "12:00:00 on 12-22-2026 " + kDownArrow);
  for (int col = 1; col <= W(); ++col) EXPECT_EQ(fake::AttrAt(H() - 1, col), 0x70) << "col " << col;
  // The input line, row H: W-1 characters around the cursor, column W never written.
  EXPECT_EQ(fake::RowText(H(), 1, W() - 1).find_first_not_of('i'), std::string::npos);
  EXPECT_EQ(fake::RowText(H(), W(), W()), " ");
  EXPECT_EQ(platform::Video().cursorRow, H());
}

TEST_P(FrameLayoutTest, AStatusTextLongerThanTheRowKeepsItsFirstWMinus5Characters) {
  screen::Bars.StatusText = std::string(static_cast<std::size_t>(W() - 2), 's');
  screen::DrawFrame();
  EXPECT_EQ(fake::RowText(2), " " + std::string(static_cast<std::size_t>(W() - 2), 's') + kUpArrow);
  screen::Bars.StatusText = std::string(static_cast<std::size_t>(W() - 1), 's');
  screen::DrawFrame();
  EXPECT_EQ(fake::RowText(2), " " + std::string(static_cast<std::size_t>(W() - 5), 's') + "..." + kUpArrow);
}

TEST_P(FrameLayoutTest, PageUpMovesTheThumbByTheFrameFormula) {
  for (int k = 1; k <= 300; ++k) screen::AppendLine(NumberedLine(k, 10));
  screen::RedrawWindow(false);
  const int newest = 255 - H();
  EXPECT_EQ(screen::Layout().NewestViewTop(), newest);
  fake_.keys.push_back(kPageUp);
  shell::MainLoopPass();
  const int viewTop = newest - 10;
  EXPECT_EQ(screen::Window.ViewTop, viewTop);
  const int thumb = static_cast<int>(std::lround(static_cast<double>(viewTop) / newest * (H() - 5) + 1));
  EXPECT_EQ(screen::ScrollbarThumbRow(viewTop), thumb);
  for (int row = 3; row <= H() - 2; ++row) {
    EXPECT_EQ(fake::RowText(row, W(), W()), row == thumb + 2 ? kThumb : kTrack) << "row " << row;
  }
  // The top row shows the scrollback's row ViewTop.
  EXPECT_EQ(fake::RowText(3, 1, 9), "line " + std::to_string(300 - 250 + viewTop) + " ");
}

TEST_P(FrameLayoutTest, TheYesNoBoxStandsMovedTowardsTheMiddle) {
  const int dx = (W() - 80) / 2, dy = (H() - 25) / 2;
  for (int k = 1; k <= 300; ++k) screen::AppendLine(std::string(static_cast<std::size_t>(W() - 1), '.'));
  screen::DrawFrame();
  const std::string prompt = "Save the current configuration to HALVANE.INI?";
  fake_.Type("y");
  EXPECT_EQ(ui::Confirm(prompt, ""), 1);
  const int left = ui::ConfirmBoxColumn(prompt.size()) + dx;
  const int right = left + static_cast<int>(prompt.size()) + 3;
  EXPECT_EQ(fake::RowText(11 + dy, left, left + 11), "\xC9\xCD\xB9 Halvane ");
  EXPECT_EQ(fake::RowText(12 + dy, left + 2, right - 2), prompt);
  EXPECT_EQ(fake::RowText(13 + dy, 34 + dx, 44 + dx), " Yes    No ");
  EXPECT_EQ(fake::RowText(14 + dy, right, right), "\xBC");
  // Around the box the window's rows are as they were.
  EXPECT_EQ(fake::RowText(11 + dy, left - 1, left - 1), ".");
  EXPECT_EQ(fake::RowText(12 + dy, right + 1, right + 1), ".");
  EXPECT_EQ(fake::RowText(10 + dy, 1, W() - 1), std::string(static_cast<std::size_t>(W() - 1), '.'));
}

TEST_P(FrameLayoutTest, TheServerListAndItsTextBoxStandMovedTowardsTheMiddle) {
  const int dx = (W() - 80) / 2, dy = (H() - 25) / 2;
  screen::DrawFrame();
  // The list opens, "A" asks for an address: the box shows; Escape closes box and list.
  fake_.onIdle = [&, step = 0](fake::FakePlatform& platform) mutable {
    ++step;
    if (step == 1) platform.Type("a");
    if (step == 3) {
      EXPECT_EQ(fake::RowText(5 + dy, 1 + dx, 17 + dx), "\xC9\xCD\xB9 Server list \xCC");
      EXPECT_EQ(fake::RowText(6 + dy, 1 + dx, 20 + dx), "\xBA Server description");
      EXPECT_EQ(fake::RowText(19 + dy, 80 + dx, 80 + dx), "\xBC");
      EXPECT_EQ(fake::RowText(18 + dy, 50 + dx, 58 + dx), " Connect ");
      EXPECT_EQ(fake::RowText(12 + dy, 5 + dx, 20 + dx), "\xC9\xCD\xB9 Add server \xCC");
      EXPECT_EQ(fake::RowText(13 + dy, 7 + dx, 20 + dx), "Please enter t");
      EXPECT_EQ(platform::Video().cursorRow, 14 + dy);
      EXPECT_EQ(platform::Video().cursorCol, 7 + dx);
      platform.keys.push_back("\x1b");
    }
    if (step == 5) platform.keys.push_back("\x1b");
    if (step == 7) platform.keys.push_back("\x1b");
  };
  ui::ShowServerList();
}

TEST_P(FrameLayoutTest, TheMenusOpenAtTheirColumns) {
  screen::DrawFrame();
  fake_.onIdle = [&, step = 0](fake::FakePlatform& platform) mutable {
    if (++step != 2) return;
    EXPECT_EQ(fake::RowText(2, 8, 42), "  Auto-rejoin channel when kicked  ");
    EXPECT_EQ(fake::RowText(7, 8, 42), "\xFB Notify on server PING            ");
    EXPECT_EQ(fake::AttrAt(2, 7), 0x70) << "row 2 left of the menu";
    platform.keys.push_back("\x1b");
  };
  ui::ShowOptionsMenu();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameLayoutTest,
                         ::testing::Values(Size{25, 80}, Size{25, 81}, Size{26, 80}, Size{35, 120}, Size{50, 200}),
                         [](const auto& info) {
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

// ---- Resizing -------------------------------------------------------------------------------

class ResizeTest : public fake::PlatformTest {
 protected:
  // The text of a scrollback row, its blanks after the line's end left off.
  static std::string RowString(int n) {
    std::string text;
    for (const platform::Cell& cell : screen::Window.Scrollback(n)) text.push_back(fake::Cp437OfCell(cell));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  void ResizeTo(int rows, int cols) {
    fake_.ResizeTo(rows, cols);
    shell::MainLoopPass();
  }
};

TEST_F(ResizeTest, TheScrollbackIsCutAgainAtTheNewWidthAndBackWithTheNewestRowAtTheBottom) {
  for (int k = 1; k <= 60; ++k) screen::AppendLine(NumberedLine(k, 20 + static_cast<std::size_t>(k) * 5));
  std::vector<std::string> before;
  for (int n = 1; n <= screen::kScrollbackRows; ++n) before.push_back(RowString(n));

  ResizeTo(43, 132);
  ASSERT_EQ(platform::Video().cols, 132);
  EXPECT_EQ(screen::Window.Scrollback(1).size(), 132u);
  EXPECT_EQ(screen::Window.ViewTop, 255 - 43);
  // Line 60 has 320 characters: rows of 131, 131 and 58, the last at the bottom of the window.
  const std::string line60 = NumberedLine(60, 320);
  EXPECT_EQ(RowString(250), line60.substr(262));
  EXPECT_EQ(RowString(249), line60.substr(131, 131));
  EXPECT_EQ(RowString(248), line60.substr(0, 131));
  EXPECT_EQ(fake::RowText(41, 1, 58), line60.substr(262));
  EXPECT_EQ(fake::RowText(1, 119, 132), "Halvane v1.1  ");
  EXPECT_EQ(fake::RowText(42, 109, 132), "12:00:00 on 12-22-2026 " + kDownArrow);

  ResizeTo(25, 80);
  ASSERT_EQ(platform::Video().cols, 80);
  std::vector<std::string> after;
  for (int n = 1; n <= screen::kScrollbackRows; ++n) after.push_back(RowString(n));
  EXPECT_EQ(after, before) << "every line is cut as it was at 80 columns";
  EXPECT_EQ(screen::Window.ViewTop, 230);
}

TEST_F(ResizeTest, LinesWrappedAtBlanksAreWrappedAgainAtTheNewWidthWithTheirBlanks) {
  // Words of 8 characters and a blank: at 80 columns a row ends before a word that would not fit.
  for (int k = 1; k <= 20; ++k) {
    std::string line;
    for (int w = 0; w < 30; ++w) line += "w" + std::to_string(10000 + 100 * k + w) + "ab ";
    screen::AppendLine(line);
  }
  std::vector<std::string> before;
  for (int n = 1; n <= screen::kScrollbackRows; ++n) before.push_back(RowString(n));
  ResizeTo(43, 132);
  for (int n = 250; n > 250 - 40; --n) {
    const std::string row = RowString(n);
    EXPECT_EQ(row.front(), 'w') << "row " << n << " begins with a word: " << row;
    EXPECT_EQ(row.size() % 9, 8u) << "row " << n << " holds whole words: " << row;
  }
  ResizeTo(25, 80);
  std::vector<std::string> after;
  for (int n = 1; n <= screen::kScrollbackRows; ++n) after.push_back(RowString(n));
  EXPECT_EQ(after, before);
}

TEST_F(ResizeTest, AChannelsScrollbackIsCutAgainToo) {
  screen::ScrollbackRing* view = screen::OpenView();
  screen::Views.lineHasSubject = true;
  screen::Views.lineViews = {view};
  const std::string line = NumberedLine(7, 200);
  screen::AppendLine(line);
  screen::Views.lineHasSubject = false;
  screen::Views.lineViews.clear();
  ResizeTo(43, 132);
  ASSERT_EQ(view->Scrollback(250).size(), 132u);
  std::string last;
  for (const platform::Cell& cell : view->Scrollback(250)) last.push_back(fake::Cp437OfCell(cell));
  EXPECT_EQ(last.substr(0, 69), line.substr(131));
  EXPECT_EQ(view->ViewTop, 255 - 43);
  // A view opened now has rows of the new width.
  EXPECT_EQ(screen::OpenView()->Scrollback(1).size(), 132u);
}

TEST_F(ResizeTest, AScrolledBackViewKeepsTheLineOnItsTopRowOnTop) {
  for (int k = 1; k <= 120; ++k) screen::AppendLine(NumberedLine(k, 100));  // two rows each at 80
  screen::Window.ViewTop = 101;  // row 101 of 250: line 120 - 125 + 51 = line 46's first row
  screen::RedrawWindow(false);
  ASSERT_EQ(fake::RowText(3, 1, 8), "line 46 ");

  ResizeTo(43, 132);  // one row each
  EXPECT_EQ(fake::RowText(3, 1, 8), "line 46 ");
  EXPECT_EQ(RowString(screen::Window.ViewTop), NumberedLine(46, 100));

  ResizeTo(25, 80);
  EXPECT_EQ(fake::RowText(3, 1, 8), "line 46 ");
  EXPECT_EQ(fake::RowText(4, 1, 21), NumberedLine(46, 100).substr(79));
}

TEST_F(ResizeTest, ANarrowerFrameKeepsTheNewestLinesThatFillTheRows) {
  fake_.terminalSize = {43, 132};
  screen::LayOut(43, 132);
  for (int k = 1; k <= 250; ++k) screen::AppendLine(NumberedLine(k, 100));  // one row each at 132
  ResizeTo(25, 80);  // two rows each: the newest 125 lines stay
  EXPECT_EQ(RowString(1), NumberedLine(126, 100).substr(0, 79));
  EXPECT_EQ(RowString(250), NumberedLine(250, 100).substr(79));
}

TEST_F(ResizeTest, ABoxOpenDuringAResizeIsDrawnAgainAtItsNewPlace) {
  const std::string prompt = "Save the current configuration to HALVANE.INI?";
  fake_.onIdle = [&, step = 0](fake::FakePlatform& platform) mutable {
    ++step;
    if (step == 1) platform.ResizeTo(43, 132);
    if (step == 3) platform.Type("n");
  };
  EXPECT_EQ(ui::Confirm(prompt, ""), 0);
  const int left = ui::ConfirmBoxColumn(prompt.size()) + 26;
  EXPECT_EQ(fake::RowText(20, left, left + 11), "\xC9\xCD\xB9 Halvane ");
  EXPECT_EQ(fake::RowText(21, left + 2, left + 1 + static_cast<int>(prompt.size())), prompt);
  EXPECT_EQ(fake::RowText(1, 119, 132), "Halvane v1.1  ");
}

TEST_F(ResizeTest, AMenuAndTheServerListOpenDuringAResizeAreDrawnAgain) {
  // The Options menu stays at its columns under the wider menu bar.
  fake_.onIdle = [&, step = 0](fake::FakePlatform& platform) mutable {
    ++step;
    if (step == 1) platform.ResizeTo(43, 132);
    if (step == 3) platform.keys.push_back("\x1b");
  };
  ui::ShowOptionsMenu();
  EXPECT_EQ(fake::RowText(2, 8, 42), "  Auto-rejoin channel when kicked  ");
  EXPECT_EQ(fake::RowText(1, 119, 132), "Halvane v1.1  ");
  // The server list moves to the middle of the new frame.
  fake_.onIdle = [&, step = 0](fake::FakePlatform& platform) mutable {
    ++step;
    if (step == 1) platform.ResizeTo(25, 80);
    if (step == 3) {
      EXPECT_EQ(fake::RowText(5, 1, 17), "\xC9\xCD\xB9 Server list \xCC");
      EXPECT_EQ(fake::RowText(19, 80, 80), "\xBC");
      platform.keys.push_back("\x1b");
    }
  };
  fake_.ResizeTo(43, 132);
  ui::ShowServerList();
  EXPECT_EQ(platform::Video().cols, 80);
}

TEST_F(ResizeTest, ASmallerTerminalKeepsThe80x25Frame) {
  ResizeTo(43, 132);
  ResizeTo(20, 60);
  EXPECT_EQ(platform::Video().rows, 25);
  EXPECT_EQ(platform::Video().cols, 80);
  EXPECT_EQ(screen::Window.ViewTop, 230);
}

}  // namespace
