// The DCC offer record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "dcc/dcc.hpp"

namespace dcc {

DccOfferRecord DccOffer;

int64_t DccOfferRecord::FileLength() const {
  struct stat info {};
  if (File < 0 || fstat(File, &info) != 0) return 0;
  return info.st_size;
}

void DccReset() {
  if (DccOffer.File >= 0) close(DccOffer.File);
  if (DccOffer.Handle != net::kNoConnection) net::TcpClose(DccOffer.Handle);
  DccOffer.Sender.clear();
  DccOffer.FileName.clear();
  DccOffer.FileSize = 0;
  DccOffer.Address = {};
  DccOffer.Port = 0;
  DccOffer.Waiting = false;
  DccOffer.Handle = net::kNoConnection;
  DccOffer.File = -1;
}

void DccOfferReceived(const std::string& sender, const std::string& fileName,
                      const net::Octets& address, uint16_t port, int32_t size) {
  DccOffer.Sender = sender.substr(0, kDccTextMax);
  DccOffer.FileName = fileName.substr(0, kDccTextMax);
  DccOffer.Address = address;
  DccOffer.Port = port;
  DccOffer.FileSize = size;
  DccOffer.Waiting = true;
}

}  // namespace dcc
