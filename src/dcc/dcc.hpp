// DCC file receive: the one stored offer and the one transfer that can be open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/net.hpp"
#include "platform/background.hpp"

namespace dcc {

inline constexpr std::size_t kDccTextMax = 128;
// The 8.3 form of a saved name.
inline constexpr std::size_t kBaseMax = 8;
inline constexpr std::size_t kExtensionMax = 3;
// One step of the transfer takes at most this many chunks (of at most 1024 bytes each).
inline constexpr int kChunksPerStep = 3;
inline constexpr std::size_t kAckBytes = 4;
// A saved name that is taken gives way to the first free one of "~1" to "~99" (8.3 names)
// or " (1)" to " (99)" (names kept whole).
inline constexpr int kNumberedNamesMax = 99;
// A transfer that receives nothing for this long is stopped; a peer that does not connect to
// a listening offer in this time finds it withdrawn.
inline constexpr int64_t kSilenceLimitMs = 120 * 1000;
// A sender that does not answer a resume request in this time is received from anew.
inline constexpr int64_t kResumeAnswerMs = 30 * 1000;
// A file being received is written under its name with this after it, and renamed when whole.
inline constexpr std::string_view kPartSuffix = ".part";
// The longest name a file system takes; a name kept whole is cut so that its ".part" fits.
inline constexpr std::size_t kNameBytesMax = 255;
inline constexpr std::size_t kWholeNameBytesMax = kNameBytesMax - kPartSuffix.size();

struct DccOfferRecord {
  std::string Sender;
  std::string FileName;
  uint64_t FileSize = 0;  // 0: the offer gave none
  net::Octets Address{};
  std::string Ipv6Address;  // the address of an offer made over IPv6 (Address is then 0.0.0.0)
  uint16_t Port = 0;
  bool Passive = false;  // port 0 and a token: the sender waits to be connected to, not we
  bool Waiting = false;
  net::ConnectionHandle Handle = net::kNoConnection;
  int File = -1;  // file descriptor of the file being written; open while Handle is not -1
  std::string Token;  // of a passive offer
  // From acceptance on: the folder's descriptor, the name the finished file gets there and
  // the name it is written under (the same for 8.3 names, else with ".part" after it).
  int Folder = -1;
  std::string Offered;  // the name as offered
  int NameNumber = 0;   // of the saved name: 0 for the name itself, else " (N)" or "~N"
  std::string DiskName;
  std::string PartName;
  bool DosNames = false;
  // A resume asked of the sender: the position, and the timer that gives up waiting.
  bool ResumeAsked = false;
  uint64_t ResumePosition = 0;
  platform::TimerId ResumeTimer = platform::kNoTimer;
  // The address given to a sender that connects to us (passive offers), set by the caller of
  // DccAccept.
  std::string OwnAddress;
  // The monotonic time of the last data of the open transfer (of its opening, before any),
  // the timer that watches it, and whether that timer found the sender silent for too long.
  int64_t LastDataMs = 0;
  platform::TimerId SilenceTimer = platform::kNoTimer;
  bool SenderSilent = false;

