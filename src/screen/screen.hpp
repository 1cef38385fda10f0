// The text screen: the message window with its scrollback, colour decoding, the log file and
// the beep; the title, menu and status bars; the frames the dialogs draw.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace screen {

// Colour-coded literals are written as the system's documents write them: ^C for the colour
// code (byte 3), ^B for bold (byte 2) and ^A for the CTCP delimiter (byte 1).
//   AppendLine("- Reading ^C4HALVANE.INI^C for configuration..."_cc);
inline std::string operator""_cc(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '^' && i + 1 < length && (text[i + 1] == 'C' || text[i + 1] == 'B' || text[i + 1] == 'A')) {
      out.push_back(text[i + 1] == 'C' ? '\x03' : text[i + 1] == 'B' ? '\x02' : '\x01');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Why a connect to `name` failed, for the server connection and a DCC transfer alike.
inline std::string ConnectFailedLine(std::string_view name, std::string_view reason) {
  return "- ^C4ERROR!^C3 Unable to connect to^C4 "_cc + std::string(name) + "^C3: "_cc + std::string(reason);
}

// A file the client reads that is a FIFO, a device or anything but a regular file: it is not
// read, so that it cannot hold the client.
inline std::string NotRegularFileLine(std::string_view file) {
  return "- ^C4ERROR!^C3 Unable to read^C4 "_cc + std::string(file) + "^C3: it is not a regular file."_cc;
}

// Screen attributes used across the client.
inline constexpr uint8_t kAttrGrey = 0x07;
inline constexpr uint8_t kAttrWhite = 0x0F;
inline constexpr uint8_t kAttrBar = 0x70;  // black on grey: status rows and scroll bar

// ---- Options --------------------------------------------------------------------------

// The switches that the message window, the log and the beep follow, and the log file's
// name: the settings hand them over whenever they change (at start-up, when HALVANE.INI is
// read, from the Options menu, at shutdown).
struct ScreenOptions {
  bool beeps = true;
  bool decodeColours = true;
  bool logToFile = false;
  bool timestamps = false;
  // A line is cut into rows at blanks, whole words going to the next row; off, at the row's
  // last cell whatever stands there (NETWORKS.INI's `wrap = cells`).
  bool wrapAtBlanks = true;
  std::string logFileName;
};
extern ScreenOptions Options;

// ---- Frame layout ---------------------------------------------------------------------

// Where each part of the frame stands: the frame is as large as the terminal (80x25 at the
// least), and the member list, when it shows, takes columns at the right of the message
// window. Every drawing reads its rows and columns here.
struct FrameLayout {
  int rows = platform::kScreenRows;  // H
  int cols = platform::kScreenCols;  // W
  bool memberList = false;           // the member list shows beside the message window

  int LastWindowRow() const { return rows - 2; }  // the message window is rows 3 to H-2
  int WindowRows() const { return rows - 4; }
  int StatusLineRow() const { return rows - 1; }
  int InputRow() const { return rows; }
  int ScrollBarCol() const { return cols; }
  // The message window's shown cells in a row: W-1, or W-22 beside the member list.
  int ShownCells() const { return memberList ? cols - 1 - kMemberListCols - 1 : cols - 1; }
  // The view whose bottom row is the newest: 255-H.
  int NewestViewTop() const;
  // The "│" column between the window and the member list; the list's 20 columns follow it.
  int MemberSeparatorCol() const { return cols - kMemberListCols - 1; }
  // Boxes, the server list and its text box keep their 80x25 places moved by these.
  int BoxColShift() const { return (cols - platform::kScreenCols) / 2; }
  int BoxRowShift() const { return (rows - platform::kScreenRows) / 2; }

  static constexpr int kMemberListCols = 20;
  static constexpr int kMemberListMinCols = 100;  // the narrowest frame that has it
};
const FrameLayout& Layout();

// ---- Message window -------------------------------------------------------------------

inline constexpr int kScrollbackRows = 250;
inline constexpr int kFirstWindowRow = 3;
inline constexpr int kOldestViewTop = 1;
// The 80x25 frame's message window: rows 3 to 23, 79 cells of an 80-cell row shown.
inline constexpr int kWindowRows = 21;
inline constexpr int kNewestViewTop = 230;
inline constexpr int kRowCells = 80;
inline constexpr int kShownCells = 79;        // cell 80 of a row is never shown
inline constexpr std::size_t kLineChars = 512;  // AppendLine shows at most this many characters
inline constexpr std::size_t kLineBytesMax = 8192;  // and at most this many bytes of them

inline int FrameLayout::NewestViewTop() const { return kScrollbackRows - WindowRows() + 1; }

// The rows of a scrollback, held as a ring and numbered 1 (oldest) to 250 (newest), each as
// many cells as the window's row is wide (the shown cells and one more, never shown). It keeps
// the lines the rows were cut from, so that a new width cuts them again.
class Scrollback {
 public:
  Scrollback() : Scrollback(kRowCells) {}
  explicit Scrollback(int rowCells);

  int RowCells() const { return rowCells_; }
  std::span<platform::Cell> Row(int n) { return {&cells_[Offset(n)], static_cast<std::size_t>(rowCells_)}; }
  std::span<const platform::Cell> Row(int n) const {
    return {&cells_[Offset(n)], static_cast<std::size_t>(rowCells_)};
  }
  // Cuts a line's cells into rows of RowCells()-1 cells (CutRow, at blanks or not; blank after
  // the line's end) and puts them after the newest, the oldest rows leaving; how many rows it
  // took.
  int PushLine(std::span<const platform::Cell> cells, bool atBlanks);
  // Cuts the lines again into rows of `rowCells` cells; the newest that fill the rows stay.
  // The row where the line shown on row `keepRow` now begins: 0 when that line is gone.
  int Recut(int rowCells, int keepRow, bool atBlanks);
  // Every row empty.
  void Clear();
  // The rows pushed since the scrollback was made (tests count the rows a line took).
  uint64_t RowsPushed() const { return pushed_; }
  // All the cells, for the cell text store.
  std::span<const platform::Cell> Cells() const { return cells_; }

 private:
  std::size_t Slot(int n) const { return static_cast<std::size_t>((newestSlot_ + n) % kScrollbackRows); }
  std::size_t Offset(int n) const { return Slot(n) * static_cast<std::size_t>(rowCells_); }

  int rowCells_;
  std::vector<platform::Cell> cells_;
  // Per slot: the line's cells the row holds, and whether it goes on with the line of the row
  // before it.
  std::array<uint16_t, kScrollbackRows> used_{};
  std::array<bool, kScrollbackRows> continues_{};
  // Per slot: the blanks a cut at blanks left out after the row, and the first of them.
  std::array<uint16_t, kScrollbackRows> skipped_{};
  std::array<platform::Cell, kScrollbackRows> skippedCell_{};
  int newestSlot_ = kScrollbackRows - 1;
  uint64_t pushed_ = 0;
};

// A scrollback and the view into it: the row of the scrollback on the window's top row.
struct ScrollbackRing {
  screen::Scrollback rows;
  int ViewTop = kNewestViewTop;
  // Lines appended since the view left its newest row; cleared when it is back there.
  int newBelow = 0;

  std::span<platform::Cell> Scrollback(int n) { return rows.Row(n); }
  std::span<const platform::Cell> Scrollback(int n) const { return rows.Row(n); }
};

// The scrollback of every line.
struct MessageWindowState : ScrollbackRing {
  bool WindowDirty = false;
};
extern MessageWindowState Window;

// Lays the frame out at the terminal's size (80x25 when it is smaller, the presenter then
// showing its notice): sizes video memory, cuts the scrollback again at the window's new
// width with a view scrolled back keeping the line on its top row on top. The caller draws
// the whole frame afterwards.
void LayOut(int rows, int cols);
// Shows or hides the member list beside the message window (it shows only from 100 columns
// on), cutting the scrollback again when the window's width changes; true when it changed.
bool SetMemberListShown(bool shown);

void AppendLine(std::string_view text);

// Where a line's cells are cut into rows: the row that starts at cells[from] holds the cells
// up to `end`, and the next row starts at `next` (cells.size(): there is none).
//
// A row holds at most `width` cells. At blanks, a line is broken at the last blank that fits,
// the next row starting with the next word; a word longer than a whole row is cut at the
// rows' ends instead, starting where the word before it ended. Without blanks, every row but
// the last holds `width` cells. The two cells of a wide character always stay in one row.
struct RowCut {
  std::size_t end;
  std::size_t next;
};
RowCut CutRow(std::span<const platform::Cell> cells, std::size_t from, std::size_t width, bool atBlanks);

// ---- Views of one channel or conversation ---------------------------------------------

// Each channel and conversation keeps a scrollback of its own, so that a quiet one's lines
// are not pushed out by a busy one; the window shows either the scrollback of every line or
// the focus's own. A line that belongs to no channel or conversation goes into every one.
struct ViewsState {
  std::vector<std::unique_ptr<ScrollbackRing>> open;
  // The lines that belong to no channel or conversation: the view while nothing is in focus.
  std::unique_ptr<ScrollbackRing> none;
  ScrollbackRing* focus = nullptr;  // the focus's view; nullptr: none
  bool focusOnly = false;           // the window shows the focus's view
  // Where the lines appended now go besides Window: into every view while they have no
  // subject, else into the views listed (none, when no view is kept for their subject).
  bool lineHasSubject = false;
  std::vector<ScrollbackRing*> lineViews;
};
extern ViewsState Views;

// A fresh, empty view; it lives until CloseView.
ScrollbackRing* OpenView();
void CloseView(ScrollbackRing* view);
// The scrollback the window shows.
ScrollbackRing& Shown();
// Empties every scrollback (/CLEAR).
void ClearScrollbacks();

// The time the lines appended meanwhile are shown and logged with, when it is not now (the
// time a server says a line was sent), and whether "[hh:mm:ss] " goes in front of them even
// while timestamps are off (a line played back from earlier).
struct LineTime {
  platform::ClockReading reading;
  bool alwaysShown = false;
};
// nullptr: the lines take the clock's time, as usual. The caller keeps `time` alive until it
// puts nullptr back.
void SetLineTime(const LineTime* time);

// A piece of a line in one colour: written as a colour code with the number, then the text
// (kNoColour: a colour code without a number, which gives grey).
inline constexpr int kNoColour = -1;
struct ColouredPiece {
  std::string_view text;
  int colour;  // 0 to 15, or kNoColour
};
// The colour code for `colour` (kNoColour: one without a number) followed by `value`, a text
// the client did not write itself (a server's or peer's text or name, the nickname, a typed
// target). A value that begins with a digit or a comma would run into the code's number, so
// then the number is written with all six digits the code can hold (15 for kNoColour, the
// same grey), and the value shows whole.
std::string Coloured(int colour, std::string_view value);
// AppendLine of the pieces so written, followed by `text`. When every piece is plain text
// that its code's number cannot run into, the pieces are shown as they are, without being
// decoded: a chat line's sender and channel, for one.
void AppendLine(std::span<const ColouredPiece> lead, std::string_view text);

void RedrawWindow(bool withMenuBar);
int ScrollbarThumbRow(int viewTop);
void Beep();
// The log's lines go through a buffer: written out before the client waits (the idle step
// asks), on every way out of the program, when it is full, and when the log is closed.
void OpenLog();
void CloseLog();
// Writes out the lines the buffer holds now; a failed write is reported as a line of the
// window (once per opening). True when that report was added.
bool FlushLog();
// A line of the log from client text in CP437: each character as the UTF-8 of its glyph.
void WriteLog(const std::string& text);
// A line of the log that is UTF-8 already, with no control byte in it (what cells show).
void WriteLogText(std::string_view text);
// "[hh:mm:ss mm-dd-yyyy] ", what a line of the window begins with in the log.
std::string_view LogLinePrefix(const platform::ClockReading& now);

// Writes cells fromCol..toCol of the scrollback row shown on screen row `screenRow` into video
// memory (the partial repaints of the dialogs use it; cells past the window's are not written),
// and the scroll bar in the last column.
void PaintWindowRow(int screenRow, int fromCol = 1, int toCol = INT32_MAX);
void DrawScrollBar();

// The cells a box or a menu covers: rows and columns from 1, both ends included.
struct ScreenArea {
  int top, bottom, left, right;
};
// Repaints the message rows and the scroll bar, leaving the cells of `covered` as they are.
void RepaintWindowAround(const ScreenArea& covered);

// Tests observe each text handed to AppendLine, after its cut at kLineChars characters (or
// kLineBytesMax bytes).
void SetAppendObserver(std::function<void(const std::string&)> observer);

// Puts the screen's state back as a fresh process has it: every scrollback row empty with the
// newest rows in view, empty bars, the options as a fresh process has them, no append
// observer, and the log closed (its descriptor with it) with no failure reported.
void ResetState();
// The log file's part of ResetState.
void ResetLogState();

// ---- Bars -----------------------------------------------------------------------------

// What the bars and the DCC menu show of the parts of the client above the screen (the
// settings' nickname, the connection, the transfer and its offer), told by the shell, which
// installs it at start-up, and the input line that a status refresh redraws.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual std::string_view Nickname() = 0;
  // Empty when not connected, as far as the user is concerned.
  virtual std::string_view ServerAddress() = 0;
  virtual std::string_view QueryFocus() = 0;
  // The user has marked themselves away: row 24 says so after the nickname.
  virtual bool Away() { return false; }
  // The lines typed that wait for their turn to go to the server.
  virtual std::size_t LinesWaiting() = 0;
  virtual bool TransferOpen() = 0;
  // The open transfer sends a file: the bytes shown are those the receiver acknowledged.
  virtual bool TransferSending() { return false; }
  // The open transfer's file name, the bytes received so far and its size (0: unknown).
  virtual std::string_view TransferFileName() = 0;
  virtual int64_t TransferReceived() = 0;
  virtual uint64_t TransferSize() = 0;
  // The stored offer: whether one waits, and what and whom it is from.
  virtual bool OfferWaiting() = 0;
  virtual std::string_view OfferFileName() = 0;
  virtual std::string_view OfferSender() = 0;
  virtual void DrawInputLine() = 0;
};
StatusSource& Status();
void InstallStatusSource(StatusSource& source);

