// Sending a file: the offer, the one connection it waits for, the file in pieces as fast as
// the link takes them, the receiver's acknowledgements, a resume it asks for, and the end.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dcc/dcc.hpp"
#include "platform/background.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"

namespace dcc {

// Offers one file to a peer over a listening port and feeds it to whoever connects, with
// everything it knows held in this single record. The offer opens the file and the port, announces
// both to the peer and arms a stall timer. Repeated steps then notice the connection, read
// acknowledgements, detect the end and push more data. Two offsets drive it: Sent counts bytes the
// driver has taken, Acked the bytes the receiver has confirmed, and Acked stays at or below Sent.
// Every way out goes through the reset, which releases the file, connection and timer together.
DccSendRecord DccSending;

namespace {

using screen::operator""_cc;
using screen::AppendLine;

// The piece of the file read for the driver, reused from step to step.
std::string Piece;

std::string UnableToSendLine(const std::string& path, const std::string& reason) {
  return "- ^C4ERROR!^C3 Unable to send^C4 "_cc + path + "^C3: "_cc + reason;
}

// The closing line must be built by the caller beforehand, because the reset wipes the names and
// counts it quotes.
void EndSend(const std::string& line) {
  AppendLine(line);
  ResetSending();
  screen::Window.WindowDirty = true;
}

// The timer of the offer's wait and of a stalled link: due kStallLimitMs after the last
// movement; the next step ends the send when nothing moved since.
void CheckStall() {
  DccSending.Timer = platform::kNoTimer;
  if (DccSending.Handle == net::kNoConnection) return;
  // With movement 50 seconds into the wait, the first firing finds the due time still 50 seconds
  // off and arms the timer again for just that remainder. Only the flag is set here, so the
  // connection is torn down by a step and never inside the timer.
  const int64_t due = DccSending.LastMovedMs + kStallLimitMs;
  if (platform::Current().MonotonicMs() < due) {
    DccSending.Timer = platform::SetTimer(due, CheckStall, platform::TimerPlace::AnyLoop);
  } else {
    DccSending.TimedOut = true;
  }
}

// Called for the offer, the connection and each acknowledgement that raises Acked. Bytes merely
// handed to the driver do not count, so a receiver that stops confirming still times out.
void Moved() { DccSending.LastMovedMs = platform::Current().MonotonicMs(); }

// Takes what the receiver sent: 4-byte totals, most significant byte first.
void ReadAcknowledgements() {
  for (;;) {
    if (net::TcpStatus(DccSending.Handle).bytesWaiting <= 0) return;
    const std::string_view received = net::TcpReceive(DccSending.Handle);
    if (received.empty()) return;
    for (const char byte : received) {
      // An acknowledgement may be split across receives, so its bytes collect in the record until
      // four are there; the bytes 00 01 00 00 then read as 65536.
      DccSending.AckPiece += byte;
      if (DccSending.AckPiece.size() < kAckBytes) continue;
      // Read as unsigned, since a plain char of 0x80 or more could be negative and spoil the
      // shifts.
      const auto* b = reinterpret_cast<const unsigned char*>(DccSending.AckPiece.data());
      const uint32_t ack = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
      DccSending.AckPiece.clear();
      if (const std::optional<uint64_t> total = AckedTotal(DccSending.Sent, DccSending.Acked, ack);
          total && *total > DccSending.Acked) {
        DccSending.Acked = *total;
        Moved();
      }
    }
  }
}

// Hands the driver as much of the file as its queue has room for.
bool SendPieces() {
  // Bounds what one step hands over, so that a fast link cannot keep the loop here for the whole
  // file.
  std::size_t budget = kSendStepBytes;
  while (DccSending.Sent < DccSending.FileSize && budget > 0) {
    const std::size_t room = std::min(net::TcpSendRoom(DccSending.Handle), budget);
    if (room == 0) return true;
    const std::size_t want = static_cast<std::size_t>(
        std::min<uint64_t>({room, net::kTcpBulkBufferSize, DccSending.FileSize - DccSending.Sent}));
    Piece.resize(want);
    // Reads at Sent rather than at a file position, so bytes the driver did not take are simply
    // read again. If 8000 are read and 3000 taken, the next step starts 3000 further on.
    const ssize_t got = pread(DccSending.File, Piece.data(), want, static_cast<off_t>(DccSending.Sent));
    if (got <= 0) {
      EndSend(UnableToSendLine(DccSending.FileName, got == 0 ? "the file became shorter" : std::strerror(errno)));
      // False means the record has already been reset; nothing of this send may be used
      // afterwards.
      return false;
    }
    const std::size_t taken = net::TcpSendBulk(DccSending.Handle, std::string_view(Piece.data(), got));
    DccSending.Sent += taken;
    budget -= std::min(budget, taken);
    if (taken < static_cast<std::size_t>(got)) return true;
  }
  return true;
}

std::string ClosedLine() {
  return "- ^C3DCC file transfer closed.^C0 "_cc + std::to_string(DccSending.FileSize) + "^C3 bytes sent to^C11 "_cc +
         DccSending.Nick;
}

}  // namespace

bool TransferOpen() { return DccOffer.Handle != net::kNoConnection || DccSending.Handle != net::kNoConnection; }

void StepOpenTransfer() {
  if (DccSending.Handle != net::kNoConnection) DccSendStep();
  else if (DccOffer.Handle != net::kNoConnection) DccStep();
}

std::optional<uint64_t> AckedTotal(uint64_t sent, uint64_t acked, uint32_t ack) {
  // The wire carries only the low 32 bits of the total, so the distance behind Sent is taken
  // modulo 2^32. With 5000000000 sent, an ack of 705000000 is 32704 behind and means 4999967296.
  // With 100 sent, an ack of 200 wraps to a huge distance and is refused.
  const uint32_t behind = static_cast<uint32_t>(sent) - ack;
  if (behind > sent) return std::nullopt;
  const uint64_t total = sent - behind;
  if (total < acked) return std::nullopt;
  return total;
}

void ResetSending() {
  if (DccSending.File >= 0) close(DccSending.File);
  if (DccSending.Handle != net::kNoConnection) net::TcpClose(DccSending.Handle);
  platform::CancelTimer(DccSending.Timer);
  DccSending = DccSendRecord{};
}

// No send may be under way, since the record's file and handle are overwritten without being
// closed.
void DccSendFile(const std::string& nick, const std::string& path, const std::string& ownAddress) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, which the regular-file test
  // then turns away.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string reason = fd < 0 ? std::strerror(errno) : "it is not a regular file";
    if (fd >= 0) close(fd);
    AppendLine(UnableToSendLine(path, reason));
    return;
  }
  const settings::NetworkSettings settings = settings::NetworkFor(settings::kDefaultSection);
  // The port has to be listening before the offer goes out, because the offer names it.
  const net::ListenResult listening = net::TcpListen(settings.dccPortLow, settings.dccPortHigh);
  if (listening.handle == net::kNoConnection) {
    close(fd);
    AppendLine(UnableToSendLine(path, std::string(net::LastListenFailure())));
    return;
  }
  const std::size_t slash = path.rfind('/');
  // Offered as a received name is saved: no control character goes on the wire.
  DccSending.WireName = WholeName(slash == std::string::npos ? path : path.substr(slash + 1));
  DccSending.FileName = DccSending.WireName;
  DccSending.Nick = nick;
  DccSending.FileSize = static_cast<uint64_t>(info.st_size);
  DccSending.File = fd;
  DccSending.Handle = listening.handle;
  DccSending.Port = listening.port;
  SendCtcpToPeer(nick, "DCC SEND " + QuotedName(DccSending.WireName) + " " + PeerAddressText(ownAddress) + " " +
                           std::to_string(listening.port) + " " + std::to_string(DccSending.FileSize));
  AppendLine("- ^C3Offering^C4 "_cc + DccSending.FileName + "^C3 ("_cc + std::to_string(DccSending.FileSize) +
             " bytes) to^C11 "_cc + nick + "^C3."_cc);
  Moved();
  DccSending.Timer = platform::SetTimer(DccSending.LastMovedMs + kStallLimitMs, CheckStall, platform::TimerPlace::AnyLoop);
}

