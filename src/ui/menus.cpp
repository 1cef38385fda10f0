// The drop-down menus of the title bar: File, Options and DCC. Each is a table of rows walked
// by one loop, which keeps the connection, an open transfer and the message window going
// around the menu while it waits for a key.
#include <span>

#include "irc/irc.hpp"      // the items hand their lines to the command interpreter
#include "platform/ascii.hpp"
#include "platform/background.hpp"
#include "platform/key_decoder.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"  // Exit leaves through the shutdown; Manual connect fills the input line

namespace settings {
namespace {

constexpr int kMenuTopRow = 2;

constexpr uint8_t kAttrItem = 0x1F;         // white on blue
constexpr uint8_t kAttrHighlighted = 0x4F;  // white on red
constexpr uint8_t kAttrInformation = 0x17;  // grey on blue: separators and the offer line

constexpr char kSeparatorGlyph = '\xC4';  // ─
constexpr char kCheckMark = '\xFB';       // √

// What the menu does for a key; every other key is ignored.
enum class MenuKey { Up, Down, Choose, Close };
constexpr platform::KeyBinding<MenuKey> kMenuKeys[] = {
    {platform::keys::kUp, MenuKey::Up},
    {platform::keys::kDown, MenuKey::Down},
    {platform::keys::kEnter, MenuKey::Choose},
    {platform::keys::kEscape, MenuKey::Close},
};

enum class RowKind { Item, Separator, Offer };

struct MenuRow {
  RowKind kind;
  std::string_view label;
  void (*carryOut)(int item);  // given the item's number (its row is the number + 1)
};

struct Menu {
  int leftCol;
  int width;
  std::span<const MenuRow> rows;
  // An item's text before it is padded to the menu's width.
  std::string (*itemText)(const MenuRow& row, int item);
  bool showsOffer;
};

// ---- What the items do ----------------------------------------------------------------

void OpenServerList(int) {
  screen::RedrawWindow(true);
  ShowServerList();
}

void ManualConnect(int) { shell::InputLine = "/SERVER "; }

// A line handed on as if typed and entered; what is on the input line stays.
void Submit(const char* line) { irc::SubmitInput(line); }

void SubmitDisconnect(int) { Submit("/DISCONNECT"); }

void ExitToDos(int) {
  screen::RedrawWindow(true);
  if (irc::ServerEstablished()) {
    irc::Disconnect("");
  }
  shell::Shutdown();
}

void ToggleOption(int item) {
  auto& option = Config.Options[item];
  option = option == 0 ? 1 : 0;
  if (item != kLogToFile) return;
  if (option == 1) {
    screen::OpenLog();
  } else {
    screen::CloseLog();
  }
}

void SubmitAccept(int) { Submit("/ACCEPT"); }
void SubmitStop(int) { Submit("/STOP"); }

// ---- The three menus ------------------------------------------------------------------

std::string Label(const MenuRow& row, int) { return std::string(row.label); }

std::string OptionText(const MenuRow& row, int item) {
  return (OptionOn(item) ? kCheckMark : ' ') + std::string(row.label);
}

constexpr MenuRow kFileRows[] = {
    {RowKind::Item, " Server list... ", OpenServerList},
    {RowKind::Item, " Manual connect ", ManualConnect},
    {RowKind::Item, " Disconnect     ", SubmitDisconnect},
    {RowKind::Separator, "", nullptr},
    {RowKind::Item, " Exit to DOS    ", ExitToDos},
};

constexpr MenuRow kOptionRows[] = {
    {RowKind::Item, " Auto-rejoin channel when kicked  ", ToggleOption},
    {RowKind::Item, " Allow PC speaker beeps           ", ToggleOption},
    {RowKind::Item, " Decode mIRC color and bold codes ", ToggleOption},
    {RowKind::Item, " Log to file                      ", ToggleOption},
    {RowKind::Item, " Timestamp all events             ", ToggleOption},
    {RowKind::Item, " Notify on server PING            ", ToggleOption},
};

constexpr MenuRow kDccRows[] = {
    {RowKind::Item, " Accept current offer", SubmitAccept},
    {RowKind::Item, " Abort current transfer", SubmitStop},
    {RowKind::Separator, "", nullptr},
    {RowKind::Offer, " Offer details: ", nullptr},
};

const Menu kFileMenu{2, 16, kFileRows, Label, false};
const Menu kOptionsMenu{8, 35, kOptionRows, OptionText, false};
const Menu kDccMenu{17, 56, kDccRows, Label, true};

// ---- Drawing --------------------------------------------------------------------------

constexpr std::size_t kOfferTextWidth = 40;
constexpr std::size_t kOfferTextWhole = 39;
constexpr std::size_t kOfferTextKept = 36;

std::string OfferText() {
  screen::StatusSource& shown = screen::Status();
  if (!shown.OfferWaiting()) return "<no current offer available>";
  std::string text = std::string(shown.OfferFileName()) + " from " + std::string(shown.OfferSender());
  if (text.size() > kOfferTextWhole) text = text.substr(0, kOfferTextKept) + "...";
  return text;
}

void DrawMenu(const Menu& menu, int highlighted) {
  platform::Video().cursorVisible = false;
  const auto width = static_cast<std::size_t>(menu.width);
  for (std::size_t k = 0; k < menu.rows.size(); ++k) {
    const MenuRow& row = menu.rows[k];
    const int item = static_cast<int>(k) + 1;
    std::string text;
    uint8_t attr = kAttrInformation;
    switch (row.kind) {
      case RowKind::Item:
        text = menu.itemText(row, item);
        attr = item == highlighted ? kAttrHighlighted : kAttrItem;
        break;
      case RowKind::Separator:
        text = std::string(width, kSeparatorGlyph);
        break;
      case RowKind::Offer:
        text = std::string(row.label) + platform::PaddedTo(OfferText(), kOfferTextWidth);
        break;
    }
    screen::WriteText(kMenuTopRow + item - 1, menu.leftCol, platform::PaddedTo(text, width), attr);
  }
}

// The next item up (-1) or down (+1), wrapping round and passing over rows that are no items.
int StepHighlight(const Menu& menu, int highlighted, int direction) {
  const int count = static_cast<int>(menu.rows.size());
  int item = highlighted;
  do {
    item = (item - 1 + direction + count) % count + 1;
  } while (menu.rows[item - 1].kind != RowKind::Item);
  return item;
}

// The cells the menu covers.
screen::ScreenArea Covered(const Menu& menu) {
  return {kMenuTopRow, kMenuTopRow + static_cast<int>(menu.rows.size()) - 1, menu.leftCol,
          menu.leftCol + menu.width - 1};
}

// One pass of the menu's background work; true when the menu needs drawing again.
bool MenuPump(const Menu& menu) {
  auto& background = platform::Background();
  screen::StatusSource& shown = screen::Status();
  bool redraw = false;
  background.StepTransfer();
  screen::DrawStatusLine();
  const std::string offerFile(shown.OfferFileName());
  const std::string offerSender(shown.OfferSender());
  background.PumpServer(false);
  if (screen::Window.WindowDirty) {
    screen::Window.WindowDirty = false;
    screen::RepaintWindowAround(Covered(menu));
    redraw = true;
  }
  if (menu.showsOffer && (shown.OfferFileName() != offerFile || shown.OfferSender() != offerSender)) {
    redraw = true;
  }
  return redraw;
}

// The menu covers part of row 2, which the status refresh redraws only once the clock's second
// has moved on. Forgetting the clock it last drew makes the full repaint that follows a menu
// (the main loop's, or the one before the server list or the shutdown) draw the status rows
// at once, so no piece of the menu stays on row 2.
void ForgetStatusClock() { screen::Bars.LastClock.clear(); }

void RunMenu(const Menu& menu) {
  int highlighted = 1;
  DrawMenu(menu, highlighted);
  for (;;) {
    const platform::Key key = platform::Key::Of(platform::Current().ReadKey());
    if (const auto* binding = platform::FindBinding(kMenuKeys, key)) {
      switch (binding->action) {
        case MenuKey::Up:
          highlighted = StepHighlight(menu, highlighted, -1);
          break;
        case MenuKey::Down:
          highlighted = StepHighlight(menu, highlighted, +1);
          break;
        case MenuKey::Choose:
          ForgetStatusClock();
          menu.rows[static_cast<std::size_t>(highlighted) - 1].carryOut(highlighted);
          return;
        case MenuKey::Close:
          ForgetStatusClock();
          return;
      }
    }
    const bool redraw = MenuPump(menu) || !key.None();
    if (redraw) DrawMenu(menu, highlighted);
    platform::RunDueTimers(platform::LoopKind::Dialog);
    platform::IdleStep(platform::LoopKind::Dialog);
  }
}

}  // namespace

void ShowFileMenu() { RunMenu(kFileMenu); }
void ShowOptionsMenu() { RunMenu(kOptionsMenu); }
void ShowDccMenu() { RunMenu(kDccMenu); }

}  // namespace settings
