// The server list dialog: the list with its keys, the "Add server" input box, and the
// background work that goes on under both.
#include <algorithm>

#include "irc/irc.hpp"
#include "platform/cell_text.hpp"
#include "platform/ascii.hpp"
#include "platform/key_decoder.hpp"
#include "platform/platform.hpp"
#include "screen/loop.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"

namespace ui {
namespace {

using settings::kServerSlots;
using settings::SaveServerList;
using settings::ServerEntry;
using settings::Servers;

using screen::operator""_cc;
using screen::AppendLine;

constexpr char kBlank = ' ';
constexpr char kComma = ',';

constexpr int kDialogTopRow = 5;
constexpr int kHeadingRow = 6;
constexpr int kListFirstRow = 7;
constexpr int kListRows = 10;
constexpr int kHintRow = 18;
constexpr int kDialogBottomRow = 19;
constexpr int kListCol = 3;
constexpr std::size_t kDescriptionWidth = 52;
constexpr std::size_t kAddressWidth = 24;

constexpr uint8_t kAttrFrame = 0x1F;     // white on blue
constexpr uint8_t kAttrListField = 0x0F;  // white on black
constexpr uint8_t kAttrEntry = 0x07;     // grey on black
constexpr uint8_t kAttrSelected = 0x4F;  // white on red
constexpr uint8_t kAttrHintHot = 0x4F;
constexpr uint8_t kAttrHintRest = 0x47;  // grey on red

using namespace screen::frame;

constexpr std::string_view kHeading =
    "\xBA Server description                                  IP address and port      \xBA";
static_assert(kHeading.size() == platform::kScreenCols);

struct KeyHint {
  int col;
  std::string_view hot;
  std::string_view rest;
};
constexpr KeyHint kKeyHints[] = {{50, " C", "onnect "}, {61, " A", "dd "}, {68, " D", "elete "}};

constexpr std::string_view kAddressPrompt = "Please enter the new server's IP followed by a space and the port:";
constexpr std::string_view kDescriptionPrompt = "Please enter a description for the server entry:";
constexpr const char* kDeletePrompt = "Are you sure you want to delete this entry?";
constexpr const char* kDeleteTitle = "Confirm";

using platform::Key;
namespace keys = platform::keys;

// What the list does for a key: the hint's letter works with Alt and alone, in either case;
// every other key is ignored.
enum class ListKey { Up, Down, Add, Delete, Connect, Close };
constexpr platform::KeyBinding<ListKey> kListKeys[] = {
    {keys::kUp, ListKey::Up},
    {keys::kDown, ListKey::Down},
    {keys::Alt('A'), ListKey::Add},
    {Key::Byte('a'), ListKey::Add},
    {Key::Byte('A'), ListKey::Add},
    {keys::Alt('D'), ListKey::Delete},
    {Key::Byte('d'), ListKey::Delete},
    {Key::Byte('D'), ListKey::Delete},
    {keys::Alt('C'), ListKey::Connect},
    {Key::Byte('c'), ListKey::Connect},
    {Key::Byte('C'), ListKey::Connect},
    {keys::kEnter, ListKey::Connect},
    {keys::kEscape, ListKey::Close},
};

// What the "Add server" box does for a key; a key not in the table is typed when it is an
// ordinary one, and ignored when it is an extended one or a wide character. A paste types
// its first line.
enum class FieldKey { Erase, Accept, Cancel, Ignore, Type, Paste };
constexpr platform::KeyBinding<FieldKey> kFieldKeys[] = {
    {keys::kBackspace, FieldKey::Erase},
    {keys::kEnter, FieldKey::Accept},
    {keys::kEscape, FieldKey::Cancel},
    {keys::kTab, FieldKey::Ignore},
    {keys::kCtrlJ, FieldKey::Ignore},
};

// The dialogs keep their 80x25 places moved towards the middle of a larger frame.
int Row(int row80x25) { return row80x25 + screen::Layout().BoxRowShift(); }
int Col(int col80x25) { return col80x25 + screen::Layout().BoxColShift(); }

// Rows and columns of the dialog; the title bar above it comes first.
void DrawDialog() {
  using screen::WriteText;
  screen::DrawTitleBar();
  platform::Video().cursorVisible = false;
  const std::size_t inner = platform::kScreenCols - 2;
  WriteText(Row(kDialogTopRow), Col(1),
            std::string{kTopLeft, kHorizontal, kTitleLeft} + " Server list " + kTitleRight +
                std::string(62, kHorizontal) + kTopRight,
            kAttrFrame);
  WriteText(Row(kHeadingRow), Col(1), kHeading, kAttrFrame);
  for (int row = kListFirstRow; row < kListFirstRow + kListRows; ++row) {
    WriteText(Row(row), Col(1), std::string{kVertical, kBlank}, kAttrFrame);
    WriteText(Row(row), Col(kListCol), std::string(inner - 2, kBlank), kAttrListField);
    WriteText(Row(row), Col(platform::kScreenCols - 1), std::string{kBlank, kVertical}, kAttrFrame);
  }
  for (int row = kListFirstRow + kListRows; row < kDialogBottomRow; ++row) {
    WriteText(Row(row), Col(1), kVertical + std::string(inner, kBlank) + kVertical, kAttrFrame);
  }
  WriteText(Row(kDialogBottomRow), Col(1), kBottomLeft + std::string(inner, kHorizontal) + kBottomRight, kAttrFrame);
  for (const auto& hint : kKeyHints) {
    WriteText(Row(kHintRow), Col(hint.col), hint.hot, kAttrHintHot);
    WriteText(Row(kHintRow), Col(hint.col) + static_cast<int>(hint.hot.size()), hint.rest, kAttrHintRest);
  }
}

struct DialogState {
  int Selected = 1;
  int Top = 1;
};

void DrawList(const DialogState& dialog) {
  platform::Video().cursorVisible = false;
  for (int k = 0; k < kListRows; ++k) {
    const int slot = dialog.Top + k;
    const ServerEntry blank;
    const ServerEntry& entry = slot >= 1 && slot <= kServerSlots ? Servers.ServerList[slot] : blank;
    screen::WriteText(Row(kListFirstRow + k), Col(kListCol),
                      platform::PaddedTo(entry.description, kDescriptionWidth) + platform::PaddedTo(entry.address, kAddressWidth),
                      slot == dialog.Selected ? kAttrSelected : kAttrEntry);
  }
}

void AddEntry(DialogState& dialog) {
  if (Servers.ServerCount >= kServerSlots) {
    AppendLine("- ^C4ERROR!^C3 The server list is full (50 entries)."_cc);
    return;
  }
  const std::string address = AskServerText(std::string(kAddressPrompt), true);
  const std::string description = AskServerText(std::string(kDescriptionPrompt));
  if (address.empty()) return;
  auto& list = Servers.ServerList;
  std::move_backward(list.begin() + 1, list.begin() + 1 + Servers.ServerCount,
                     list.begin() + 2 + Servers.ServerCount);
  list[1] = {description, address};
  ++Servers.ServerCount;
  SaveServerList();
  dialog.Selected = 1;
  dialog.Top = 1;
}

void DeleteEntry(const DialogState& dialog) {
  if (dialog.Selected < 1 || dialog.Selected > Servers.ServerCount) return;
  const int answer = Confirm(kDeletePrompt, kDeleteTitle);
  // The box covered part of the dialog and repainted around itself: all of it is drawn anew.
  DrawDialog();
  if (answer != 1) return;
  auto& list = Servers.ServerList;
  std::move(list.begin() + dialog.Selected + 1, list.begin() + Servers.ServerCount + 1,
            list.begin() + dialog.Selected);
  list[Servers.ServerCount] = {};
  --Servers.ServerCount;
  SaveServerList();
}

// The steps of the server dialogs' passes: the list (or the box) draws its own part, then an
// open transfer, the server's lines, the clock and the timers that may run under a dialog.
constexpr screen::Step kDialogSteps[] = {screen::Step::Keys, screen::Step::Own, screen::Step::Transfer,
                                         screen::Step::Server, screen::Step::StatusOnNewSecond,
                                         screen::Step::Timers};

class ServerListMode final : public screen::Mode {
 public:
  std::span<const screen::Step> Steps() const override { return kDialogSteps; }
  std::optional<platform::LoopKind> TimerKind() const override { return platform::LoopKind::Dialog; }
  void RepaintWindow() override { RepaintAroundServerDialog(); }
  void DrawWhole() override {
    DrawDialog();
    DrawList(dialog_);
  }

