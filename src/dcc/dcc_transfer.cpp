// Accepting an offer, the transfer with its acknowledgements, and its end.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dcc/dcc.hpp"
#include "platform/ascii.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"

namespace dcc {
namespace {

using screen::operator""_cc;
using screen::AppendLine;

// The reason shown for a name that is never written (and for a name taken by something that
// is not a regular file).
constexpr const char* kNameNotAllowed = "this name is not allowed";
// Created in the current directory only, never through a link, and without waiting on
// whatever (a FIFO, a device) may already carry the name; written in append mode, so that
// the offset is always the file's length (DccOfferRecord::FileLength).
constexpr int kCreateFlags =
    O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;  // less the user's umask, as any new file

// The address and port an offer can never be received from: connecting to 0.0.0.0 would
// reach this machine itself, and nothing listens on port 0.
bool Unreachable() { return DccOffer.Address == net::Octets{} || DccOffer.Port == 0; }

// A sender that sends a short file, or nothing, may have closed its side already by the time
// the open returns: CloseWait means the connection was made too, and the first step then
// saves what it sent.
bool Opened(net::ConnectionHandle handle) {
  if (handle == net::kNoConnection) return false;
  const net::ConnState state = net::TcpStatus(handle).state;
  return state == net::ConnState::Established || state == net::ConnState::CloseWait;
}

// Ends the transfer the way DccStop does, with the reason the file could not be saved in
// place of the aborted line.
void EndUnsaved(const std::string& reason) {
  AppendLine("- ^C4ERROR!^C3 Unable to save^C4 "_cc + DccOffer.FileName + "^C3: "_cc + reason);
  DccReset();
}

// Creates the file of the saved name; empty on success, else the reason it was not created.
std::string CreateFile() {
  if (!NameAllowed(DccOffer.FileName)) return kNameNotAllowed;
  const std::string diskName = DiskFileName(DccOffer.FileName);
  // A file-size limit must show up as a failed write here, not end the client.
  signal(SIGXFSZ, SIG_IGN);
  const int fd = openat(AT_FDCWD, diskName.c_str(), kCreateFlags, kCreateMode);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kNameNotAllowed;
  }
  DccOffer.File = fd;
  return {};
}

}  // namespace

void DccAccept() {
  const std::string shown = platform::UpperCaseAZ(DccOffer.FileName);
  const std::string name = SavedName(shown);
  DccOffer.FileName = name;
  AppendLine("- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 "_cc + shown + "^C3 from^C11 "_cc + DccOffer.Sender);
  if (name != shown) AppendLine("- ^C3NOTE^C0:^C3 Filename has been truncated to^C4 "_cc + name);
  const std::string address = net::FormatDottedQuad(DccOffer.Address);
  AppendLine("- ^C3Attempting to connect to^C "_cc + address + "^C0 :^C "_cc + std::to_string(DccOffer.Port) +
             " ^C3for DCC transfer."_cc);

  DccOffer.Handle = Unreachable() ? net::kNoConnection : net::TcpOpen(address, DccOffer.Port);
  if (!Opened(DccOffer.Handle)) {
    // The driver's reason for a connect that failed comes first.
    if (const std::string_view reason = net::LastConnectFailure(); !Unreachable() && !reason.empty()) {
      AppendLine(screen::ConnectFailedLine(address, reason));
    }
    AppendLine("- ^C4ERROR!^C3 Unable to connect to host for DCC transfer."_cc);
    DccOffer.Handle = net::kNoConnection;  // a failed open is forgotten, not closed
    DccReset();
    return;
  }
  AppendLine("- ^C3DCC transfer session successfully opened with^C0 "_cc + address);
  DccOffer.Waiting = false;
  if (const std::string reason = CreateFile(); !reason.empty()) EndUnsaved(reason);
}

void DccStep() {
  const net::ConnState state = net::TcpStatus(DccOffer.Handle).state;
  if (state == net::ConnState::Closed || state == net::ConnState::CloseWait) {
    AppendLine("- ^C3DCC file transfer closed.^C0 "_cc + std::to_string(DccOffer.FileLength()) +
               "^C3 bytes saved to^C4 "_cc + DccOffer.FileName);
    DccReset();  // closes the file, then the connection
    screen::Window.WindowDirty = true;
    return;
  }
  for (int chunk = 0; chunk < kChunksPerStep; ++chunk) {
    if (net::TcpStatus(DccOffer.Handle).bytesWaiting <= 0) continue;
    const std::string_view received = net::TcpReceive(DccOffer.Handle);
    if (received.empty()) continue;
    if (!platform::WriteAll(DccOffer.File, received)) {
      // Nothing is acknowledged that did not reach the file.
      EndUnsaved(std::strerror(errno));
      return;
    }
    net::TcpSend(DccOffer.Handle, AckBytes(static_cast<uint32_t>(DccOffer.FileLength())));
  }
}

void DccStop() {
  net::TcpClose(DccOffer.Handle);
  DccOffer.Handle = net::kNoConnection;
  if (DccOffer.File >= 0) close(DccOffer.File);
  DccOffer.File = -1;
  AppendLine("- ^C3You have aborted the DCC transfer of^C4 "_cc + DccOffer.FileName);
  DccReset();
}

}  // namespace dcc
