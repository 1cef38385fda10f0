// The drop-down menus of the title bar: File, Options and DCC. Each is a table of rows walked
// as a mode of the loop, which keeps the connection, an open transfer and the message window
// going around the menu while it waits for a key.
#include <span>

#include "irc/irc.hpp"
#include "platform/ascii.hpp"
#include "platform/key_decoder.hpp"
#include "platform/platform.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"

namespace ui {
namespace {

using settings::Config;
using settings::OptionOn;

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
  // Given the item's number (its row is the number + 1); what it asks of the main screen.
  MenuRequest (*carryOut)(int item);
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

MenuRequest OpenServerList(int) {
  screen::RedrawWindow(true);
  ShowServerList();
  return MenuRequest::None;
}

MenuRequest ManualConnect(int) { return MenuRequest::TypeServerCommand; }

// A line handed on as if typed and entered; what is on the input line stays. No line a menu
// submits ends the program.
MenuRequest Submit(const char* line) {
  irc::SubmitInput(line);
  return MenuRequest::None;
}

MenuRequest SubmitDisconnect(int) { return Submit("/DISCONNECT"); }

MenuRequest ExitToDos(int) {
  screen::RedrawWindow(true);
  if (irc::ServerEstablished()) {
    irc::Disconnect("");
  }
  return MenuRequest::Quit;
}

MenuRequest ToggleOption(int item) {
  auto& option = Config.Options[item];
  option = option == 0 ? 1 : 0;
  settings::HandOptionsToScreen();
  if (item != settings::kLogToFile) return MenuRequest::None;
  if (option == 1) {
    screen::OpenLog();
  } else {
    screen::CloseLog();
  }
  return MenuRequest::None;
}

MenuRequest SubmitAccept(int) { return Submit("/ACCEPT"); }
MenuRequest SubmitStop(int) { return Submit("/STOP"); }

// Asks for the nickname and the path in two text boxes, then offers the file as /DCC SEND
// does; an empty answer (or Escape) asks no further.
MenuRequest SendAFile(int) {
  screen::RedrawWindow(true);
  const std::string nick = AskText("Send a file", "Please enter the nickname to send the file to:", false, true);
  if (nick.empty()) return MenuRequest::None;
  const std::string path = AskText("Send a file", "Please enter the path of the file to send:", false, true);
  if (path.empty()) return MenuRequest::None;
  screen::RedrawWindow(true);
  irc::SendDccFile(nick, path);
  return MenuRequest::None;
}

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
    {RowKind::Item, " Send a file...", SendAFile},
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

// The menu covers part of row 2, which the status refresh redraws only once the clock's second
// has moved on. Forgetting the clock it last drew makes the full repaint that follows a menu
// (the main loop's, or the one before the server list or the shutdown) draw the status rows
// at once, so no piece of the menu stays on row 2.
void ForgetStatusClock() { screen::Bars.LastClock.clear(); }

// The menu waits for a key while an open transfer, the clock (drawn every pass), the server's
// lines and the timers that may run under a dialog go on around it; it is drawn again after
// a key, after lines came, and when the offer it shows has changed.
class MenuMode final : public screen::Mode {
 public:
  explicit MenuMode(const Menu& menu) : menu_(menu) {}

  std::span<const screen::Step> Steps() const override {
    using screen::Step;
    static constexpr Step kSteps[] = {Step::Keys, Step::Transfer, Step::StatusLine, Step::Server, Step::Timers};
    return kSteps;
  }
  std::optional<platform::LoopKind> TimerKind() const override { return platform::LoopKind::Dialog; }
  bool ShowsStatusRow() const override { return false; }

  void Open() {
    DrawMenu(menu_, highlighted_);
    NoteOffer();
  }
  void TakeKey(const std::string& read) override {
    const platform::Key key = platform::Key::Of(read);
    if (!key.None()) redraw_ = true;
    const auto* binding = platform::FindBinding(kMenuKeys, key);
    if (binding == nullptr) return;
    switch (binding->action) {
      case MenuKey::Up:
        highlighted_ = StepHighlight(menu_, highlighted_, -1);
        break;
      case MenuKey::Down:
        highlighted_ = StepHighlight(menu_, highlighted_, +1);
        break;
      case MenuKey::Choose:
        chosen_ = highlighted_;
        Close();
        break;
      case MenuKey::Close:
        Close();
        break;
    }
  }
  void RepaintWindow() override {
    screen::Window.WindowDirty = false;
    screen::RepaintWindowAround(Covered(menu_));
    redraw_ = true;
  }
  void Settle() override {
    screen::StatusSource& shown = screen::Status();
    if (menu_.showsOffer && (shown.OfferFileName() != offerFile_ || shown.OfferSender() != offerSender_)) {
      redraw_ = true;
    }
    if (!redraw_) return;
    DrawMenu(menu_, highlighted_);
    NoteOffer();
    redraw_ = false;
  }
  void DrawWhole() override { DrawMenu(menu_, highlighted_); }
  // The item chosen, or 0 when the menu was closed without a choice.
  int Chosen() const { return chosen_; }

 private:
  void NoteOffer() {
    screen::StatusSource& shown = screen::Status();
    offerFile_ = shown.OfferFileName();
    offerSender_ = shown.OfferSender();
  }

  const Menu& menu_;
  int highlighted_ = 1;
  int chosen_ = 0;
  bool redraw_ = false;
  std::string offerFile_;
  std::string offerSender_;
};

MenuRequest RunMenu(const Menu& menu) {
  MenuMode mode(menu);
  mode.Open();
  screen::Run(mode);
  ForgetStatusClock();
  const int item = mode.Chosen();
  if (item == 0) return MenuRequest::None;
  return menu.rows[static_cast<std::size_t>(item) - 1].carryOut(item);
}

}  // namespace

MenuRequest ShowFileMenu() { return RunMenu(kFileMenu); }
void ShowOptionsMenu() { (void)RunMenu(kOptionsMenu); }
void ShowDccMenu() { (void)RunMenu(kDccMenu); }

}  // namespace ui
