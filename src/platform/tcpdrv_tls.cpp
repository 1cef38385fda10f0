#include "platform/tcpdrv_tls.hpp"

#include <errno.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/files.hpp"
#include "platform/tcpdrv_lookup.hpp"
#include "platform/tcpdrv_sockets.hpp"

namespace platform {
namespace {

// A socket BIO that sends with MSG_NOSIGNAL: a write to a connection the peer has reset must
// never raise SIGPIPE, which would end the program.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int BioWrite(BIO* bio, const char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t sent = send(SocketOf(bio), bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full socket buffer
  // would count as a lost connection.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* into, int capacity) {
  BIO_clear_retry_flags(bio);
  ssize_t count = recv(SocketOf(bio), into, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(count);
}

// OpenSSL flushes the BIO during the handshake and treats a failed flush as an error. Nothing is
// buffered here, so a flush has nothing to do and succeeds.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "halvane socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// One context for the run, made at the first handshake (until ResetTlsState): TLS 1.2 or
// later, peers verified against OpenSSL's default paths (Debian's ca-certificates; OpenSSL
// itself honours SSL_CERT_FILE and SSL_CERT_DIR, read when the context is made).
std::optional<SSL_CTX*> gContext;

// OpenSSL's callback for a passphrase: none is given, so OpenSSL never asks on the terminal.
int RefusePassphrase(char*, int, int, void* asked) {
  if (asked != nullptr) *static_cast<bool*>(asked) = true;
  return -1;
}

// A PEM file no larger than this is read for the client certificate.
constexpr std::size_t kMaxCertificateFileBytes = 1024 * 1024;

SSL_CTX* Context() {
  if (!gContext) gContext = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_passwd_cb(c, RefusePassphrase);
    SSL_CTX_set_default_passwd_cb_userdata(c, nullptr);
    // Many servers end a connection without close_notify; that is an end of stream here.
    SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return c;
  }();
  return *gContext;
}

std::string OpenSslReason() {
  unsigned long error = ERR_peek_last_error();
  const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return text != nullptr ? text : "the secure connection failed";
}

// Why a handshake step failed, as a user can read it.
std::string FailureReason(SSL* ssl, int error, int savedErrno) {
  // Asked first because the error queue says only that verification failed, while this result says
  // why, such as an expired certificate.
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return X509_verify_cert_error_string(verify);
  if (error == SSL_ERROR_ZERO_RETURN) return "the server closed the connection";
  if (error == SSL_ERROR_SYSCALL) {
    if (ERR_peek_last_error() != 0) return OpenSslReason();
    return savedErrno != 0 ? std::strerror(savedErrno) : "the server closed the connection";
  }
  return OpenSslReason();
}

// Maps the outcome of a read or write; `wantEvents` says what to wait for.
TlsIo Outcome(SSL* ssl, int result, short& wantEvents) {
  // wantEvents is set only for kWouldBlock. It need not match the direction of the call: a read
  // may have to wait for POLLOUT when TLS must send something first.
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      wantEvents = POLLIN;
      return TlsIo::kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
      wantEvents = POLLOUT;
      return TlsIo::kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return TlsIo::kClosed;
    default:
      return TlsIo::kLost;
  }
}

}  // namespace

TlsSession::~TlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

// The certificate, the chain behind it and its private key, from one PEM file read without
// waiting. An unreadable file is named with the system's reason; one OpenSSL cannot take,
// with OpenSSL's; a key protected by a passphrase is refused, never asked for.
bool TlsSession::UseCertificate(const std::string& file, std::string& reason) {
  const FileText read = ReadRegularFile(file.c_str(), kMaxCertificateFileBytes);
  if (!read.Read()) {
    reason = read.WhyUnread(file);
    return false;
  }
  ERR_clear_error();
  auto bioOf = [&] { return BIO_new_mem_buf(read.text.data(), static_cast<int>(read.text.size())); };
  bool used = false;
  if (BIO* certificates = bioOf()) {
    X509* leaf = PEM_read_bio_X509_AUX(certificates, nullptr, RefusePassphrase, nullptr);
    used = leaf != nullptr && SSL_use_certificate(ssl_, leaf) == 1;
    X509_free(leaf);
    while (used) {
      X509* next = PEM_read_bio_X509(certificates, nullptr, RefusePassphrase, nullptr);
      if (next == nullptr) break;
      if (SSL_add0_chain_cert(ssl_, next) != 1) {
        X509_free(next);
        used = false;
      }
    }
    BIO_free(certificates);
  }
  bool asked = false;
  if (used) {
    used = false;
    if (BIO* keys = bioOf()) {
      EVP_PKEY* key = PEM_read_bio_PrivateKey(keys, nullptr, RefusePassphrase, &asked);
      used = key != nullptr && SSL_use_PrivateKey(ssl_, key) == 1 && SSL_check_private_key(ssl_) == 1;
      EVP_PKEY_free(key);
      BIO_free(keys);
    }
  }
  if (asked) {
    reason = "cannot read " + file + ": it is protected by a passphrase (write an unprotected copy with openssl pkey)";
    return false;
  }
  if (!used) {
    reason = "cannot read " + file + ": " + OpenSslReason();
    return false;
  }
  ERR_clear_error();
  return true;
}