  // Bytes received so far: the current length of File (0 when it is not open).
  int64_t FileLength() const;
};
extern DccOfferRecord DccOffer;

// Clears the record; a file or connection still open in it is closed first, so that no
// descriptor outlives the transfer however it ends.
void DccReset();
// Puts the record back as a fresh process has it, closing a file still open in it. Unlike
// DccReset no call reaches the driver: the connection is the platform's, which may be gone.
void ResetState();
void DccOfferReceived(const std::string& sender, const std::string& fileName,
                      const net::Octets& address, uint16_t port, uint64_t size,
                      const std::string& ipv6Address = {}, bool passive = false,
                      const std::string& token = {});
void DccAccept();
void DccStep();
void DccStop();

// The address a peer is told to connect to, as DCC requests give it: an IPv4 address as the
// decimal number of its 32 bits, an IPv6 address as its text.
std::string PeerAddressText(const std::string& address);

// A CTCP request to a peer: `body` without the ^A around it. The IRC layer sets the sender.
using CtcpSender = void (*)(const std::string& nick, const std::string& body);
void SetCtcpSender(CtcpSender sender);
void SendCtcpToPeer(const std::string& nick, const std::string& body);

// The size of the ".part" file the waiting offer would be saved under, when it can be
// resumed: names kept whole, a size offered, a regular file shorter than it and not empty.
std::optional<uint64_t> ResumablePosition();
// Asks the sender to resume at `position` and waits kResumeAnswerMs for its DCC ACCEPT.
void DccRequestResume(uint64_t position);
// The sender's DCC ACCEPT (its nickname already matched): `port` and `token` as it gave
// them. False when it is not the answer to the resume asked (another port or token).
bool DccResumeAccepted(uint16_t port, const std::string& token, uint64_t position);

// The name an offered name (its bytes) is saved under when names are kept whole: its last
// path component, every control character (C0, DEL, C1, the bidirectional controls) made
// "_", "_" for an empty name and before a leading ".", cut to kWholeNameBytesMax at a
// character boundary before its extension.
std::string WholeName(std::string_view offered);
// Name `number` of a whole name: " (N)" before its last dot (none: at its end).
std::string WholeNumberedName(const std::string& name, int number);
// A DCC request's file name as it goes on the wire: in double quotes when it holds a blank.
std::string QuotedName(const std::string& name);

// The address an offer is received from, as text: its IPv6 address, or the dotted quad.
std::string OfferAddress(const net::Octets& address, const std::string& ipv6Address);

// The 8.3 name that an offered name (already in upper case) is saved under: its final
// component after the last backslash, slash or colon with its blanks made "_", the base
// before the first "." cut to 8 characters, and the extension after it cut to 3 (the "."
// only when there is one).
std::string SavedName(const std::string& shown);
// Name `number` of a saved name: the name itself for 0; else its base cut so that "~" and
// the number still fit 8 characters, then "~", the number and the rest of the name
// (BIG50.BIN: BIG50~1.BIN; LONGFILE.HTM: LONGFI~1.HTM, LONGF~10.HTM).
std::string NumberedName(const std::string& savedName, int number);
// The first number from `from` to kNumberedNamesMax whose name may be written and names
// nothing in the current directory (no file, directory, link or anything else); -1 when
// there is none.
int FreeNameNumber(const std::string& savedName, int from);
// The same in the folder `folder` for either kind of name: for names kept whole, the name
// with ".part" after it must be free too.
int FreeNameNumber(int folder, const std::string& savedName, int from, bool dos);
std::string NumberedName(const std::string& savedName, int number, bool dos);
// The name the file of a saved name gets on disk, in the current directory.
std::string DiskFileName(const std::string& savedName);
// False for a saved name that must never be written: one holding a NUL byte, and one whose
// on-disk name is empty, "." or "..", holds a slash, or is one of the client's own files
// (the settings, the server list and the log), compared without regard to case.
bool NameAllowed(const std::string& savedName);
// The same for a name as it goes to disk (for names kept whole, the name itself).
bool DiskNameAllowed(const std::string& diskName);
// The acknowledgement of `total` bytes received: 4 bytes, most significant first.
std::string AckBytes(uint32_t total);

}  // namespace dcc

// ---- Sending ------------------------------------------------------------------------------

namespace dcc {

// A time without an acknowledgement that moves ends a send, as silence ends a receive.
inline constexpr int64_t kStallLimitMs = 120 * 1000;
// A send hands the driver at most this much of the file per step.
inline constexpr std::size_t kSendStepBytes = 64 * 1024;

// The one file being offered or sent: open while Handle is not -1 (listening until the
// receiver connects).
struct DccSendRecord {
  std::string Nick;
  std::string FileName;  // as the screen shows it
  std::string WireName;  // as offered: the file's last path component, its bytes
  uint64_t FileSize = 0;
  int File = -1;
  net::ConnectionHandle Handle = net::kNoConnection;
  uint16_t Port = 0;
  bool Connected = false;
  uint64_t Sent = 0;   // bytes handed to the driver, counted from the file's start
  uint64_t Acked = 0;  // the receiver's total, counted from the file's start
  std::string AckPiece;  // the bytes of an acknowledgement not yet complete
  int64_t LastMovedMs = 0;  // the offer, the connection, or the last acknowledgement that moved
  platform::TimerId Timer = platform::kNoTimer;
  bool TimedOut = false;
};
extern DccSendRecord DccSending;

// Either way, a transfer is open (or an own offer waits for its receiver).
bool TransferOpen();
// One step of the open transfer, whichever way it goes.
void StepOpenTransfer();

// Offers the file at `path` (as typed) to `nick`, listening for the receiver, with
// `ownAddress` as the address the offer gives. The lines say what came of it.
void DccSendFile(const std::string& nick, const std::string& path, const std::string& ownAddress);
void DccSendStep();
// Ends the send as /STOP does.
void DccSendStop();
// The receiver's DCC RESUME for the offer (its nickname already matched): true when `port`
// is the offer's; the answer is sent, or the line of a position that was not offered shown.
bool DccSendResumeAsked(uint16_t port, uint64_t position);
// The receiver's total of a file past 4 GiB from its 32-bit acknowledgement: the count at
// most `sent` whose low 32 bits are `ack`; nothing when no such count lies at or above `acked`.
std::optional<uint64_t> AckedTotal(uint64_t sent, uint64_t acked, uint32_t ack);
void ResetSending();

}  // namespace dcc
