// Shutdown: the client's one way out.
#include <string>

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace shell {
namespace {

using screen::operator""_cc;

void CloseConnections() {
  const auto& connection = irc::Connection;
  if (!connection.ServerAddress.empty() && irc::ServerEstablished()) irc::EndConnection(irc::EndReason::ProgramEnd);
  if (dcc::DccOffer.Handle != net::kNoConnection) net::TcpClose(dcc::DccOffer.Handle);
  if (dcc::DccSending.Handle != net::kNoConnection) net::TcpClose(dcc::DccSending.Handle);
}

void SaveOnRequest() {
  if (ui::Confirm(settings::kSaveQuestion, "") != 1) return;
  screen::RedrawWindow(false);
  std::string reason;
  bool saved = settings::SaveConfiguration(&reason);
  // The file keeps logging on; only this run stops writing to the log.
  if (settings::OptionOn(settings::kLogToFile)) {
    screen::CloseLog();
    settings::Config.Options[settings::kLogToFile] = 0;
    settings::HandOptionsToScreen();
  }
  screen::AppendLine(saved ? "- Configuration has been saved to ^C4HALVANE.INI"_cc
                           : settings::SaveFailedLine(reason));
}

// Wipes the input line and leaves the cursor at its start: the shell's prompt takes that row,
// and the rest of the last frame, the status row with it, stays whole above it.
void TidyBottomRows() {
  auto& video = platform::Video();
  const int inputRow = screen::Layout().InputRow();
  for (int col = 1; col < screen::Layout().cols; ++col) video.At(inputRow, col) = {' ', screen::kAttrGrey};
  video.cursorRow = inputRow;
  video.cursorCol = 1;
  video.cursorVisible = true;
}

}  // namespace

void Shutdown() {
  CloseConnections();
  const platform::ClockReading now = platform::Current().Now();  // one moment for time and date
  screen::WriteLog("===[ LOG ENDING AT " + screen::ClockText(now) + " ON " + screen::DateText(now) + " ]==");
  SaveOnRequest();
  screen::AppendLine("- Dropping to DOS!");
  screen::FlushLog();  // here, so that a failed write is still shown
  screen::RedrawWindow(false);
  TidyBottomRows();
  platform::EndProgram(0);
}

}  // namespace shell
