// TLS for the TCPDRV service (OpenSSL): a session over a connected non-blocking socket, its
// handshake within the open's waiting time with the certificate checked against the system's
// trusted certificates and the name (or the address) the user gave, and reading and writing
// plain bytes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tcpdrv_contract.hpp"

typedef struct ssl_st SSL;

namespace platform {

enum class TlsIo {
  kBytes,       // `count` bytes went through
  kWouldBlock,  // nothing now; wait for `wantEvents` on the socket
  kClosed,      // the peer ended the stream
  kLost,        // reset or a protocol failure
};

class TlsSession {
 public:
  TlsSession() = default;
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake on `fd` until it is done or `deadlineMs` passes. `host` is sent as
  // SNI and checked against the certificate; an IP literal (`literal`) gets no SNI and is
  // checked as an address. With a pinned fingerprint in `credentials`, the server's
  // certificate is compared with it once the handshake is done instead; with a certificate
  // file, that certificate and its key are presented. False with `reason` on any failure.
  bool Connect(int fd, const std::string& host, bool literal, const tcpdrv::Credentials& credentials,
               int64_t deadlineMs, int64_t waitMs, std::string& reason);

  // After a Connect that failed on the server's certificate (its check, or the pin): that
  // certificate's SHA-256; empty after any other failure.
  const std::string& FailedPeerFingerprint() const { return failedPeerFingerprint_; }

  TlsIo Read(uint8_t* into, std::size_t capacity, std::size_t& count, short& wantEvents);
  // With partial writes: `count` may be less than `length`. A write that would block must be
  // repeated with the same first bytes.
  TlsIo Write(const uint8_t* bytes, std::size_t length, std::size_t& count, short& wantEvents);
  // Plain bytes OpenSSL already holds, decrypted and not yet read: they are in no socket, so
  // nothing but a read brings them out.
  std::size_t Pending() const;
  // Sends close_notify, without waiting for the peer's.
  void Shutdown();

 private:
  bool UseCertificate(const std::string& file, std::string& reason);
  bool PeerMatches(const std::string& fingerprint) const;
  std::string PeerFingerprint() const;

  SSL* ssl_ = nullptr;
  std::string failedPeerFingerprint_;
};

// The TLS part of platform::ResetState: the client context is dropped, so that the next
// handshake makes a new one and reads the trusted certificates anew. Sessions still open keep
// the context they were made with.
void ResetTlsState();

}  // namespace platform
