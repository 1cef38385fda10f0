// The DCC offer record.
#include <unistd.h>

#include <algorithm>

#include "dcc/dcc.hpp"

namespace dcc {

// Holds the record of the one incoming offer and its transfer, and ends or clears it. An offer
// fills the descriptive fields and raises Waiting; the descriptors and the connection handle stay
// untouched until a reset closes them. Both resets release descriptors before overwriting them,
// since the record holds plain numbers that close nothing themselves. Address formatting and the
// hook for outgoing CTCP requests sit here too.
DccOfferRecord DccOffer;

// The file is written in append mode, so every write leaves its offset at the end of the
// file: the offset is the file's length, and asking for it costs far less than fstat (which
// also slows down the writes that follow it).
int64_t DccOfferRecord::FileLength() const {
  if (File < 0) return 0;
  const off_t length = lseek(File, 0, SEEK_CUR);
  // A failed seek counts as length 0, the same answer as for no open file.
  return length < 0 ? 0 : length;
}

void DccReset() {
  if (DccOffer.File >= 0) close(DccOffer.File);
  if (DccOffer.Folder >= 0) close(DccOffer.Folder);
  // Cancelled while the id is still known; once the field is overwritten the timer could no longer
  // be reached and might fire on a cleared record.
  platform::CancelTimer(DccOffer.ResumeTimer);
  if (DccOffer.Handle != net::kNoConnection) net::TcpClose(DccOffer.Handle);
  DccOffer.Sender.clear();
  DccOffer.FileName.clear();
  DccOffer.FileSize = 0;
  DccOffer.Address = {};
  DccOffer.Ipv6Address.clear();
  DccOffer.Port = 0;
  DccOffer.Passive = false;
  DccOffer.Waiting = false;
  DccOffer.Handle = net::kNoConnection;
  DccOffer.File = -1;
  platform::CancelTimer(DccOffer.SilenceTimer);
  DccOffer.SilenceTimer = platform::kNoTimer;
  DccOffer.LastDataMs = 0;
  DccOffer.SenderSilent = false;
  DccOffer.Token.clear();
  DccOffer.Folder = -1;
  DccOffer.Offered.clear();
  DccOffer.NameNumber = 0;
  DccOffer.DiskName.clear();
  DccOffer.PartName.clear();
  DccOffer.DosNames = false;
  DccOffer.ResumeAsked = false;
  DccOffer.ResumePosition = 0;
  DccOffer.ResumeTimer = platform::kNoTimer;
  DccOffer.OwnAddress.clear();
}

void ResetState() {
  if (DccOffer.File >= 0) close(DccOffer.File);
  if (DccOffer.Folder >= 0) close(DccOffer.Folder);
  DccOffer = DccOfferRecord{};
  // The send record is cleared here as well, which DccReset leaves alone.
  if (DccSending.File >= 0) close(DccSending.File);
  DccSending = DccSendRecord{};
}

void DccOfferReceived(const std::string& sender, const std::string& fileName,
                      const net::Octets& address, uint16_t port, uint64_t size,
                      const std::string& ipv6Address, bool passive, const std::string& token) {
  DccOffer.Sender = sender.substr(0, kDccTextMax);
  DccOffer.FileName = fileName.substr(0, kDccTextMax);
  DccOffer.Address = address;
  DccOffer.Ipv6Address = ipv6Address;
  DccOffer.Port = port;
  DccOffer.Passive = passive;
  DccOffer.Token = token;
  // A resume asked for an earlier offer must not carry over, nor its timer run out against this
  // one.
  DccOffer.ResumeAsked = false;
  platform::CancelTimer(DccOffer.ResumeTimer);
  DccOffer.ResumeTimer = platform::kNoTimer;
  DccOffer.FileSize = size;
  DccOffer.Waiting = true;
}

std::string OfferAddress(const net::Octets& address, const std::string& ipv6Address) {
  return ipv6Address.empty() ? net::FormatDottedQuad(address) : ipv6Address;
}

std::string PeerAddressText(const std::string& address) {
  if (const std::optional<net::Octets> octets = net::ParseDottedQuad(address)) {
    const net::Octets& o = *octets;
    return std::to_string(uint32_t{o[0]} << 24 | uint32_t{o[1]} << 16 | uint32_t{o[2]} << 8 | uint32_t{o[3]});
  }
  return address;
}

namespace {
CtcpSender PeerSender = nullptr;
}  // namespace

void SetCtcpSender(CtcpSender sender) { PeerSender = sender; }

void SendCtcpToPeer(const std::string& nick, const std::string& body) {
  // Until a sender is set, requests are dropped silently.
  if (PeerSender != nullptr) PeerSender(nick, body);
}

}  // namespace dcc
