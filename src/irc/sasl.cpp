// Capability lists, base64 and the SASL mechanisms' messages (OpenSSL for the SCRAM and ECDSA
// arithmetic and the random nonce).
#include "irc/sasl.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.hpp"

namespace irc::sasl {

namespace {

// A character's position here is its six-bit value: Base64Encode indexes by value and Base64Value
// searches by character. "=" is left out on purpose, as padding is handled apart from the digits.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kAuthenticate = "AUTHENTICATE ";
// What the client-final carries as its channel binding: base64 of the GS2 header "n,,".
constexpr std::string_view kChannelBinding = "c=biws";
// A multiple of three, so the base64 of a nonce has no "=" padding: 18 bytes become 24 characters.
// None of them can be a comma, which would end the "r=" field.
constexpr std::size_t kNonceBytes = 18;
constexpr std::size_t kChallengeBytes = 32;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// -1 marks a character outside the alphabet, "=" among them; Base64Decode turns it into a refusal.
int Base64Value(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

Digest Hmac(const Digest& key, std::string_view message) {
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  return out;
}

Digest Sha256(const Digest& bytes) {
  Digest out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

// The view points into `digest` and is good only while that array lives. A temporary passed here
// lasts to the end of the full expression, so the result has to be used up or copied within it.
std::string_view AsText(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The value of attribute `name` ("r", "s", ...) among the comma-separated "x=value" fields.
std::optional<std::string_view> Attribute(std::string_view message, char name) {
  while (!message.empty()) {
    const std::size_t comma = message.find(',');
    const std::string_view field = message.substr(0, comma);
    // Only the first "=" separates name from value, so "s=QQ==" gives "QQ==". A bare "s=" gives an
    // empty value, which is not the same as a missing attribute, and the first field of a repeated
    // name wins.
    if (field.size() >= 2 && field[0] == name && field[1] == '=') return field.substr(2);
    if (comma == std::string_view::npos) break;
    message.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

// The account as a SCRAM user name: "=" and "," written as =3D and =2C.
std::string SaslName(std::string_view account) {
  // An unescaped comma would end the "n=" field early and let the rest of the account pass for
  // further attributes: "a,b" has to travel as "a=2Cb".
  std::string name;
  for (char c : account) {
    if (c == '=') name += "=3D";
    else if (c == ',') name += "=2C";
    else name.push_back(c);
  }
  return name;
}

}  // namespace

// Splits a blank-separated list in order. "sasl=PLAIN,EXTERNAL  -batch" gives `sasl` with the
// value "PLAIN,EXTERNAL", then `batch` marked removed; the doubled blank makes an empty token,
// which is skipped.
std::vector<CapToken> ParseCapList(std::string_view list) {
  std::vector<CapToken> tokens;
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    std::string_view token = list.substr(0, blank);
    list.remove_prefix(blank == std::string_view::npos ? list.size() : blank + 1);
    if (token.empty()) continue;
    CapToken cap;
    if (token.front() == '-') {
      cap.removed = true;
      token.remove_prefix(1);
    }
    // Split at the first "=", so a value may contain more of them. Without one, `equals` is npos
    // and substr takes the whole token as the name. A token such as "-" or "=x" leaves no name and
    // is dropped below.
    const std::size_t equals = token.find('=');
    cap.name = token.substr(0, equals);
    if (equals != std::string_view::npos) cap.value = token.substr(equals + 1);
    if (!cap.name.empty()) tokens.push_back(std::move(cap));
  }
  return tokens;
}

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The cast to uint8_t comes before the shift because char may be signed: a byte of 0x80 or
    // more would otherwise be widened as a negative number and spill ones over the rest of the
    // group.
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<uint8_t>(bytes[i + 2]);
    // The shift binds tighter than the mask. The single byte 0x01 makes the group 0x010000, whose
    // six-bit values are 0 and 16, so the text is "AQ==".
    text.push_back(kAlphabet[group >> 18 & 63]);
    text.push_back(kAlphabet[group >> 12 & 63]);
    text.push_back(left > 1 ? kAlphabet[group >> 6 & 63] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return text;
}

// Strict: the length must be a multiple of four, and blanks or line breaks are refused. Empty text
// decodes to an empty string, not to a failure, so a caller that needs bytes has to test for that
// itself.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group. Anywhere else "=" falls
      // through to Base64Value and is refused.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // Once a "=" has been seen, only another may follow: "AQ=A" is refused.
      values[k] = padding > 0 ? -1 : Base64Value(c);
      if (values[k] < 0) return std::nullopt;
    }
    const uint32_t group = static_cast<uint32_t>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
    // Each "=" takes one byte off the group: "AQ==" has two, so only the top byte, 1, is kept.
    bytes.push_back(static_cast<char>(group >> 16 & 0xFF));
    if (padding < 2) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

std::vector<std::string> AuthenticateLines(std::string_view payload) {
  const std::string text = Base64Encode(payload);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += kPieceBytes) {
    lines.push_back(std::string(kAuthenticate) + text.substr(at, kPieceBytes));
  }
  // A full piece tells the server that more follows, so text that ends exactly on a piece boundary
  // needs a lone "+" to close it. An empty payload has length 0 and takes this path too, giving
  // just "AUTHENTICATE +".
  if (text.size() % kPieceBytes == 0) lines.push_back(std::string(kAuthenticate) + "+");
  return lines;
}

// The account goes in twice, as the identity to act as and the one to log in with. The separators
// are real NUL bytes, so the payload must be handled by its length, never as a C string.
std::string PlainPayload(std::string_view account, std::string_view password) {
  std::string payload(account);
  payload.push_back('\0');
  payload += account;
  payload.push_back('\0');
  payload += password;
  return payload;
}

// Starts an exchange and must come before ClientFinal. The part after "n,," is kept because the
// proof is computed over it, and clearing the old server signature lets the object be used again.
std::string ScramClient::ClientFirst(std::string_view account, std::string_view nonce) {
  nonce_ = nonce;
  clientFirstBare_ = "n=" + SaslName(account) + ",r=" + nonce_;
  serverSignature_.clear();
  return "n,," + clientFirstBare_;
}

std::optional<std::string> ScramClient::ClientFinal(std::string_view serverFirst, std::string_view password,
                                                    std::string& failure) {
  // The default reason for the plain refusals below; the more telling ones overwrite it, and
  // success clears it.
  failure = "the server's SCRAM challenge is malformed";
  // ClientFirst must have run, and an exchange gives one final message only: the server signature
  // is set just before success, so a filled one means this step is done.
  if (clientFirstBare_.empty() || !serverSignature_.empty()) return std::nullopt;
  // A mandatory extension ("m=") first is one the client does not know.
  if (serverFirst.starts_with("m=")) return std::nullopt;
  const auto nonce = Attribute(serverFirst, 'r');
  const auto salt64 = Attribute(serverFirst, 's');
  const auto count = Attribute(serverFirst, 'i');
  if (!serverFirst.starts_with("r=") || !nonce || !salt64 || !count || count->empty()) return std::nullopt;
  // The server has to add something of its own to the client's nonce. After "abc", "abcX" is
  // accepted, while "abc" alone or "xyz" is not.
  if (!nonce->starts_with(nonce_) || nonce->size() <= nonce_.size() || nonce->find(',') != std::string_view::npos) {
    failure = "the server's SCRAM nonce does not continue the client's";
    return std::nullopt;
  }
  const std::optional<std::string> salt = Base64Decode(*salt64);
  if (!salt || salt->empty()) return std::nullopt;
  int64_t iterations = 0;
  for (char c : *count) {
    if (c < '0' || c > '9') return std::nullopt;
    // Held at one above the maximum, so a count of any length cannot overflow and still fails the
    // range check below.
    iterations = std::min<int64_t>(iterations * 10 + (c - '0'), kMaxIterations + 1);
  }
  if (iterations < kMinIterations || iterations > kMaxIterations) {
    failure = "the server's SCRAM iteration count " + std::string(*count) + " is out of bounds";
    return std::nullopt;
  }
  Digest salted{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt->data()), static_cast<int>(salt->size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(salted.size()),
                        salted.data()) != 1) {
    failure = "the key derivation failed";
    return std::nullopt;
  }
  const std::string withoutProof = std::string(kChannelBinding) + ",r=" + std::string(*nonce);
  // Both sides compute over this text, so the server's message goes in exactly as received; one
  // changed byte would make the proof fail.
  const std::string authMessage = clientFirstBare_ + "," + std::string(serverFirst) + "," + withoutProof;
  const Digest clientKey = Hmac(salted, "Client Key");
  const Digest clientSignature = Hmac(Sha256(clientKey), authMessage);
  Digest proof{};
  // The XOR hides the client key. A server that holds its hash can work out the same signature,
  // undo the XOR and check the key it gets against that hash.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = clientKey[i] ^ clientSignature[i];
  // What the server must send back to show that it knows the account's keys too; ServerFinalValid
  // compares against it.
  serverSignature_ = AsText(Hmac(Hmac(salted, "Server Key"), authMessage));
  // A plain fill of an array that is not read again may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(salted.data(), salted.size());
  failure.clear();
  return withoutProof + ",p=" + Base64Encode(AsText(proof));
}

bool ScramClient::ServerFinalValid(std::string_view serverFinal, std::string& failure) const {
  if (const auto error = Attribute(serverFinal, 'e'); error && serverFinal.starts_with("e=")) {
    failure = "the server refused the proof: " + std::string(*error);
    return false;
  }
  failure = "the server's SCRAM signature is wrong";
  const auto signature = serverFinal.starts_with("v=") ? Attribute(serverFinal, 'v') : std::nullopt;
  const std::optional<std::string> given = signature ? Base64Decode(*signature) : std::nullopt;
  // An empty signature here means ClientFinal has not succeeded, and then nothing the server sends
  // is accepted. The sizes must agree before the comparison, which reads the same number of bytes
  // from both.
  if (serverSignature_.empty() || !given || given->size() != serverSignature_.size()) return false;
  if (CRYPTO_memcmp(given->data(), serverSignature_.data(), given->size()) != 0) return false;
  failure.clear();
  return true;
}

// An empty string means the random source failed; the caller has to check for it before starting
// an exchange.
std::string RandomNonce() {
  std::array<unsigned char, kNonceBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return Base64Encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A key file is no larger than this; the read stops there.
constexpr std::size_t kMaxKeyFileBytes = 1024 * 1024;
constexpr std::string_view kP256 = "prime256v1";

// OpenSSL's callback for a passphrase: none is ever given, and the call is noted.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // A negative length makes OpenSSL give up on the key. With no callback at all, its default one
  // would ask for the passphrase on the terminal.
  return -1;
}

// The PEM text of `file`, read without waiting; nothing, with `problem` and `failure`, when it
// cannot be.
std::optional<std::string> PemText(const std::string& file, KeyFileProblem& problem, std::string& failure) {
  const platform::FileText read = platform::ReadRegularFile(file.c_str(), kMaxKeyFileBytes);
  if (read.Read()) {
    problem = KeyFileProblem::kNone;
    return read.text;
  }
  problem = read.open == platform::FileOpen::kNotRegular ? KeyFileProblem::kNotRegular : KeyFileProblem::kUnusable;
  failure = read.WhyUnread(file);
  return std::nullopt;
}

// The BIO reads straight from `text` without copying it, so the string must outlive it. The cast
// to int holds for key files because their size is capped at 1 MiB.
BioPointer MemoryBio(const std::string& text) {
  return BioPointer(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// The private key in the PEM text; nothing, with `problem` and `failure`, when there is none
// or it is protected by a passphrase.
KeyPointer ReadPrivateKey(const std::string& file, const std::string& text, KeyFileProblem& problem,
                          std::string& failure) {
  KeyPointer key(nullptr, EVP_PKEY_free);
  bool asked = false;
  if (BioPointer bio = MemoryBio(text)) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, &asked));
  // Errors left in OpenSSL's per-thread queue could be taken for those of a later, unrelated call.
  ERR_clear_error();
  problem = KeyFileProblem::kNone;
  // Tested before the null key, as a protected key also fails to load and would be reported as
  // missing.
  if (asked) {
    key.reset();
    problem = KeyFileProblem::kPassphrase;
    failure = "cannot read " + file + ": it is protected by a passphrase (write an unprotected copy with openssl pkey)";
  } else if (!key) {
    problem = KeyFileProblem::kUnusable;
    failure = "cannot read " + file + ": no private key in it";
  }
  return key;
}

// The EC private key on P-256 in the PEM file; nothing, with `problem` and `failure`, when it
// cannot be read or is another key.
KeyPointer ReadEcKey(const std::string& keyFile, KeyFileProblem& problem, std::string& failure) {
  KeyPointer key(nullptr, EVP_PKEY_free);
  const std::optional<std::string> text = PemText(keyFile, problem, failure);
  if (!text) return key;
  key = ReadPrivateKey(keyFile, *text, problem, failure);
  if (!key) {
    // Only the general message is made more exact; the one about a passphrase stays as it is.
    if (problem == KeyFileProblem::kUnusable) failure = "cannot read " + keyFile + ": no P-256 private key in it";
    return key;
  }
  char group[64] = {};
  std::size_t length = 0;
  // The type is tested first, so a key such as RSA, which has no curve, is not asked for its group
  // name.
  const bool onP256 = EVP_PKEY_is_a(key.get(), "EC") &&
                      EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                                     &length) == 1 &&
                      std::string_view(group, length) == kP256;
  ERR_clear_error();
  if (!onP256) {
    key.reset();
    problem = KeyFileProblem::kUnusable;
    failure = "cannot use " + keyFile + ": the key is not on the P-256 curve";
  }
  return key;
}

}  // namespace

