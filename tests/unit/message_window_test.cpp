#include "fake_platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace {

using screen::operator""_cc;

class MessageWindowTest : public fake::PlatformTest {};

// Text of scrollback row n, cells 1 to 79.
std::string ScrollbackText(int n) {
  std::string text;
  for (int k = 0; k < screen::kShownCells; ++k) {
    uint8_t ch = screen::Window.Scrollback(n)[k].ch;
    text.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
  }
  return text;
}

TEST_F(MessageWindowTest, WorkedExampleDecodesIntoOneRow) {
  screen::AppendLine("- Reading ^C4HALVANE.INI^C for configuration..."_cc);
  const auto& row = screen::Window.Scrollback(250);
  EXPECT_EQ(ScrollbackText(250).substr(0, 42), "- Reading HALVANE.INI for configuration...");
  EXPECT_EQ(row[0].attr, 7);
  EXPECT_EQ(row[10].attr, 12);
  EXPECT_EQ(row[20].attr, 12);
  EXPECT_EQ(row[21].attr, 7);
  EXPECT_EQ(row[42].ch, 0);
  EXPECT_EQ(row[42].attr, 0);
  EXPECT_TRUE(screen::Window.WindowDirty);
}

}  // namespace
