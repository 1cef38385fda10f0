// DCC file receive: the one stored offer and the one transfer that can be open.
#pragma once

#include <cstdint>
#include <string>

#include "net/net.hpp"

namespace dcc {

inline constexpr std::size_t kDccTextMax = 128;
// The 8.3 form of a saved name.
inline constexpr std::size_t kBaseMax = 8;
inline constexpr std::size_t kExtensionMax = 3;
// One step of the transfer takes at most this many chunks (of at most 1024 bytes each).
inline constexpr int kChunksPerStep = 3;
inline constexpr std::size_t kAckBytes = 4;

struct DccOfferRecord {
  std::string Sender;
  std::string FileName;
  int32_t FileSize = 0;
  net::Octets Address{};
  uint16_t Port = 0;
  bool Waiting = false;
  net::ConnectionHandle Handle = net::kNoConnection;
  int File = -1;  // file descriptor of the file being written; open while Handle is not -1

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
                      const net::Octets& address, uint16_t port, int32_t size);
void DccAccept();
void DccStep();
void DccStop();

// The 8.3 name that an offered name (already in upper case) is saved under: its final
// component after the last backslash, slash or colon, the base before the first "." cut to
// 8 characters, and the extension after it cut to 3 (the "." only when there is one).
std::string SavedName(const std::string& shown);
// The name the file of a saved name gets on disk, in the current directory.
std::string DiskFileName(const std::string& savedName);
// False for a saved name that must never be written: one holding a NUL byte, and one whose
// on-disk name is empty, "." or "..", holds a slash, or is one of the client's own files
// (the settings, the server list and the log), compared without regard to case.
bool NameAllowed(const std::string& savedName);
// The acknowledgement of `total` bytes received: 4 bytes, most significant first.
std::string AckBytes(uint32_t total);

}  // namespace dcc
