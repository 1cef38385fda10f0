// The shell's side of the background work and of what the bars show: it alone knows the
// transfer, the server connection and the settings, and hands them to the loop and the bars
// below it through the two installed interfaces.
#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace shell {
namespace {

class ShellBackground final : public platform::BackgroundWork, public screen::StatusSource {
 public:
  bool StepTransfer() override {
    if (!TransferOpen()) return false;
    dcc::StepOpenTransfer();
    return true;
  }
  void PumpServer(bool redraw) override { irc::PumpReceive(redraw); }
  void CheckServerClosed() override { irc::CheckServerClosed(); }

  std::string_view Nickname() override { return settings::Config.Nickname; }
  std::string_view ServerAddress() override { return irc::Connection.ServerAddress; }
  std::string_view QueryFocus() override { return irc::Connection.QueryFocus; }
  bool Away() override { return irc::Connection.Away; }
  std::size_t LinesWaiting() override { return irc::LinesWaiting(); }
  bool TransferOpen() override { return dcc::TransferOpen(); }
  bool TransferSending() override { return dcc::DccSending.Handle != net::kNoConnection; }
  std::string_view TransferFileName() override {
    return TransferSending() ? dcc::DccSending.FileName : dcc::DccOffer.FileName;
  }
  int64_t TransferReceived() override {
    return TransferSending() ? static_cast<int64_t>(dcc::DccSending.Acked) : dcc::DccOffer.FileLength();
  }
  uint64_t TransferSize() override { return TransferSending() ? dcc::DccSending.FileSize : dcc::DccOffer.FileSize; }
  bool OfferWaiting() override { return dcc::DccOffer.Waiting; }
  std::string_view OfferFileName() override { return dcc::DccOffer.FileName; }
  std::string_view OfferSender() override { return dcc::DccOffer.Sender; }
  void DrawInputLine() override { shell::DrawInputLine(); }
};

}  // namespace

void InstallBackground() {
  static ShellBackground instance;
  platform::InstallBackground(instance);
  screen::InstallStatusSource(instance);
}

}  // namespace shell