bool DccSendResumeAsked(uint16_t port, uint64_t position) {
  // A resume can only move the start before the connection exists; the port tells which offer is
  // meant.
  if (DccSending.Handle == net::kNoConnection || DccSending.Connected || port != DccSending.Port) return false;
  if (position > DccSending.FileSize) {
    AppendLine("- ^C4ERROR!^C3^C11 "_cc + DccSending.Nick + "^C3 asked to resume at a position that was not offered."_cc);
    // True says the request was ours, even though refused; the offer keeps waiting with its start
    // unchanged.
    return true;
  }
  DccSending.Sent = position;
  // Acknowledgements count from the start of the file, so after a resume at 1000 the first 500
  // bytes are confirmed as 1500. A resume at the full size ends the send on the first connected
  // step.
  DccSending.Acked = position;
  SendCtcpToPeer(DccSending.Nick, "DCC ACCEPT " + QuotedName(DccSending.WireName) + " " + std::to_string(port) + " " +
                                      std::to_string(position));
  AppendLine("- ^C3Resuming^C4 "_cc + DccSending.FileName + "^C3 for^C11 "_cc + DccSending.Nick + "^C3 at^C0 "_cc +
             std::to_string(position) + "^C3 bytes."_cc);
  return true;
}

void DccSendStep() {
  const net::ConnState state = net::TcpStatus(DccSending.Handle).state;
  if (state == net::ConnState::Listen) {
    if (DccSending.TimedOut) {
      EndSend("- ^C4ERROR!^C3 No connection from^C11 "_cc + DccSending.Nick + "^C3 within 120 seconds; the offer of^C4 "_cc +
              DccSending.FileName + "^C3 is withdrawn."_cc);
    }
    return;
  }
  if (!DccSending.Connected) {
    DccSending.Connected = true;
    AppendLine("- ^C3DCC transfer session opened with^C11 "_cc + DccSending.Nick);
    Moved();
  }
  // Acknowledgements are read before the close and stall checks, so a last one that arrived
  // together with the close still completes the transfer. An empty file is complete here at once.
  ReadAcknowledgements();
  if (DccSending.Acked >= DccSending.FileSize) {
    EndSend(ClosedLine());
    return;
  }
  if (state == net::ConnState::Closed || state == net::ConnState::CloseWait) {
    // A receiver that closes once every byte has gone out has them all.
    if (DccSending.Sent == DccSending.FileSize && state == net::ConnState::CloseWait) {
      EndSend(ClosedLine());
    } else {
      EndSend("- ^C4ERROR!^C3^C11 "_cc + DccSending.Nick + "^C3 closed the transfer of^C4 "_cc + DccSending.FileName +
              "^C3 at^C0 "_cc + std::to_string(DccSending.Acked) + "^C3 of "_cc + std::to_string(DccSending.FileSize) +
              " bytes.");
    }
    return;
  }
  if (DccSending.TimedOut) {
    EndSend("- ^C4ERROR!^C3 The transfer of^C4 "_cc + DccSending.FileName + "^C3 stalled for 120 seconds."_cc);
    return;
  }
  SendPieces();
}

void DccSendStop() {
  // Copied first, as the reset clears the record.
  const std::string name = DccSending.FileName;
  ResetSending();
  AppendLine("- ^C3You have aborted the DCC transfer of^C4 "_cc + name);
}

}  // namespace dcc