  void TakeKey(const std::string& read) override {
    const Key key = Key::Of(read);
    if (!key.None()) drawList_ = true;
    const auto* binding = platform::FindBinding(kListKeys, key);
    if (binding == nullptr) return;
    switch (binding->action) {
      case ListKey::Up:
        dialog_.Selected = std::max(dialog_.Selected - 1, 1);
        if (dialog_.Selected < dialog_.Top) dialog_.Top = dialog_.Selected;
        break;
      case ListKey::Down:
        dialog_.Selected = std::min(dialog_.Selected + 1, Servers.ServerCount);
        if (dialog_.Selected > dialog_.Top + kListRows - 1) ++dialog_.Top;
        break;
      case ListKey::Add:
        AddEntry(dialog_);
        break;
      case ListKey::Delete:
        DeleteEntry(dialog_);
        break;
      case ListKey::Connect:
        if (Servers.ServerCount > 0) {
          const int slot = std::clamp(dialog_.Selected, 1, kServerSlots);
          irc::InterpretCommand("/SERVER " + Servers.ServerList[slot].address);
          Close();
        }
        break;
      case ListKey::Close:
        Close();
        break;
    }
  }
  void OwnStep() override {
    if (drawList_) DrawList(dialog_);
    drawList_ = false;
  }

