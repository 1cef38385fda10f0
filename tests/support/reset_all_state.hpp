// Every subsystem's state back as a fresh process has it, in one call: for the test fixtures,
// the in-process benchmarks and the fuzz targets, which run many cases in one process. The
// descriptors the state holds (a received file, the server list's tail, the log) are closed;
// nothing is asked of the platform, which a case may already have destroyed, and the platform
// goes last: afterwards none is installed.
#pragma once

#include "dcc/dcc.hpp"
#include "irc/irc.hpp"
#include "net/net.hpp"
#include "platform/platform.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace support {

inline void ResetAllState() {
  dcc::ResetState();
  irc::ResetState();
  net::ResetState();
  settings::ResetState();
  screen::ResetState();
  shell::ResetState();
  platform::ResetState();
}

// A case's start: the state as a fresh process has it, with `machine` installed and the
// shell's background work over it, as start-up installs them.
inline void StartFresh(platform::Platform& machine) {
  ResetAllState();
  platform::Install(machine);
  shell::InstallBackground();
}

}  // namespace support
