// The presenter fed random cells, cursor moves and terminal sizes. Its output is played on a
// small model terminal (cursor moves, SGR colours, erase, UTF-8 glyphs); after every present
// of a big-enough terminal the model shows exactly the video memory, and no byte the
// presenter writes is a raw control byte outside its own escape sequences.
//   build-fuzz/presenter_fuzz build-fuzz/corpus/presenter fuzz/corpus/presenter
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.hpp"
#include "platform/platform.hpp"
#include "platform/presenter.hpp"

namespace {

using platform::kScreenCols;
using platform::kScreenRows;

constexpr int kUnset = -1;
// DOS colour number to ANSI colour number, as the terminal shows them.
constexpr std::array<int, 8> kDosToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

int Foreground(uint8_t attr) {
  int fg = attr & 0x0F;
  return fg < 8 ? 30 + kDosToAnsi[fg] : 90 + kDosToAnsi[fg - 8];
}
int Background(uint8_t attr) { return 40 + kDosToAnsi[(attr >> 4) & 0x07]; }

struct ModelCell {
  std::string glyph;
  int fg = kUnset, bg = kUnset;
};

// Just enough of a VT100 to play what the presenter writes; anything else is a finding.
class ModelTerminal {
 public:
  void Play(std::string_view out) {
    std::size_t i = 0;
    while (i < out.size()) {
      unsigned char b = static_cast<unsigned char>(out[i]);
      if (b == 0x1b) {
        i = Sequence(out, i);
      } else if (b < 0x20 || b == 0x7f) {
        __builtin_trap();  // a raw control byte
      } else {
        std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + length > out.size()) __builtin_trap();
        Put(out.substr(i, length));
        i += length;
      }
    }
  }
  bool Shows(const platform::VideoMemory& video) const {
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) {
        const platform::Cell& cell = video.At(r, c);
        const ModelCell& seen = cells_[(r - 1) * kScreenCols + (c - 1)];
        if (seen.glyph != platform::Cp437Glyph(static_cast<uint8_t>(cell.ch)) || seen.fg != Foreground(cell.attr) ||
            seen.bg != Background(cell.attr)) {
          return false;
        }
      }
    }
    return row_ == video.cursorRow && col_ == video.cursorCol && cursorShown_ == video.cursorVisible;
  }
  bool cleared = false;

 private:
  void Put(std::string_view glyph) {
    if (row_ < 1 || row_ > kScreenRows || col_ < 1 || col_ > kScreenCols) __builtin_trap();
    cells_[(row_ - 1) * kScreenCols + (col_ - 1)] = {std::string(glyph), fg_, bg_};
    ++col_;  // past column 80 the position is unknown until the next absolute move
  }
  std::size_t Sequence(std::string_view out, std::size_t i) {
    if (i + 1 >= out.size() || out[i + 1] != '[') __builtin_trap();
    std::size_t at = i + 2;
    bool privateMode = at < out.size() && out[at] == '?';
    if (privateMode) ++at;
    std::array<int, 4> params{};
    int count = 0;
    bool any = false;
    for (; at < out.size(); ++at) {
      char c = out[at];
      if (c >= '0' && c <= '9') {
        if (count == 0) count = 1;
        params[count - 1] = params[count - 1] * 10 + (c - '0');
        if (params[count - 1] > 1000) __builtin_trap();
        any = true;
      } else if (c == ';') {
        if (count == 0) count = 1;
        if (++count > static_cast<int>(params.size())) __builtin_trap();
      } else {
        break;
      }
    }
    if (at >= out.size()) __builtin_trap();
    const char final = out[at];
    if (privateMode) {
      if (params[0] != 25 || (final != 'h' && final != 'l')) __builtin_trap();
      cursorShown_ = final == 'h';
    } else if (final == 'H') {
      row_ = count >= 1 && params[0] ? params[0] : 1;
      col_ = count >= 2 && params[1] ? params[1] : 1;
    } else if (final == 'C') {
      col_ += any ? params[0] : 1;
    } else if (final == 'J') {
      if (params[0] != 2) __builtin_trap();
      for (auto& cell : cells_) cell = {" ", kUnset, kUnset};
      cleared = true;
    } else if (final == 'm') {
      for (int k = 0; k < std::max(count, 1); ++k) {
        int p = params[k];
        if (p == 0) fg_ = bg_ = kUnset;
        else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) fg_ = p;
        else if (p >= 40 && p <= 47) bg_ = p;
        else __builtin_trap();
      }
    } else {
      __builtin_trap();
    }
    return at + 1;
  }

  std::array<ModelCell, kScreenRows * kScreenCols> cells_{};
  int row_ = 1, col_ = 1;
  int fg_ = kUnset, bg_ = kUnset;
  bool cursorShown_ = true;
};

}  // namespace

// Each step is four bytes: an operation byte and three arguments. Operations: set a run of
// cells (row, column, character; the attribute from the next step's first byte), place the
// cursor, show or hide it, present, change the terminal size, forget the frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  platform::VideoMemory video;
  platform::Presenter presenter;
  ModelTerminal terminal;
  int rows = kScreenRows, cols = kScreenCols;
  presenter.SetTerminalSize(rows, cols);
  std::string out;
  auto present = [&] {
    out.clear();
    presenter.Present(video, out);
    terminal.Play(out);
    bool big = rows >= kScreenRows && cols >= kScreenCols;
    if (big && terminal.cleared) {
      if (!terminal.Shows(video)) __builtin_trap();
    }
  };
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        // A run of up to 16 cells from (a, b), character c, attribute from the operation byte.
        int row = 1 + a % kScreenRows, col = 1 + b % kScreenCols;
        int run = 1 + (op >> 4);
        for (int k = 0; k < run && col + k <= kScreenCols; ++k) {
          video.At(row, col + k) = {static_cast<uint8_t>(c + k), static_cast<uint8_t>(op * 37 + a)};
        }
        break;
      }
      case 3:
        video.cursorRow = 1 + a % kScreenRows;
        video.cursorCol = 1 + b % kScreenCols;
        video.cursorVisible = c & 1;
        break;
      case 4:
      case 5:
        present();
        break;
      case 6:
        rows = 20 + a % 10;
        cols = 70 + b % 20;
        presenter.SetTerminalSize(rows, cols);
        terminal.cleared = false;
        break;
      case 7:
        presenter.Forget();
        terminal.cleared = false;
        break;
    }
  }
  present();
  return 0;
}