 private:
  DialogState dialog_;
  bool drawList_ = true;  // the first pass draws the list
};

}  // namespace

void RepaintAroundServerDialog() {
  // Rows 5 to 19 and columns 1 to 80 (moved on a larger frame) belong to the dialog; the
  // message window's cells around it are repainted, the scroll bar left as it is.
  if (!screen::Window.WindowDirty) return;
  screen::Window.WindowDirty = false;
  const int top = Row(kDialogTopRow), bottom = Row(kDialogBottomRow);
  const int left = Col(1), right = Col(platform::kScreenCols);
  for (int row = screen::kFirstWindowRow; row <= screen::Layout().LastWindowRow(); ++row) {
    if (row < top || row > bottom) {
      screen::PaintWindowRow(row);
    } else {
      screen::PaintWindowRow(row, 1, left - 1);
      screen::PaintWindowRow(row, right + 1);
    }
  }
}

void ShowServerList() {
  DrawDialog();
  ServerListMode mode;
  screen::Run(mode);
}

namespace {

// The "Add server" box: a frame over rows 12 to 15 with the prompt and a field of one line.
constexpr int kBoxCol = 5;
constexpr int kBoxTopRow = 12;
constexpr int kFieldRow = 14;
constexpr int kFieldCol = 7;
constexpr std::size_t kFieldWidth = 66;
constexpr std::size_t kTextMax = 65;
constexpr uint8_t kAttrField = 0x07;

void DrawAddBox(const std::string& title, const std::string& prompt) {
  using screen::WriteText;
  const std::string shownTitle = " " + title + " ";
  WriteText(Row(kBoxTopRow), Col(kBoxCol),
            std::string{kTopLeft, kHorizontal, kTitleLeft} + shownTitle + kTitleRight +
                std::string(kFieldWidth - 1 - shownTitle.size(), kHorizontal) + kTopRight,
            kAttrFrame);
  WriteText(Row(kBoxTopRow + 1), Col(kBoxCol),
            std::string{kVertical, kBlank} + platform::PaddedTo(prompt, kFieldWidth) + kBlank + kVertical, kAttrFrame);
  WriteText(Row(kFieldRow), Col(kBoxCol), std::string{kVertical, kBlank}, kAttrFrame);
  WriteText(Row(kFieldRow), Col(kFieldCol), std::string(kFieldWidth, kBlank), kAttrField);
  WriteText(Row(kFieldRow), Col(kFieldCol) + static_cast<int>(kFieldWidth), std::string{kBlank, kVertical}, kAttrFrame);
  WriteText(Row(kFieldRow + 1), Col(kBoxCol), kBottomLeft + std::string(kFieldWidth + 2, kHorizontal) + kBottomRight,
            kAttrFrame);
}

// The field's text (none at first) with the cursor after it.
void DrawField(const std::string& text, bool withText) {
  auto& video = platform::Video();
  if (withText) screen::WriteText(Row(kFieldRow), Col(kFieldCol), platform::PaddedTo(text, kFieldWidth), kAttrField);
  video.cursorRow = Row(kFieldRow);
  video.cursorCol = Col(kFieldCol) + static_cast<int>(text.size());
  video.cursorVisible = true;
}

// Types `ch` as its key does: a comma beeps where commas are refused, and the text stops at
// kTextMax characters.
void TypeCharacter(std::string& text, char ch, bool refuseComma) {
  if (ch == kComma && refuseComma) {
    screen::Beep();
  } else if (text.size() < kTextMax) {
    text.push_back(ch);
  }
}

// A paste types its characters up to its first line end; a wide character is dropped, as it
// is when typed, since the entry is kept in CP437.
void TypePaste(std::string& text, std::string_view paste, bool refuseComma) {
  const std::string line = platform::FirstPastedLine(paste);
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length = platform::CharacterLengthAt(line, at);
    if (length == 1) TypeCharacter(text, line[at], refuseComma);
    at += length;
  }
}

// The box waits for its text while the clock, an open transfer, the server's lines and the
// timers that may run under a dialog go on around it.
class AddBoxMode final : public screen::Mode {
 public:
  AddBoxMode(std::string title, std::string prompt, bool refuseComma, bool overMessages)
      : title_(std::move(title)), prompt_(std::move(prompt)), refuseComma_(refuseComma), overMessages_(overMessages) {}

