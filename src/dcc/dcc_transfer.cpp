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
#include "platform/cp437.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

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

// Gives the finished ".part" file its name, or the first free numbered one when something
// took that name meanwhile: linked, never renamed over anything, then the ".part" unlinked.
// Empty on success, else the reason.
std::string NameFinishedFile() {
  if (DccOffer.DosNames) return {};
  const std::string savedName = WholeName(DccOffer.Offered);
  for (int number = DccOffer.NameNumber; number >= 0;
       number = FreeNameNumber(DccOffer.Folder, savedName, number + 1, false)) {
    const std::string part = DccOffer.PartName;
    const std::string name = WholeNumberedName(savedName, number);
    if (linkat(DccOffer.Folder, part.c_str(), DccOffer.Folder, name.c_str(), 0) == 0) {
      unlinkat(DccOffer.Folder, part.c_str(), 0);
      if (number != DccOffer.NameNumber) {
        AppendLine("- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 "_cc + name);
      }
      DccOffer.DiskName = name;
      DccOffer.FileName = name;
      return {};
    }
    if (errno != EEXIST) return std::strerror(errno);
  }
  return kNoFreeName;
}

// The end of a transfer that the sender closed, or whose offered size has arrived: the
// closing line, and when fewer bytes came than were offered, the line that says so. A whole
// file loses its ".part"; an incomplete one keeps it, so that it can be resumed.
void EndReceived() {
  const auto received = static_cast<uint64_t>(DccOffer.FileLength());
  const bool incomplete = DccOffer.FileSize != 0 && received < DccOffer.FileSize;
  if (!incomplete) {
    if (const std::string reason = NameFinishedFile(); !reason.empty()) {
      AppendLine(UnableToSaveLine(DccOffer.FileName, reason));
    }
  }
  AppendLine("- ^C3DCC file transfer closed.^C0 "_cc + std::to_string(received) + "^C3 bytes saved to^C4 "_cc +
             DccOffer.FileName);
  if (incomplete) {
    AppendLine("- ^C4ERROR!^C3 The transfer of^C4 "_cc + DccOffer.FileName + "^C3 is incomplete: "_cc +
               std::to_string(received) + " of " + std::to_string(DccOffer.FileSize) +
               (DccOffer.DosNames ? " bytes." : " bytes; offered again, it can be resumed."));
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

// The folder received files go to, created when missing; its descriptor, or -1 with errno.
int OpenFolder(const std::string& folder) {
  if (folder.empty()) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each missing folder on the way is made, as `mkdir -p` makes them.
  for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    if (slash == std::string::npos) break;
  }
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Sets the names of name `number` of `savedName`: the one shown, the one on disk and the one
// written to.
void ChooseName(const std::string& savedName, int number) {
  DccOffer.NameNumber = number;
  const std::string name = NumberedName(savedName, number, DccOffer.DosNames);
  DccOffer.DiskName = DccOffer.DosNames ? DiskFileName(name) : name;
  DccOffer.PartName = DccOffer.DosNames ? DccOffer.DiskName : DccOffer.DiskName + std::string(kPartSuffix);
  DccOffer.FileName = name;
}

// Creates the file, new, under name `number` of `savedName` or, when something took that
// name since it was chosen, under the next free one; empty on success, else the reason.
std::string CreateFile(const std::string& savedName, int number) {
  // A file-size limit must show up as a failed write here, not end the client.
  signal(SIGXFSZ, SIG_IGN);
  for (; number >= 0; number = FreeNameNumber(DccOffer.Folder, savedName, number + 1, DccOffer.DosNames)) {
    ChooseName(savedName, number);
    const int fd = openat(DccOffer.Folder, DccOffer.PartName.c_str(), kCreateFlags, kCreateMode);
    if (fd >= 0) {
      DccOffer.File = fd;
      return {};
    }
    if (errno != EEXIST) return std::strerror(errno);
  }
  ChooseName(savedName, 0);
  return kNoFreeName;
}

// The name the waiting offer is saved under, before any number: the 8.3 name of its upper
// case, or the name kept whole.
std::string OfferSavedName() {
  return DccOffer.DosNames ? SavedName(platform::UpperCaseAZ(DccOffer.FileName))
                           : WholeName(DccOffer.FileName);
}

// Reads the settings of file transfers and opens the folder; false, with the line, when it
// cannot be opened.
bool PrepareFolder() {
  const settings::NetworkSettings settings = settings::NetworkFor(settings::kDefaultSection);
  DccOffer.DosNames = settings.dccDosNames;
  if (DccOffer.Folder >= 0) close(DccOffer.Folder);
  DccOffer.Folder = OpenFolder(settings.dccFolder);
  if (DccOffer.Folder >= 0) return true;
  AppendLine("- ^C4ERROR!^C3 Unable to open the folder^C4 "_cc + settings.dccFolder +
             "^C3: "_cc + std::strerror(errno));
  return false;
}

// Listens for a peer on a port of dcc_ports (any free port when unset); the handle is -1,
// with the line, when no port can be had.
net::ListenResult ListenForPeer() {
  const settings::NetworkSettings settings = settings::NetworkFor(settings::kDefaultSection);
  const net::ListenResult listening = net::TcpListen(settings.dccPortLow, settings.dccPortHigh);
  if (listening.handle == net::kNoConnection) {
    AppendLine("- ^C4ERROR!^C3 Unable to listen for a DCC connection: "_cc + std::string(net::LastListenFailure()));
  }
  return listening;
}

// Connects to the sender, or for a passive offer listens and tells it where; false, with the
// lines, when that fails (the record is then reset).
bool ReachSender() {
  const std::string address = OfferAddress(DccOffer.Address, DccOffer.Ipv6Address);
  if (DccOffer.Passive) {
    const net::ListenResult listening = ListenForPeer();
    if (listening.handle == net::kNoConnection) {
      DccReset();
      return false;
    }
    DccOffer.Handle = listening.handle;
    // The answer names the file as it was offered.
    SendCtcpToPeer(DccOffer.Sender, "DCC SEND " + QuotedName(DccOffer.Offered) + " " +
                                        PeerAddressText(DccOffer.OwnAddress) + " " + std::to_string(listening.port) +
                                        " " + std::to_string(DccOffer.FileSize) + " " + DccOffer.Token);
    AppendLine("- ^C3Waiting for^C11 "_cc + DccOffer.Sender + "^C3 to connect on port^C0 "_cc +
               std::to_string(listening.port) + "^C3."_cc);
    return true;
  }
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
    return false;
  }
  AppendLine("- ^C3DCC transfer session successfully opened with^C0 "_cc + address);
  return true;
}

// No answer to the resume request: the file is received anew under a new name.
void ResumeUnanswered() {
  DccOffer.ResumeTimer = platform::kNoTimer;
  if (!DccOffer.ResumeAsked) return;
  DccOffer.ResumeAsked = false;
  AppendLine("- ^C3No answer to the resume request; receiving^C4 "_cc + DccOffer.FileName + "^C3 anew under a new name."_cc);
  DccAccept();
  screen::Window.WindowDirty = true;
}

}  // namespace

