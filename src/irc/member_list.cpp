// The member list: the focus channel's members in the 20 columns before the scroll bar of a
// frame 100 or more columns wide, one per row from row 3, kept up to date at the end of every
// pass of the main screen.
#include <algorithm>
#include <cstring>
#include <vector>

#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "platform/cell_text.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace irc {
namespace {

using screen::operator""_cc;

constexpr uint8_t kAttrSeparator = 0x08;
constexpr uint8_t kAttrOperator = 0x0A;  // @ and the prefixes above it
constexpr uint8_t kAttrPrefixed = 0x0B;  // any other prefix
constexpr uint8_t kAttrMember = 0x07;
constexpr uint8_t kAttrOwn = 0x0F;
constexpr char kGlyphSeparator = '\xB3';  // │

struct MemberListState {
  bool hidden = false;  // by F2 or /MEMBERS
  // What the cells were made from, and the cells (the separator column and the list's 20, row
  // by row from row 3) that the list is to show.
  uint64_t revision = 0;
  std::string channel;
  std::string nickname;
  int rows = 0, cols = 0;
  std::vector<platform::Cell> cells;
};
MemberListState List;

bool Wanted() {
  const screen::FrameLayout& layout = screen::Layout();
  const std::string& focus = Connection.QueryFocus;
  return !List.hidden && layout.cols >= screen::FrameLayout::kMemberListMinCols && !focus.empty() &&
         IsChannelPrefix(focus.front()) && IsChannelJoined(focus);
}

uint8_t AttrOf(const ListedMember& member) {
  if (SameName(member.nickname, settings::Config.Nickname)) return kAttrOwn;
  if (member.rank < 0) return kAttrMember;
  const int operatorRank = PrefixRank('@');
  return operatorRank >= 0 && member.rank <= operatorRank ? kAttrOperator : kAttrPrefixed;
}

// One row of the list in `out` (kMemberListCols + 1 cells): the separator, then `lead` (one
// byte, a prefix or a blank) and `name`'s characters (UTF-8) in the cells they take, 19 at
// the most, in `attr`, blank to the end.
void PutRow(platform::Cell* out, char lead, std::string_view name, uint8_t attr) {
  out[0] = platform::GlyphCell(static_cast<uint8_t>(kGlyphSeparator), kAttrSeparator);
  out[1] = platform::GlyphCell(static_cast<uint8_t>(lead), attr);
  int col = 2;
  const int last = screen::FrameLayout::kMemberListCols;
  for (std::size_t at = 0; at < name.size();) {
    const platform::ShownCharacter shown = platform::ReadCharacter(name, at);
    at += shown.length;
    if (shown.width == 0) {
      if (col > 2) out[col - 1] = platform::JoinedCell(out[col - 1], name.substr(at - shown.length, shown.length));
      continue;
    }
    if (col + shown.width - 1 > last) break;
    out[col] = shown.cell;
    out[col].attr = attr;
    if (shown.width == 2) out[col + 1] = platform::Cell{0, attr, 0, platform::cellflag::kContinuation};
    col += shown.width;
  }
  for (; col <= last; ++col) out[col] = platform::GlyphCell(' ', attr);
}

void MakeCells() {
  const screen::FrameLayout& layout = screen::Layout();
  List.revision = MembersRevision();
  List.channel = Connection.QueryFocus;
  List.nickname = settings::Config.Nickname;
  List.rows = layout.rows;
  List.cols = layout.cols;
  const int width = screen::FrameLayout::kMemberListCols + 1;
  const int rows = layout.WindowRows();
  List.cells.assign(static_cast<std::size_t>(rows * width), platform::Cell{});
  const std::vector<ListedMember> members = SortedMembers(List.channel);
  const int count = static_cast<int>(members.size());
  // More members than rows: the last row says how many are not shown.
  const int shown = count > rows ? rows - 1 : count;
  for (int row = 0; row < rows; ++row) {
    platform::Cell* out = &List.cells[static_cast<std::size_t>(row * width)];
    if (row < shown) {
      const ListedMember& member = members[static_cast<std::size_t>(row)];
      PutRow(out, member.prefix, member.nickname, AttrOf(member));
    } else if (row == shown && count > shown) {
      PutRow(out, '+', std::to_string(count - shown) + " more", kAttrMember);
    } else {
      PutRow(out, ' ', "", kAttrMember);
    }
  }
}

bool CellsOutOfDate() {
  const screen::FrameLayout& layout = screen::Layout();
  return List.revision != MembersRevision() || List.channel != Connection.QueryFocus ||
         List.nickname != settings::Config.Nickname || List.rows != layout.rows || List.cols != layout.cols;
}

// Writes the rows that differ from what video memory holds.
void DrawCells() {
  const screen::FrameLayout& layout = screen::Layout();
  const int width = screen::FrameLayout::kMemberListCols + 1;
  const auto bytes = static_cast<std::size_t>(width) * sizeof(platform::Cell);
  for (int row = 0; row < layout.WindowRows(); ++row) {
    platform::Cell* shown = &platform::Video().At(screen::kFirstWindowRow + row, layout.MemberSeparatorCol());
    const platform::Cell* wanted = &List.cells[static_cast<std::size_t>(row * width)];
    if (std::memcmp(shown, wanted, bytes) != 0) std::memcpy(static_cast<void*>(shown), wanted, bytes);
  }
}

}  // namespace

void ToggleMemberList() {
  if (screen::Layout().cols < screen::FrameLayout::kMemberListMinCols) {
    screen::AppendLine("- ^C3The member list needs a terminal at least 100 columns wide."_cc);
    return;
  }
  List.hidden = !List.hidden;
}

void KeepMemberList() {
  const bool wanted = Wanted();
  if (screen::SetMemberListShown(wanted)) screen::RedrawWindow(false);
  if (!wanted) return;
  if (CellsOutOfDate()) MakeCells();
  DrawCells();
}

void ResetMemberListState() { List = MemberListState{}; }

}  // namespace irc