// A channel or conversation that had lines since it was last in focus, as row 2 shows it:
// its number in the colour of what the lines held.
inline constexpr uint8_t kAttrActivityEvents = 0x78;     // only joins, parts, quits, nick and mode changes
inline constexpr uint8_t kAttrActivityMessages = 0x70;   // a message or an action
inline constexpr uint8_t kAttrActivityHighlight = 0x74;  // a private line or one naming the user
struct ActivityMark {
  int number = 0;
  uint8_t attr = kAttrActivityEvents;
  bool operator==(const ActivityMark&) const = default;
};

// What row 2 shows while connected.
struct StatusRowState {
  std::string focus;
  std::size_t waiting = 0;  // lines typed that wait to go to the server
  bool focusView = false;   // the window shows the focus's view
  int newBelow = 0;         // lines appended to the view shown since it was scrolled back
  std::vector<ActivityMark> activity;  // in increasing order of number
  bool operator==(const StatusRowState&) const = default;
};
// A piece of row 2 in one attribute.
struct StatusPiece {
  std::string text;
  uint8_t attr = kAttrBar;
};
// Row 2's text from column 2 for a row `width` columns wide: the focus, what waits, the view,
// the new lines below, then "  Act: " and the numbers with activity, as many as fit before
// the last two columns, "..." standing for those left out.
std::vector<StatusPiece> StatusRowPieces(const StatusRowState& state, std::size_t width);