// The SHA-256 of the server's certificate: the one verified, or the first the server sent
// when the check refused it.
std::string TlsSession::PeerFingerprint() const {
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (peer == nullptr) {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
    if (chain != nullptr && sk_X509_num(chain) > 0) {
      peer = sk_X509_value(chain, 0);
      X509_up_ref(peer);
    }
  }
  if (peer == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool digested = X509_digest(peer, EVP_sha256(), digest, &length) == 1;
  X509_free(peer);
  return digested ? std::string(reinterpret_cast<const char*>(digest), length) : std::string();
}

bool TlsSession::PeerMatches(const std::string& fingerprint) const {
  const std::string digest = PeerFingerprint();
  return !digest.empty() && digest.size() == fingerprint.size() &&
         CRYPTO_memcmp(digest.data(), fingerprint.data(), digest.size()) == 0;
}

bool TlsSession::Connect(int fd, const std::string& host, bool literal, const tcpdrv::Credentials& credentials,
                         int64_t deadlineMs, int64_t waitMs, std::string& reason) {
  ERR_clear_error();
  SSL_CTX* context = Context();
  BIO_METHOD* method = SocketMethod();
  ssl_ = context != nullptr ? SSL_new(context) : nullptr;
  BIO* bio = ssl_ != nullptr && method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    reason = OpenSslReason();
    return false;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl_, bio, bio);
  if (!credentials.certificateFile.empty() && !UseCertificate(credentials.certificateFile, reason)) return false;
  const bool pinned = !credentials.fingerprint.empty();
  // A pinned certificate is taken whatever its issuer, name or dates: it is checked against
  // the fingerprint alone, once the handshake is done.
  if (pinned) SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
  bool named = false;
  if (pinned) {
    named = literal || SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
  } else if (literal) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
  }
  if (!named) {
    reason = OpenSslReason();
    return false;
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(ssl_);
    if (result == 1) {
      if (!pinned || PeerMatches(credentials.fingerprint)) return true;
      reason = "certificate fingerprint mismatch";
      failedPeerFingerprint_ = PeerFingerprint();
      return false;
    }
    int savedErrno = errno;
    int error = SSL_get_error(ssl_, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      reason = FailureReason(ssl_, error, savedErrno);
      if (SSL_get_verify_result(ssl_) != X509_V_OK) failedPeerFingerprint_ = PeerFingerprint();
      return false;
    }
    if (!WaitFor(fd, events, deadlineMs)) {
      reason = NoAnswerReason(waitMs);
      return false;
    }
  }
}

TlsIo TlsSession::Read(uint8_t* into, std::size_t capacity, std::size_t& count, short& wantEvents) {
  count = 0;
  ERR_clear_error();
  // SSL_read takes an int, so larger requests are capped: a capacity of 3 GiB asks for 1 GiB.
  int result = SSL_read(ssl_, into, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
  if (result > 0) {
    count = static_cast<std::size_t>(result);
    return TlsIo::kBytes;
  }
  return Outcome(ssl_, result, wantEvents);
}

TlsIo TlsSession::Write(const uint8_t* bytes, std::size_t length, std::size_t& count, short& wantEvents) {
  count = 0;
  ERR_clear_error();
  // After kWouldBlock the repeated write must not be shorter than the blocked one, or OpenSSL
  // rejects it as a bad retry.
  int result = SSL_write(ssl_, bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
  if (result > 0) {
    count = static_cast<std::size_t>(result);
    return TlsIo::kBytes;
  }
  return Outcome(ssl_, result, wantEvents);
}

std::size_t TlsSession::Pending() const {
  int pending = ssl_ != nullptr ? SSL_pending(ssl_) : 0;
  return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}


void TlsSession::Shutdown() {
  if (ssl_ == nullptr) return;
  ERR_clear_error();
  // The result is ignored: a close_notify the socket cannot take now is not tried again.
  SSL_shutdown(ssl_);
}

void ResetTlsState() {
  if (gContext && *gContext != nullptr) SSL_CTX_free(*gContext);
  // Emptied rather than set to null, since Context would take a stored null for a finished
  // attempt.
  gContext.reset();
}

}  // namespace platform
