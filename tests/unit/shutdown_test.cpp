// Shutdown: the connections it closes, the save question, the goodbye lines, the bottom rows.
#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "scripted_driver.hpp"
#include "settings_fixture.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
using settings_test::ReadBytes;

class ShutdownTest : public settings_test::FileTest {
 protected:
  // Runs Shutdown to its end; the program's exit status.
  int RunShutdown() {
    try {
      shell::Shutdown();
    } catch (const fake::ProgramEnded& ended) {
      return ended.status;
    }
    ADD_FAILURE() << "Shutdown returned";
    return -1;
  }
  fake::ScriptedDriver driver_{fake_};
};

struct ConnectionCase {
  const char* name;
  bool connected;        // ServerAddress not empty
  uint8_t serverState;   // what status reports for ServerHandle
  int16_t dccHandle;
  std::vector<uint16_t> closed;
};

TEST_F(ShutdownTest, ClosesTheServerConnectionWhenEstablishedAndAnOpenTransfer) {
  const ConnectionCase cases[] = {
      {"not connected, no transfer", false, 4, net::kNoConnection, {}},
      {"connected and established", true, 4, net::kNoConnection, {1}},
      {"connected, closed by the server", true, 7, net::kNoConnection, {}},
      {"connected, closed", true, 0, net::kNoConnection, {}},
      {"transfer open only", false, 4, 9, {9}},
      {"both", true, 4, 9, {1, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.closed.clear();
    driver_.Establish(1);
    driver_.state = c.serverState;
    irc::Connection.ServerAddress = c.connected ? "127.0.0.1" : "";
    irc::Connection.ServerHandle = 1;
    dcc::DccOffer.Handle = c.dccHandle;
    fake_.Press('n');
    EXPECT_EQ(RunShutdown(), 0);
    EXPECT_EQ(driver_.closed, c.closed);
  }
}

TEST_F(ShutdownTest, NotConnectedMakesNoDriverCall) {
  fake_.Press('n');
  EXPECT_EQ(RunShutdown(), 0);
  EXPECT_TRUE(fake_.interrupts.empty());
}

}  // namespace