void DccAccept() {
  DccOffer.ResumeAsked = false;
  DccOffer.Offered = DccOffer.FileName;
  if (!PrepareFolder()) return;
  const std::string shown = DccOffer.DosNames ? platform::UpperCaseAZ(DccOffer.FileName) : DccOffer.FileName;
  const std::string name = OfferSavedName();
  AppendLine("- ^C3Accepting ^C0DCC SEND^C3 offer of^C4 "_cc + shown + "^C3 from^C11 "_cc + DccOffer.Sender);
  if (DccOffer.Passive && DccOffer.Token.empty()) {
    AppendLine("- ^C4ERROR!^C3 This is a passive ^C0DCC SEND^C3 offer, which Halvane cannot receive."_cc);
    DccReset();
    return;
  }
  if (name != shown) {
    AppendLine(DccOffer.DosNames ? "- ^C3NOTE^C0:^C3 Filename has been truncated to^C4 "_cc + name
                                 : "- ^C3NOTE^C0:^C3 The file is saved as^C4 "_cc + name);
  }
  // The name is settled before anyone is connected to; a name that cannot be saved leaves
  // the offer waiting.
  const bool allowed = DccOffer.DosNames ? NameAllowed(name) : DiskNameAllowed(name);
  const int number = allowed ? FreeNameNumber(DccOffer.Folder, name, 0, DccOffer.DosNames) : -1;
  if (number < 0) {
    AppendLine(UnableToSaveLine(name, allowed ? kNoFreeName : kNameNotAllowed));
    return;
  }
  ChooseName(name, number);
  if (number > 0) AppendLine("- ^C3NOTE^C0:^C3 A file of that name exists; saving as^C4 "_cc + DccOffer.FileName);
  if (!ReachSender()) return;
  DccOffer.Waiting = false;
  if (const std::string reason = CreateFile(name, number); !reason.empty()) {
    EndUnsaved(reason);
    return;
  }
  WatchForSilence();
}