struct BarsState {
  std::string StatusText;
  std::string LastClock;  // clock text at the last status refresh; empty at start
  // The channels and conversations with activity, kept by the IRC side.
  std::vector<ActivityMark> activity;
  // What the status rows were drawn from, so that a change shows at the end of the pass.
  struct Drawn {
    std::string nickname;  // row 24
    bool away = false;
    std::string server;
    bool connected = false;  // row 2: the query focus and what goes with it, or StatusText
    StatusRowState row;
    std::string statusText;
  } drawn;
};
extern BarsState Bars;

void DrawTitleBar();
// The whole frame anew: the title bar, the message window with its scroll bar, the status
// rows and the input line (after the frame was laid out again).
void DrawFrame();
void RefreshStatus();
// Row 2's text while connected, without the count of lines waiting: "Query focus: " and the
// focus, or "<none>".
std::string FocusStatusText(std::string_view focus);
void DrawStatusLine();
// Draws row 24, and with `statusRow` row 2, when what they show has changed since they were
// last drawn (a new nickname, a connection made or lost, a new status text).
void DrawStatusChanges(bool statusRow);
// Draws the status line when the clock's second has moved on since the last status refresh,
// as the loops that hold the screen do; true when it did.
bool DrawStatusLineOnNewSecond();

// "hh:mm:ss" and "mm-dd-yyyy" from the clock, or from one reading of it (so that a time and a
// date shown together belong to the same moment).
std::string ClockText();
std::string DateText();
std::string ClockText(const platform::ClockReading& reading);
std::string DateText(const platform::ClockReading& reading);

// Writes text at row/col (from 1) in one attribute, each byte as its CP437 glyph: the
// client's own texts and frames. Cells that would fall outside the screen are skipped.
void WriteText(int row, int col, std::string_view text, uint8_t attr);
// Writes UTF-8 text (a name, a typed line) at row/col in one attribute, each character as
// it is shown, at most `columns` columns of it and never past the last column; a wide
// character that does not fit is left out. Returns the column after the last one written.
int WriteUtf8(int row, int col, std::string_view text, uint8_t attr, int columns = platform::kScreenCols);

// ---- Frames ---------------------------------------------------------------------------

// Code page 437 glyphs of the double frames that the boxes and dialogs draw.
namespace frame {
inline constexpr char kTopLeft = '\xC9';      // ╔
inline constexpr char kTopRight = '\xBB';     // ╗
inline constexpr char kBottomLeft = '\xC8';   // ╚
inline constexpr char kBottomRight = '\xBC';  // ╝
inline constexpr char kHorizontal = '\xCD';   // ═
inline constexpr char kVertical = '\xBA';     // ║
inline constexpr char kTitleLeft = '\xB9';    // ╣
inline constexpr char kTitleRight = '\xCC';   // ╠
}  // namespace frame

}  // namespace screen
