// DCC file receive: the one stored offer and the one transfer that can be open.
#pragma once

#include <cstdint>
#include <string>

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
// A saved name that is taken gives way to the first free one of "~1" to "~99".
inline constexpr int kNumberedNamesMax = 99;
// A transfer that receives nothing for this long is stopped.
inline constexpr int64_t kSilenceLimitMs = 120 * 1000;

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
                      const std::string& ipv6Address = {}, bool passive = false);
void DccAccept();
void DccStep();
void DccStop();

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
// The name the file of a saved name gets on disk, in the current directory.
std::string DiskFileName(const std::string& savedName);
// False for a saved name that must never be written: one holding a NUL byte, and one whose
// on-disk name is empty, "." or "..", holds a slash, or is one of the client's own files
// (the settings, the server list and the log), compared without regard to case.
bool NameAllowed(const std::string& savedName);
// The acknowledgement of `total` bytes received: 4 bytes, most significant first.
std::string AckBytes(uint32_t total);

}  // namespace dcc
