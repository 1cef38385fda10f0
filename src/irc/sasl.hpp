// The pieces of the log-in that hold no state of the connection: capability lists, base64 and
// the AUTHENTICATE lines it is cut into, and the SASL mechanisms' messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace irc::sasl {

// One token of a CAP LS or ACK list: "name" or "name=value" ("-name" in an ACK: removed).
struct CapToken {
  std::string name;
  std::string value;
  bool removed = false;
};
// The blank-separated tokens of a capability list; empty tokens are dropped.
std::vector<CapToken> ParseCapList(std::string_view list);

std::string Base64Encode(std::string_view bytes);
// Nothing when the text is not base64 (padding required, no blanks).
std::optional<std::string> Base64Decode(std::string_view text);

// A payload is sent in pieces of this many base64 bytes; a piece this long says more follows.
inline constexpr std::size_t kPieceBytes = 400;
// The AUTHENTICATE lines that carry `payload`: its base64 in pieces of 400 bytes, and
// "AUTHENTICATE +" after a last piece of exactly 400 bytes and for an empty payload.
std::vector<std::string> AuthenticateLines(std::string_view payload);

// PLAIN: authzid, authcid and password separated by NUL, the account as both names.
std::string PlainPayload(std::string_view account, std::string_view password);

// SCRAM-SHA-256 (RFC 5802, 7677) as the client runs it: client-first, then the client-final
// for the server-first, then the check of the server-final. Each step is taken once.
class ScramClient {
 public:
  // The server's iteration count must lie within these: fewer is too weak, more would keep
  // the client in the key derivation for as long as a hostile server liked.
  static constexpr int64_t kMinIterations = 4096;
  static constexpr int64_t kMaxIterations = 100000;

  // "n,,n=" + the account (with "=" as "=3D", "," as "=2C") + ",r=" + `nonce`.
  std::string ClientFirst(std::string_view account, std::string_view nonce);
  // The client-final with its proof, or nothing (with `failure`) when the server-first is
  // malformed, its nonce does not continue the client's, or its count is out of bounds.
  std::optional<std::string> ClientFinal(std::string_view serverFirst, std::string_view password,
                                         std::string& failure);
  // True when the server-final carries the signature the server must give; otherwise false
  // with `failure` (the server's error when it sent one).
  bool ServerFinalValid(std::string_view serverFinal, std::string& failure) const;

 private:
  std::string nonce_;
  std::string clientFirstBare_;
  std::string serverSignature_;  // expected, once the client-final is made
};

// A nonce from the system's random source, in base64.
std::string RandomNonce();

// ECDSA-NIST256P-CHALLENGE: the DER signature of the 32-byte challenge, taken as the digest,
// with the P-256 private key in the PEM file; nothing (with `failure`) when the key cannot
// be read or the challenge is no 32 bytes.
std::optional<std::string> EcdsaSignature(const std::string& keyFile, std::string_view challenge,
                                          std::string& failure);
// What keeps a key or certificate file from being used; `failure` says it in words.
enum class KeyFileProblem {
  kNone,
  kNotRegular,  // a FIFO, a device or anything but a regular file: it is never read
  kPassphrase,  // its key is protected by a passphrase
  kUnusable,    // missing, unreadable, or without the certificate or key it must hold
};
// Whether the file holds a private key on P-256 the signature can use.
KeyFileProblem EcdsaKeyProblem(const std::string& keyFile, std::string& failure);
// Whether the PEM file holds a certificate and an unprotected private key for the TLS
// handshake to present.
KeyFileProblem ClientCertificateProblem(const std::string& file, std::string& failure);
// Neither check nor the handshake ever asks for a passphrase: OpenSSL would ask on the
// terminal, over the screen. A protected key is refused as kPassphrase instead.

}  // namespace irc::sasl
