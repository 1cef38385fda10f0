// DCC file receive: the one stored offer and the one transfer that can be open.
#pragma once

#include <cstdint>
#include <string>

#include "net/net.hpp"

namespace dcc {

inline constexpr std::size_t kDccTextMax = 128;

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

void DccReset();
void DccOfferReceived(const std::string& sender, const std::string& fileName,
                      const net::Octets& address, uint16_t port, int32_t size);
void DccAccept();
void DccStep();
void DccStop();

}  // namespace dcc
