// Start-up: defaults, the screen, the banner, the settings (with the wizard when needed),
// the server list, the driver, the ready banner, then the main loop for good.
#include <algorithm>

#include "dcc/dcc.hpp"
#include "irc/ignore.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/ascii.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace shell {
namespace {

using screen::operator""_cc;

constexpr uint16_t kDriverWaitSeconds = 5;

// The command tail as DOS gives it: leading blanks skipped, ended by CR or NUL, upper case.
std::string ReadCommandTail(const std::string& raw) {
  std::string tail;
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  for (; i < raw.size() && raw[i] != '\r' && raw[i] != '\0'; ++i) tail.push_back(raw[i]);
  return platform::UpperCaseAZ(tail);
}

void ClearScreen() {
  auto& video = platform::Video();
  std::ranges::fill(video.cells, platform::Cell{' ', screen::kAttrGrey});
  video.cursorRow = 1;
  video.cursorCol = 1;
}

void InitialiseDriver() {
  using screen::AppendLine;
  const auto& config = settings::Config;
  AppendLine("- Initializing TCPDRV at interrupt " + settings::HexDigits(config.TcpdrvVector) + "h");
  screen::RedrawWindow(false);
  // The vector in force is kept, so that a vector of 0 reads as 61h from now on.
  settings::Config.TcpdrvVector =
      static_cast<int16_t>(net::TcpInit(static_cast<uint16_t>(config.TcpdrvVector)).vector);
  AppendLine("- Using default nickname^C9 "_cc + config.Nickname);
  AppendLine("- Using default user line^C9 "_cc + config.UserLine);
  AppendLine("- Using log file^C4 "_cc + config.LogFileName);
  screen::RedrawWindow(false);
  // The opening banner goes to the log alone (WriteLog writes only while logging is on). Its
  // time and date come from one reading of the clock, so that they name the same moment.
  const platform::ClockReading now = platform::Current().Now();
  screen::WriteLog("");
  screen::WriteLog("===[ LOG BEGINS AT " + screen::ClockText(now) + " ON " + screen::DateText(now) +
                   " ]==");
  AppendLine("- ^C0Halvane^C is ready to use!"_cc);
  AppendLine("-");
  AppendLine("- Type ^C0/SERVER^C followed by the server's name or address, and ^C0+6697^C for TLS."_cc);
  AppendLine("- For an extended help screen with a full command list, just type ^C0/HELP"_cc);
  screen::RedrawWindow(false);
}

}  // namespace

void Startup(const std::string& commandTail) {
  using screen::AppendLine;
  InstallBackground();
  auto& options = settings::Config.Options;
  options[settings::kAutoRejoin] = 0;
  options[settings::kBeeps] = 1;
  options[settings::kDecodeColours] = 1;
  options[settings::kLogToFile] = 0;
  options[settings::kTimestamps] = 0;
  options[settings::kNotifyPing] = 1;
  settings::HandOptionsToScreen();

  net::TcpSetTimeout(kDriverWaitSeconds);
  const platform::ScreenSize size = platform::Current().TerminalSize();
  screen::LayOut(size.rows, size.cols);
  ClearScreen();
  dcc::DccReset();
  dcc::SetCtcpSender(irc::SendDccRequest);
  screen::Window.ViewTop = screen::Layout().NewestViewTop();
  screen::Bars.StatusText = "Initializing Halvane...";
  screen::RedrawWindow(true);

  AppendLine("- Welcome to ^C0Halvane ^Cv1.1 final"_cc);
  AppendLine("- A full-screen IRC client for Linux terminals.");
  AppendLine("- Help: type ^C0/HELP^C here; in a shell, ^C0man halvane^C (once installed)."_cc);
  AppendLine("-");

  // A link is read from the arguments as given: its channel names keep their letter case.
  const std::optional<irc::IrcLink> link = irc::FindIrcLink(commandTail);
  if (ReadCommandTail(commandTail).starts_with("/CONFIG")) ui::RunSetupWizard(ReadLine);

  AppendLine("- Reading ^C4HALVANE.INI^C for configuration..."_cc);
  screen::RedrawWindow(false);
  // The presence test creates an empty HALVANE.INI when there is none; it stays behind. A
  // HALVANE.INI that is no regular file is left alone, and the client cannot go on.
  const bool irregular = settings::IrregularFile(settings::kSettingsFile);
  if (!irregular && !settings::FilePresent(settings::kSettingsFile)) ui::RunSetupWizard(ReadLine);
  if (irregular || !settings::FilePresent(settings::kSettingsFile)) {
    AppendLine("-");
    AppendLine("- ^C0Halvane^C cannot continue with a valid configuration!"_cc);
    Shutdown();
  }
  settings::LoadConfiguration();

  AppendLine("- Loading server list from ^C4SERVERS.INI"_cc);
  settings::LoadServerList();
  settings::LoadNetworks();
  irc::LoadIgnoreList();

  InitialiseDriver();

  // The loaded nickname and the ready text show at once, not at the clock's next second.
  screen::Bars.StatusText = "Halvane is ready for use";
  screen::RefreshStatus();
  screen::DrawStatusChanges(true);
  if (link) irc::OpenLink(*link);
  MainLoop();
}

}  // namespace shell