KeyFileProblem EcdsaKeyProblem(const std::string& keyFile, std::string& failure) {
  KeyFileProblem problem = KeyFileProblem::kNone;
  // The key itself is dropped and freed at once; only the verdict is wanted. `failure` is left
  // untouched when there is no problem.
  ReadEcKey(keyFile, problem, failure);
  return problem;
}

KeyFileProblem ClientCertificateProblem(const std::string& file, std::string& failure) {
  KeyFileProblem problem = KeyFileProblem::kNone;
  const std::optional<std::string> text = PemText(file, problem, failure);
  if (!text) return problem;
  X509* certificate = nullptr;
  // The PEM reader skips blocks of other kinds, so certificate and key may stand in either order.
  // ReadPrivateKey opens its own BIO and so starts again from the top of the same text.
  if (BioPointer bio = MemoryBio(*text)) certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();
  if (certificate == nullptr) {
    failure = "cannot read " + file + ": no certificate in it";
    // Returned outright, since `problem` still says kNone after the file was read.
    return KeyFileProblem::kUnusable;
  }
  X509_free(certificate);
  ReadPrivateKey(file, *text, problem, failure);
  return problem;
}

std::optional<std::string> EcdsaSignature(const std::string& keyFile, std::string_view challenge,
                                          std::string& failure) {
  // The challenge is signed as it stands, in the place of a SHA-256 digest, hence the exact size.
  // It is checked before the key file is touched.
  if (challenge.size() != kChallengeBytes) {
    failure = "the server's challenge is not 32 bytes";
    return std::nullopt;
  }
  KeyFileProblem problem = KeyFileProblem::kNone;
  const KeyPointer key = ReadEcKey(keyFile, problem, failure);
  if (!key) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
  std::size_t length = 0;
  const auto* digest = reinterpret_cast<const unsigned char*>(challenge.data());
  // With no buffer, EVP_PKEY_sign only reports the largest size the signature can have.
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, digest, challenge.size()) != 1) {
    failure = "the signature failed";
    return std::nullopt;
  }
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, digest,
                    challenge.size()) != 1) {
    failure = "the signature failed";
    return std::nullopt;
  }
  // A DER-encoded ECDSA signature varies in length: on P-256 up to 72 bytes are reserved and often
  // 70 or 71 used. The second call sets the true length, and without the cut the spare zero bytes
  // would be sent along.
  signature.resize(length);
  return signature;
}

}  // namespace irc::sasl