  std::span<const screen::Step> Steps() const override {
    using screen::Step;
    static constexpr Step kSteps[] = {Step::Keys, Step::Own, Step::Transfer, Step::Server, Step::Timers};
    return kSteps;
  }
  std::optional<platform::LoopKind> TimerKind() const override { return platform::LoopKind::Dialog; }
  void RepaintWindow() override {
    if (!overMessages_) return RepaintAroundServerDialog();
    // Over the message window: every row of it but the box's own.
    if (!screen::Window.WindowDirty) return;
    screen::Window.WindowDirty = false;
    for (int row = screen::kFirstWindowRow; row <= screen::Layout().LastWindowRow(); ++row) {
      if (row < Row(kBoxTopRow) || row > Row(kFieldRow + 1)) screen::PaintWindowRow(row);
    }
  }
  void DrawWhole() override {
    DrawAddBox(title_, prompt_);
    DrawField(text_, true);
  }

  void TakeKey(const std::string& read) override {
    const Key key = Key::Of(read);
    if (!key.None()) drawField_ = true;
    const auto* binding = platform::FindBinding(kFieldKeys, key);
    // A lone NUL byte is no character to type.
    const bool typable = key.IsByte() && key.code != 0;
    const FieldKey action = key.IsPaste() ? FieldKey::Paste : binding != nullptr ? binding->action : FieldKey::Type;
    switch (action) {
      case FieldKey::Erase:
        if (!text_.empty()) text_.pop_back();
        break;
      case FieldKey::Accept:
        Close();
        break;
      case FieldKey::Cancel:
        text_.clear();
        Close();
        break;
      case FieldKey::Ignore:
        break;
      case FieldKey::Type:
        if (typable) TypeCharacter(text_, key.AsChar(), refuseComma_);
        break;
      case FieldKey::Paste:
        TypePaste(text_, platform::KeyText(read), refuseComma_);
        break;
    }
  }
  // The clock is drawn here, ahead of the transfer and the server's lines, and the field
  // with it.
  void OwnStep() override {
    const bool clockMoved = screen::DrawStatusLineOnNewSecond();
    if (drawField_ || clockMoved) DrawField(text_, true);
    drawField_ = false;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string title_;
  std::string prompt_;
  bool refuseComma_;
  bool overMessages_;
  std::string text_;
  bool drawField_ = false;
};

}  // namespace

std::string AskServerText(const std::string& prompt, bool refuseComma) {
  return AskText("Add server", prompt, refuseComma, false);
}

std::string AskText(const std::string& title, const std::string& prompt, bool refuseComma, bool overMessages) {
  DrawAddBox(title, prompt);
  DrawField(std::string(), false);
  screen::Bars.LastClock = screen::ClockText();
  AddBoxMode mode(title, prompt, refuseComma, overMessages);
  screen::Run(mode);
  return mode.Text();
}

}  // namespace ui
