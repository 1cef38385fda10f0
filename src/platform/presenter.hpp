// Draws the text screen on a terminal: keeps the frame it drew last and writes only the cells
// that changed since, as UTF-8 with ANSI colours, with as few cursor moves and colour changes
// as it can. Writes into a byte string, so it can run without a terminal.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace platform {

class Presenter {
 public:
  // The terminal's size in cells; 0 means unknown and is taken as big enough.
  void SetTerminalSize(int rows, int cols);
  // Forgets what is on the terminal: the next Present draws the whole screen (or the notice
  // of a terminal too small) afresh.
  void Forget();
  // Appends to `out` what brings the terminal from the last frame to `video`; true when that
  // draws any cell (not only the cursor).
  bool Present(const VideoMemory& video, std::string& out);

 private:
  static constexpr int kUnknown = -1;

  void ForgetFrame();
  bool TerminalTooSmall() const;
  bool TerminalSmallerThan(const VideoMemory& video) const;
  std::size_t Index(int row, int col) const;
  bool RowUnchanged(const VideoMemory& video, int row) const;
  void DrawNotice(std::string& out);
  void BeginFullFrame(std::string& out);
  void MoveTo(int row, int col, const VideoMemory& video, std::string& out);
  void SetColours(uint8_t attr, uint8_t looks, std::string& out);
  int PutCell(int row, int col, const VideoMemory& video, std::string& out);
  void PlaceCursor(const VideoMemory& video, std::string& out);

  // The frame last drawn, as large as the video memory it came from.
  std::vector<Cell> shown_;
  int shownRows_ = 0, shownCols_ = 0;
  bool haveFrame_ = false;
  bool noticeShown_ = false;
  int terminalRows_ = 0, terminalCols_ = 0;
  // What the terminal is known to be set to; kUnknown when it is not known.
  int row_ = kUnknown, col_ = kUnknown;
  int foreground_ = kUnknown, background_ = kUnknown;
  int looks_ = kUnknown;
  int cursorShown_ = kUnknown;
  uint32_t cellTextGeneration_ = 0;
};

}  // namespace platform
