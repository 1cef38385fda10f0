// The log-in of a connection: capability negotiation, SASL, the server password, the
// channels joined after registration, and strict transport. Inside irc/ only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "irc/sasl.hpp"
#include "net/net.hpp"
#include "platform/background.hpp"
#include "settings/settings.hpp"

namespace irc {

// How long the client waits for an answer to CAP or AUTHENTICATE before it ends negotiation.
inline constexpr int64_t kLoginAnswerWaitMs = 15000;
// The most a server's AUTHENTICATE payload may grow to, in base64, before it is refused.
inline constexpr std::size_t kMaxServerPayloadBytes = 8192;
// The most bytes of capabilities a (multi-line) LS reply may offer; past them the client asks
// for nothing and ends the negotiation.
inline constexpr std::size_t kMaxOfferedCapBytes = 64 * 1024;
// How long PASS, NICK and USER wait for the LS on a plain connection that has a password to
// send, so that a strict-transport policy is known before the password goes out.
inline constexpr int64_t kRegistrationHoldMs = 5000;

struct LoginState {
  enum class Phase : uint8_t {
    Idle,            // no connection, or registration is over
    Negotiating,     // CAP LS sent; its reply, or the reply to REQ, is awaited
    Authenticating,  // AUTHENTICATE under way
  };
  Phase phase = Phase::Idle;
  std::string host;  // the name the connection was made to, as typed
  settings::NetworkSettings network;
  std::vector<sasl::CapToken> offered;  // what LS has offered so far
  std::size_t offeredBytes = 0;         // the bytes of the LS lists so far
  // PASS, NICK and USER wait for the end of the LS (see StartLogin), until holdTimer at most.
  bool registrationHeld = false;
  platform::TimerId holdTimer = platform::kNoTimer;
  bool plainPasswordNoted = false;  // the user has been told a password goes in plain text
  // The sender and target of the last CAP line: what the server's ACK of a REQ is led by.
  std::string capServer;
  std::string capTarget;
  // The SASL exchange has ended one way or the other, or is not to be made on this connection.
  bool saslSettled = true;
  std::string serverPayload;            // base64 pieces of the server's message so far
  int challengesAnswered = 0;
  // The client has sent the mechanism's last message (for SCRAM-SHA-256, after checking the
  // server's signature): only then does a 903 count as a log-in.
  bool exchangeComplete = false;
  sasl::ScramClient scram;
  std::string loggedInAccount;  // from 900
  std::string mechanismsListed;  // from 908
  bool loggedInShown = false;
  platform::TimerId answerTimer = platform::kNoTimer;
  // Strict transport: the TLS port a plain connection was told to use instead, and the
  // duration of the policy a TLS connection announced (-1: none).
  uint16_t stsUpgradePort = 0;
  // The plain port that port replaces: its section's proxy holds for the TLS connection too.
  uint16_t stsMovedFrom = 0;
  int64_t stsDuration = -1;
};
extern LoginState Login;

// Before the connection is made: a plain connection to a host with a strict-transport policy
// in force is made with TLS on the policy's port instead.
void ApplyStsPolicy(const std::string& host, uint16_t& port, bool& secure);

// Before the open: reads NETWORKS.INI again when it has changed, takes the settings of the
// network `host` reached on `port` (with the proxy of `askedPort`, the port the user asked for,
// when a strict-transport policy moved the connection off it), and gives the credentials its
// TLS handshake uses. When
// the connection must not be made (a pin or a client certificate that cannot be read or
// would go unused on a plain connection, a key file the log-in cannot use), `refusal` holds
// the line that says why.
net::Credentials PrepareLogin(const std::string& host, uint16_t askedPort, uint16_t port, bool secure,
                              std::string& refusal);
// After PrepareLogin: the SOCKS5 proxy the network's connections go through (no host: none).
net::Proxy NetworkProxy();
// Once connected: CAP LS 302, then PASS (when a server password is set), NICK and USER. On a
// plain connection with a server or SASL password, PASS, NICK and USER wait for the last
// line of the LS, a 421 or 451 for CAP, or 5 seconds, whichever comes first: an LS offering
// sts moves the connection to TLS before any password is sent.
void StartLogin();
// The server's welcome while CAP is unanswered, from a server that ignores it: with a
// mechanism set the log-in failed, and with sasl_required the connection ends (true).
bool WelcomedWithoutLogin();
// The server's welcome: the log-in is over, and the network's channels are joined.
void FinishLogin();
// The connection has ended: a log-in under way stops where it is.
void EndLogin();
// The server connection has ended (closed by either side, or replaced): a strict-transport
// policy it announced runs for its duration from now, and its channels' members are forgotten.
void NoteConnectionEnded();

class Message;

// Server line handlers.
void OnCap(const Message& cap);
void OnAuthenticate(const Message& authenticate);
// 900: the account is recorded; during an exchange nothing is shown (true), otherwise the
// line shows as any other (false). Only a 903 after a complete exchange says "Logged in as".
bool TakeLoggedIn(const Message& reply);
void OnSaslSuccess(const Message& reply);  // 903
void OnSaslFailure(const Message& reply);  // 902, 904, 905, 906
void OnSaslMechanisms(const Message& reply);  // 908
void OnSaslQuiet(const Message& reply);    // 901, 907: nothing to show
// 421 or 451 for CAP from a server that has no capability negotiation (before registration):
// not shown, and the log-in is over; every other 421 or 451 shows as usual (false).
bool TakeUnknownCap(const Message& reply);

// The log-in state as a fresh process has it (the timers are the platform's to reset).
void ResetLoginState();

}  // namespace irc
