// Accepting an offer, the transfer with its acknowledgements, and its end.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dcc/dcc.hpp"
#include "platform/ascii.hpp"
#include "platform/background.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"

namespace dcc {
namespace {

using screen::operator""_cc;
using screen::AppendLine;

// The reason shown for a name that is never written.
constexpr const char* kNameNotAllowed = "this name is not allowed";
constexpr const char* kNoFreeName = "no free name";
// Created new in the current directory only: never over anything that carries the name
// already, a link included; written in append mode, so that the offset is always the
// file's length (DccOfferRecord::FileLength).
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;  // less the user's umask, as any new file

// The address and port an offer can never be received from: connecting to 0.0.0.0 (or to
// its IPv6 form, all zeros) would reach this machine itself, and nothing listens on port 0.
bool Unreachable() {
  const bool unspecified = DccOffer.Ipv6Address.empty()
                               ? DccOffer.Address == net::Octets{}
                               : DccOffer.Ipv6Address.find_first_not_of("0:") == std::string::npos;
  return unspecified || DccOffer.Port == 0;
}

// A sender that sends a short file, or nothing, may have closed its side already by the time
// the open returns: CloseWait means the connection was made too, and the first step then
// saves what it sent.
bool Opened(net::ConnectionHandle handle) {
  if (handle == net::kNoConnection) return false;
  const net::ConnState state = net::TcpStatus(handle).state;
  return state == net::ConnState::Established || state == net::ConnState::CloseWait;
}

std::string UnableToSaveLine(const std::string& name, const std::string& reason) {
  return "- ^C4ERROR!^C3 Unable to save^C4 "_cc + name + "^C3: "_cc + reason;
}

// Ends the transfer the way DccStop does, with the reason the file could not be saved in
// place of the aborted line.
void EndUnsaved(const std::string& reason) {
  AppendLine(UnableToSaveLine(DccOffer.FileName, reason));
  DccReset();
}

// Ends the transfer as /STOP does: connection and file closed, what arrived kept, `line`
// shown.
void StopTransfer(const std::string& line) {
  net::TcpClose(DccOffer.Handle);
  DccOffer.Handle = net::kNoConnection;
  if (DccOffer.File >= 0) close(DccOffer.File);
  DccOffer.File = -1;
  AppendLine(line);
  DccReset();
}

// The end of a transfer that the sender closed, or whose offered size has arrived: the
// closing line, and when fewer bytes came than were offered, the line that says so.
void EndReceived() {
  const auto received = static_cast<uint64_t>(DccOffer.FileLength());
  AppendLine("- ^C3DCC file transfer closed.^C0 "_cc + std::to_string(received) + "^C3 bytes saved to^C4 "_cc +
             DccOffer.FileName);
  if (DccOffer.FileSize != 0 && received < DccOffer.FileSize) {
    AppendLine("- ^C4ERROR!^C3 The transfer of^C4 "_cc + DccOffer.FileName + "^C3 is incomplete: "_cc +
               std::to_string(received) + " of " + std::to_string(DccOffer.FileSize) + " bytes.");
  }
  DccReset();  // closes the file, then the connection
  screen::Window.WindowDirty = true;
}

// The silence timer: due kSilenceLimitMs after the last data. Data that came since it was
// set puts it off; otherwise the next step stops the transfer, so that the loop running the
// step repaints what it shows.
void CheckSilence() {
  DccOffer.SilenceTimer = platform::kNoTimer;
  if (DccOffer.Handle == net::kNoConnection) return;
  const int64_t due = DccOffer.LastDataMs + kSilenceLimitMs;
  if (platform::Current().MonotonicMs() < due) {
    DccOffer.SilenceTimer = platform::SetTimer(due, CheckSilence, platform::TimerPlace::AnyLoop);
  } else {
    DccOffer.SenderSilent = true;
  }
}

void WatchForSilence() {
  DccOffer.LastDataMs = platform::Current().MonotonicMs();
  DccOffer.SilenceTimer =
      platform::SetTimer(DccOffer.LastDataMs + kSilenceLimitMs, CheckSilence, platform::TimerPlace::AnyLoop);
}

// Creates the file, new, under name `number` of `savedName` or, when something took that
// name since it was chosen, under the next free one; empty on success, else the reason.
std::string CreateFile(const std::string& savedName, int number) {
  // A file-size limit must show up as a failed write here, not end the client.
  signal(SIGXFSZ, SIG_IGN);
  for (; number >= 0; number = FreeNameNumber(savedName, number + 1)) {
    DccOffer.FileName = NumberedName(savedName, number);
    const int fd = openat(AT_FDCWD, DiskFileName(DccOffer.FileName).c_str(), kCreateFlags, kCreateMode);
    if (fd >= 0) {
      DccOffer.File = fd;
      return {};
    }
    if (errno != EEXIST) return std::strerror(errno);
  }
  DccOffer.FileName = savedName;
  return kNoFreeName;
}

}  // namespace

void DccAccept() {
  const std::string shown = platform::UpperCaseAZ(DccOffer.FileName);
  const std::string name = SavedName(shown);
  AppendLine("- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 "_cc + shown + "^C3 from^C11 "_cc + DccOffer.Sender);
  if (DccOffer.Passive) {
    AppendLine("- ^C4ERROR!^C3 This is a passive ^C0DCC SEND^C3 offer, which Halvane cannot receive."_cc);
    DccReset();
    return;
  }
  if (name != shown) AppendLine("- ^C3NOTE^C0:^C3 Filename has been truncated to^C4 "_cc + name);
  // The name is settled before anyone is connected to; a name that cannot be saved leaves
  // the offer waiting.
  const int number = NameAllowed(name) ? FreeNameNumber(name, 0) : -1;
  if (number < 0) {
    AppendLine(UnableToSaveLine(name, NameAllowed(name) ? kNoFreeName : kNameNotAllowed));
    return;
  }
  DccOffer.FileName = NumberedName(name, number);
  if (number > 0) AppendLine("- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 "_cc + DccOffer.FileName);
  const std::string address = OfferAddress(DccOffer.Address, DccOffer.Ipv6Address);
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
  if (const std::string reason = CreateFile(name, number); !reason.empty()) {
    EndUnsaved(reason);
    return;
  }
  WatchForSilence();
}

void DccStep() {
  if (DccOffer.SenderSilent) {
    StopTransfer("- ^C4ERROR!^C3 No data from the sender for 120 seconds; the transfer of^C4 "_cc +
                 DccOffer.FileName + "^C3 was stopped."_cc);
    return;
  }
  const net::ConnState state = net::TcpStatus(DccOffer.Handle).state;
  if (state == net::ConnState::Closed || state == net::ConnState::CloseWait) {
    EndReceived();
    return;
  }
  bool anyData = false;
  for (int chunk = 0; chunk < kChunksPerStep; ++chunk) {
    if (net::TcpStatus(DccOffer.Handle).bytesWaiting <= 0) continue;
    std::string_view received = net::TcpReceive(DccOffer.Handle);
    if (received.empty()) continue;
    anyData = true;
    const auto before = static_cast<uint64_t>(DccOffer.FileLength());
    // Bytes past the offered size are not the file's.
    if (DccOffer.FileSize != 0) {
      received = received.substr(0, std::min<uint64_t>(received.size(), DccOffer.FileSize - before));
    }
    if (!platform::WriteAll(DccOffer.File, received)) {
      // Nothing is acknowledged that did not reach the file.
      EndUnsaved(std::strerror(errno));
      return;
    }
    const uint64_t total = before + received.size();
    // The total modulo 2^32, as senders of files past 4 GiB expect it.
    net::TcpSend(DccOffer.Handle, AckBytes(static_cast<uint32_t>(total)));
    if (DccOffer.FileSize != 0 && total == DccOffer.FileSize) {
      EndReceived();
      return;
    }
  }
  if (anyData) DccOffer.LastDataMs = platform::Current().MonotonicMs();
}

void DccStop() { StopTransfer("- ^C3You have aborted the DCC transfer of^C4 "_cc + DccOffer.FileName); }

}  // namespace dcc