std::optional<uint64_t> ResumablePosition() {
  if (!DccOffer.Waiting || DccOffer.FileSize == 0 || (DccOffer.Passive && DccOffer.Token.empty())) return std::nullopt;
  const settings::NetworkSettings settings = settings::NetworkFor(settings::kDefaultSection);
  if (settings.dccDosNames) return std::nullopt;
  const int folder = OpenFolder(settings.dccFolder);
  if (folder < 0) return std::nullopt;
  const std::string part = WholeName(DccOffer.FileName) + std::string(kPartSuffix);
  struct stat info {};
  const bool found = fstatat(folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  close(folder);
  if (!found || !S_ISREG(info.st_mode) || info.st_size <= 0 || static_cast<uint64_t>(info.st_size) >= DccOffer.FileSize) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(info.st_size);
}

void DccRequestResume(uint64_t position) {
  DccOffer.ResumeAsked = true;
  DccOffer.ResumePosition = position;
  const std::string name = QuotedName(DccOffer.FileName);
  const std::string where = DccOffer.Passive ? "0 " + std::to_string(position) + " " + DccOffer.Token
                                             : std::to_string(DccOffer.Port) + " " + std::to_string(position);
  SendCtcpToPeer(DccOffer.Sender, "DCC RESUME " + name + " " + where);
  AppendLine("- ^C3Asked^C11 "_cc + DccOffer.Sender + "^C3 to resume^C4 "_cc + DccOffer.FileName + "^C3 at^C0 "_cc +
             std::to_string(position) + "^C3 bytes."_cc);
  platform::CancelTimer(DccOffer.ResumeTimer);
  DccOffer.ResumeTimer = platform::SetTimer(platform::Current().MonotonicMs() + kResumeAnswerMs, ResumeUnanswered,
                                            platform::TimerPlace::MainLoopOnly);
}

bool DccResumeAccepted(uint16_t port, const std::string& token, uint64_t position) {
  if (!DccOffer.ResumeAsked || !DccOffer.Waiting) return false;
  if (DccOffer.Passive ? token != DccOffer.Token : port != DccOffer.Port) return false;
  if (position != DccOffer.ResumePosition) {
    AppendLine("- ^C4ERROR!^C3^C11 "_cc + DccOffer.Sender + "^C3 accepted the resume at a position that was not asked for."_cc);
    return true;
  }
  DccOffer.ResumeAsked = false;
  platform::CancelTimer(DccOffer.ResumeTimer);
  DccOffer.ResumeTimer = platform::kNoTimer;
  if (!PrepareFolder()) return true;
  const std::string offered = DccOffer.FileName;
  const std::string name = WholeName(offered);
  DccOffer.Offered = offered;
  ChooseName(name, 0);
  // Only the client's own ".part" file is appended to: opened without following a link, and
  // still of the size the resume was asked at.
  const int fd = openat(DccOffer.Folder, DccOffer.PartName.c_str(),
                        O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  // The offset is put at the end, where the appending goes on: it is the received length.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != position ||
      lseek(fd, 0, SEEK_END) != static_cast<off_t>(position)) {
    const std::string reason = fd < 0 ? std::strerror(errno) : "the .part file has changed";
    if (fd >= 0) close(fd);
    AppendLine(UnableToSaveLine(DccOffer.FileName, reason));
    DccReset();
    return true;
  }
  AppendLine("- ^C3Resuming^C4 "_cc + DccOffer.FileName + "^C3 at^C0 "_cc + std::to_string(position) + "^C3 bytes."_cc);
  if (!ReachSender()) {
    close(fd);
    return true;
  }
  DccOffer.Waiting = false;
  DccOffer.File = fd;
  WatchForSilence();
  return true;
}

void DccStep() {
  if (DccOffer.SenderSilent) {
    if (net::TcpStatus(DccOffer.Handle).state == net::ConnState::Listen) {
      StopTransfer("- ^C4ERROR!^C3 No connection from^C11 "_cc + DccOffer.Sender +
                   "^C3 within 120 seconds; the transfer of^C4 "_cc + DccOffer.FileName + "^C3 is given up."_cc);
      return;
    }
    StopTransfer("- ^C4ERROR!^C3 No data from the sender for 120 seconds; the transfer of^C4 "_cc +
                 DccOffer.FileName + "^C3 was stopped."_cc);
    return;
  }
  const net::ConnState state = net::TcpStatus(DccOffer.Handle).state;
  if (state == net::ConnState::Listen) return;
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
