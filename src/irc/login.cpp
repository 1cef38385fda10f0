// The log-in: CAP LS 302 first on every connection, then PASS, NICK and USER; the capability
// reply read whole, the capabilities the client uses requested (sasl when a mechanism is set
// and offered), the SASL exchange, and CAP END once every request has its answer, in every
// case the time-out included. Nothing of a secret is ever shown.
#include "irc/login.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <unistd.h>

#include "irc/capabilities.hpp"
#include "irc/history.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/own_lines.hpp"
#include "irc/state_lines.hpp"
#include "irc/tagged_lines.hpp"
#include "platform/ascii.hpp"
#include "platform/cp437.hpp"
#include "platform/files.hpp"
#include "screen/screen.hpp"

namespace irc {

LoginState Login;

namespace {

using screen::operator""_cc;
using screen::AppendLine;
using settings::SaslMechanism;
using Phase = LoginState::Phase;

static_assert(settings::kFingerprintBytes == platform::tcpdrv::kFingerprintBytes);

constexpr std::string_view kSaslCap = "sasl";
constexpr std::string_view kStsCap = "sts";
constexpr int64_t kHighestPort = 65535;
// The port a TLS connection is suggested on when no policy names one.
constexpr uint16_t kUsualTlsPort = 6697;
// An sts port or duration has at most this many digits (a duration of thousands of years).
constexpr std::size_t kMaxStsDigits = 12;

int64_t SecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The number of key `key` in an sts value ("port=6697,duration=300"); nothing when missing.
std::optional<int64_t> StsNumber(std::string_view value, std::string_view key) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view field = value.substr(0, comma);
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == '=') {
      const std::string_view digits = field.substr(key.size() + 1);
      if (digits.empty() || digits.size() > kMaxStsDigits || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      return std::stoll(std::string(digits));
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

void RememberPolicy(int64_t duration) {
  std::string reason;
  const int64_t expiry = duration > 0 ? SecondsSince1970() + duration : 0;
  if (!settings::RememberSts(Login.host, Connection.ServerPort, expiry, &reason)) {
    AppendLine("- ^C4ERROR!^C3 Unable to save^C4 STS.INI^C3: "_cc + reason);
  }
}

void StsReconnect() {
  const uint16_t port = std::exchange(Login.stsUpgradePort, 0);
  if (port != 0) ConnectServer(Login.host, port, true);
}

std::string_view MechanismName(SaslMechanism mechanism) {
  switch (mechanism) {
    case SaslMechanism::Plain: return "PLAIN";
    case SaslMechanism::External: return "EXTERNAL";
    case SaslMechanism::ScramSha256: return "SCRAM-SHA-256";
    case SaslMechanism::EcdsaNist256pChallenge: return "ECDSA-NIST256P-CHALLENGE";
    case SaslMechanism::None: break;
  }
  return "";
}

bool SaslWanted() { return Login.network.sasl != SaslMechanism::None; }

void CancelAnswerTimer() {
  platform::CancelTimer(Login.answerTimer);
  Login.answerTimer = platform::kNoTimer;
}

void AnswerTimedOut();

// Starts the wait for the server's next answer anew.
void AwaitAnswer() {
  CancelAnswerTimer();
  Login.answerTimer = platform::SetTimer(platform::Current().MonotonicMs() + kLoginAnswerWaitMs, AnswerTimedOut,
                                         platform::TimerPlace::AnyLoop);
}

// The room for a REQ's list: the server's ACK repeats it after its name and the longer of
// the target it has used and the user's nickname.
std::size_t RequestRoom() {
  const std::string& nickname = settings::Config.Nickname;
  return CapListRoom(Login.capServer, Login.capTarget.size() > nickname.size() ? Login.capTarget : nickname);
}

// The SASL exchange is over, or was never begun: once every REQ has its answer, CAP END lets
// the server go on with the registration.
void EndNegotiation() {
  CancelAnswerTimer();
  Login.serverPayload.clear();
  Login.saslSettled = true;
  if (CapRequestsPending()) {
    Login.phase = Phase::Negotiating;
    return AwaitAnswer();
  }
  Login.phase = Phase::Idle;
  SendLine("CAP END");
}

// The one line of a failed attempt; the server's text is shown as it came, a list of
// mechanisms from 908 behind it.
void ShowFailure(std::string_view reason) {
  std::string line = "- ^C4ERROR!^C3 SASL login failed: "_cc + std::string(reason);
  if (!Login.mechanismsListed.empty()) line += " (the server offers " + Login.mechanismsListed + ")";
  AppendLine(line);
}

void FailAndEnd(std::string_view reason) {
  ShowFailure(reason);
  EndNegotiation();
}

// The client gives up an exchange under way: AUTHENTICATE * first.
void Abort(std::string_view reason) {
  SendLine("AUTHENTICATE *");
  FailAndEnd(reason);
}

void AnswerTimedOut() {
  Login.answerTimer = platform::kNoTimer;
  if (Login.phase == Phase::Idle) return;
  if (net::TcpStatus(Connection.ServerHandle).state != net::ConnState::Established) {
    Login.phase = Phase::Idle;
    return;
  }
  const std::string reason = "no answer from the server within 15 seconds";
  ForgetPendingCapRequests();
  if (Login.phase == Phase::Authenticating) Abort(reason);
  else if (SaslWanted() && !Login.saslSettled) FailAndEnd(reason);
  else EndNegotiation();
}

void SendPayload(std::string_view payload) {
  for (const std::string& line : sasl::AuthenticateLines(payload)) SendLine(line);
  AwaitAnswer();
}

const sasl::CapToken* Offered(std::string_view name) {
  for (const auto& cap : Login.offered) {
    if (platform::EqualsIgnoringCaseAZ(cap.name, name)) return &cap;
  }
  return nullptr;
}

// True when a comma-separated list of mechanisms names `mechanism`.
bool Lists(std::string_view list, std::string_view mechanism) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (platform::EqualsIgnoringCaseAZ(list.substr(0, comma), mechanism)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The sts capability of the LS: on a plain connection with a port, the connection is dropped
// before it registers and made again over TLS (true); over TLS its duration is remembered.
bool FollowStsPolicy() {
  const sasl::CapToken* sts = Offered(kStsCap);
  if (sts == nullptr) return false;
  if (Connection.ServerSecure) {
    if (const std::optional<int64_t> duration = StsNumber(sts->value, "duration")) {
      Login.stsDuration = *duration;
      RememberPolicy(*duration);
    }
    return false;
  }
  const std::optional<int64_t> port = StsNumber(sts->value, "port");
  if (!port || *port < 1 || *port > kHighestPort) return false;
  EndConnection(EndReason::TlsUpgrade);
  Login.stsUpgradePort = static_cast<uint16_t>(*port);
  AppendLine("- ^C3The server requires TLS; reconnecting to^C0 "_cc + Login.host + " +" + std::to_string(*port));
  // The new connection is made from the main loop, once the line being handled is done with.
  platform::SetTimer(platform::Current().MonotonicMs(), StsReconnect, platform::TimerPlace::MainLoopOnly);
  return true;
}

// Why sasl cannot be asked for with the mechanism set; empty when it can.
std::string SaslUnusable() {
  const sasl::CapToken* cap = Offered(kSaslCap);
  const std::string_view mechanism = MechanismName(Login.network.sasl);
  if (cap == nullptr) return "the server offers no SASL";
  if (!cap->value.empty() && !Lists(cap->value, mechanism)) {
    return "the server does not offer " + std::string(mechanism) + " (only " + cap->value + ")";
  }
  return {};
}

// The whole LS reply is in: the capabilities the client uses are asked for, sasl among them
// when the mechanism can be used; with nothing to ask, the negotiation ends here.
void OnCapabilitiesOffered() {
  if (FollowStsPolicy()) return;
  bool withSasl = false;
  if (SaslWanted()) {
    if (const settings::NetworksProblem* line = Login.network.SkippedLoginLine()) {
      AppendLine("- ^C4ERROR!^C3 SASL login not tried: NETWORKS.INI line "_cc + std::to_string(line->line) + " was skipped.");
    } else if (const std::string unusable = SaslUnusable(); unusable.empty()) {
      withSasl = true;
    } else {
      ShowFailure(unusable);
    }
  }
  Login.saslSettled = !withSasl;
  if (RequestCaps(WantedCaps(Login.offered, withSasl), RequestRoom()) == 0) return EndNegotiation();
  AwaitAnswer();
}

void StartAuthentication() {
  Login.phase = Phase::Authenticating;
  Login.challengesAnswered = 0;
  Login.exchangeComplete = false;
  Login.serverPayload.clear();
  SendLine("AUTHENTICATE " + std::string(MechanismName(Login.network.sasl)));
  AwaitAnswer();
}

// An answer to a REQ while registering: sasl granted begins the exchange; the last answer,
// with no exchange under way, ends the negotiation.
void AnswerArrived(const CapAnswer& answer) {
  if (!answer.asked || Login.phase == Phase::Idle) return;
  if (answer.saslGranted && SaslWanted() && Login.phase == Phase::Negotiating && !Login.saslSettled) {
    return StartAuthentication();
  }
  if (answer.saslRefused && SaslWanted() && !Login.saslSettled) {
    ShowFailure("the server refused the sasl capability");
    Login.saslSettled = true;
  }
  if (Login.phase == Phase::Negotiating && !CapRequestsPending() && Login.saslSettled) EndNegotiation();
  else if (Login.phase == Phase::Negotiating) AwaitAnswer();
}

// The first answer, to the server's empty go-ahead: what the mechanism sends to begin with.
void AnswerFirst() {
  const auto& n = Login.network;
  switch (n.sasl) {
    case SaslMechanism::Plain:
      Login.exchangeComplete = true;
      return SendPayload(sasl::PlainPayload(n.account, n.password));
    case SaslMechanism::External:
      Login.exchangeComplete = true;
      return SendPayload("");
    case SaslMechanism::ScramSha256: {
      const std::string nonce = sasl::RandomNonce();
      if (nonce.empty()) return Abort("no random nonce could be had");
      return SendPayload(Login.scram.ClientFirst(n.account, nonce));
    }
    case SaslMechanism::EcdsaNist256pChallenge:
      return SendPayload(n.account);
    case SaslMechanism::None:
      break;
  }
  Abort("no mechanism");
}

// A later challenge; every mechanism answers a fixed number of them, and none twice.
void AnswerLater(int step, std::string_view challenge) {
  const auto& n = Login.network;
  std::string failure = "the server asked for more than the mechanism sends";
  if (n.sasl == SaslMechanism::ScramSha256 && step == 1) {
    if (auto final = Login.scram.ClientFinal(challenge, n.password, failure)) return SendPayload(*final);
  } else if (n.sasl == SaslMechanism::ScramSha256 && step == 2) {
    if (Login.scram.ServerFinalValid(challenge, failure)) {
      Login.exchangeComplete = true;
      return SendPayload("");
    }
  } else if (n.sasl == SaslMechanism::EcdsaNist256pChallenge && step == 1) {
    if (auto signature = sasl::EcdsaSignature(n.ecdsaKey, challenge, failure)) {
      Login.exchangeComplete = true;
      return SendPayload(*signature);
    }
  }
  Abort(failure);
}

void Answer(std::string_view challenge) {
  const int step = Login.challengesAnswered++;
  if (step == 0) AnswerFirst();
  else AnswerLater(step, challenge);
}

}  // namespace

void ApplyStsPolicy(const std::string& host, uint16_t& port, bool& secure) {
  if (secure) return;  // a TLS port the user chose stays theirs
  if (const std::optional<settings::StsPolicy> policy = settings::StsPolicyFor(host, SecondsSince1970())) {
    port = policy->port;
    secure = true;
  }
}

void NoteConnectionEnded() {
  ForgetServerNames();
  ForgetCaps();
  ForgetShownAway();
  ForgetTaggedLines();
  ForgetOwnMessages();
  HistoryConnectionEnded();
  if (Login.stsDuration > 0) RememberPolicy(Login.stsDuration);
  Login.stsDuration = -1;
}

namespace {

// The line that keeps a connection from being made, or empty: the network's pin or client
// certificate lines first, then the files the handshake and the log-in read.
std::string Refusal(const std::string& host, bool secure) {
  const settings::NetworkSettings& n = Login.network;
  if (const settings::NetworksProblem* line = n.UnreadableCertificateLine()) {
    return "- ^C4ERROR!^C3 Not connecting to "_cc + host + ": NETWORKS.INI line " + std::to_string(line->line) + " (" +
           platform::Cp437FromUtf8(line->reason) + ") must be mended first.";
  }
  if (!secure && (!n.fingerprint.empty() || !n.certificate.empty())) {
    const uint16_t stsPort = settings::StsPortFor(host);
    const std::string port = std::to_string(stsPort != 0 ? stsPort : kUsualTlsPort);
    return "- ^C4ERROR!^C3 "_cc + host + " has a pinned certificate or a client certificate; connect with TLS:^C0 /SERVER "_cc +
           host + " +" + port + "^C."_cc;
  }
  std::string failure;
  // The line for a file the log-in cannot use: one that is no regular file is left alone.
  auto unusable = [&](const std::string& file, sasl::KeyFileProblem problem) -> std::string {
    if (problem == sasl::KeyFileProblem::kNotRegular) return screen::NotRegularFileLine(platform::Cp437FromUtf8(file));
    return "- ^C4ERROR!^C3 Unable to log in to "_cc + host + ": " + platform::Cp437FromUtf8(failure);
  };
  if (secure && !n.certificate.empty()) {
    const sasl::KeyFileProblem problem = sasl::ClientCertificateProblem(n.certificate, failure);
    // A certificate file the handshake cannot take is its failure, as the driver says it;
    // a key that would need a passphrase is the log-in's.
    if (problem == sasl::KeyFileProblem::kUnusable) {
      return "- ^C4ERROR!^C3 Secure connection to^C4 "_cc + host + "^C3 failed: "_cc + platform::Cp437FromUtf8(failure);
    }
    if (problem != sasl::KeyFileProblem::kNone) return unusable(n.certificate, problem);
  }
  if (n.sasl == SaslMechanism::EcdsaNist256pChallenge) {
    const sasl::KeyFileProblem problem = sasl::EcdsaKeyProblem(n.ecdsaKey, failure);
    if (problem != sasl::KeyFileProblem::kNone) return unusable(n.ecdsaKey, problem);
  }
  return {};
}

}  // namespace

net::Credentials PrepareLogin(const std::string& host, uint16_t port, bool secure, std::string& refusal) {
  CancelAnswerTimer();
  ResetLoginState();
  Login.host = host;
  settings::LoadNetworks();
  Login.network = settings::NetworkFor(host, port);
  refusal = Refusal(host, secure);
  return {Login.network.certificate, Login.network.fingerprint};
}

void StartLogin() {
  Login.phase = Phase::Negotiating;
  SendLine("CAP LS 302");
  if (!Login.network.serverPassword.empty()) SendWireLine("PASS :" + Login.network.serverPassword);
  AwaitAnswer();
}

void EndLogin() {
  CancelAnswerTimer();
  Login.phase = Phase::Idle;
  Login.serverPayload.clear();
}

void FinishLogin() {
  CancelAnswerTimer();
  // A server that ignores CAP registers the client without a word about it.
  if (Login.phase == Phase::Negotiating && SaslWanted()) ShowFailure("the server has no capability negotiation");
  Login.phase = Phase::Idle;
  if (!Login.network.join.empty()) SendWireLine("JOIN " + Login.network.join);
}

// CAP <target> <subcommand> [*] :<list>; a "*" before the list says that more lines follow.
// LS belongs to the log-in; ACK, NAK, NEW and DEL come at any time.
void OnCap(const Message& cap) {
  const std::string subcommand = platform::UpperCaseAZ(cap.Parameter(4));
  const bool more = cap.TrailingColon() != std::string::npos && cap.Word(5) == "*";
  Login.capServer = cap.Source();
  Login.capTarget = cap.Parameter(3);
  if (subcommand == "LS") {
    if (Login.phase != Phase::Negotiating) return;
    for (auto& offered : sasl::ParseCapList(cap.TrailingText())) {
      if (Login.offered.size() < kMaxOfferedCaps) Login.offered.push_back(std::move(offered));
    }
    if (more) return AwaitAnswer();
    OnCapabilitiesOffered();
  } else if (subcommand == "ACK") {
    AnswerArrived(TakeCapAck(cap.TrailingText()));
  } else if (subcommand == "NAK") {
    AnswerArrived(TakeCapNak(cap.TrailingText(), RequestRoom()));
  } else if (subcommand == "NEW") {
    if (Connection.Registered()) TakeCapNew(cap.TrailingText(), RequestRoom());
  } else if (subcommand == "DEL") {
    TakeCapDel(cap.TrailingText());
  }
}

// AUTHENTICATE <piece>: a piece of 400 bytes says more follow; "+" stands for nothing.
void OnAuthenticate(const Message& authenticate) {
  if (Login.phase != Phase::Authenticating) return;
  const std::string piece = authenticate.Parameter(3);
  if (piece != "+") Login.serverPayload += piece;
  if (Login.serverPayload.size() > kMaxServerPayloadBytes) return Abort("the server's message is too long");
  if (piece.size() == sasl::kPieceBytes) return AwaitAnswer();
  const std::optional<std::string> challenge = sasl::Base64Decode(Login.serverPayload);
  Login.serverPayload.clear();
  if (!challenge) return Abort("the server's message is no base64");
  Answer(*challenge);
}

// 900 <nick> <mask> <account> :You are now logged in as <account>. A server may set the
// account by other means too, so the line proves nothing of the log-in.
bool TakeLoggedIn(const Message& reply) {
  Login.loggedInAccount = reply.Parameter(5);
  return Login.phase == Phase::Authenticating;
}

// 903 counts only once the client has sent all the mechanism requires; one that comes before
// that ends the log-in as failed.
void OnSaslSuccess(const Message&) {
  if (Login.phase == Phase::Idle || !SaslWanted()) return;
  if (Login.phase != Phase::Authenticating || !Login.exchangeComplete) {
    const std::string_view early = "the server ended the log-in before it was complete.";
    if (Login.phase == Phase::Authenticating) return Abort(early);
    return FailAndEnd(early);
  }
  if (!Login.loggedInShown) {
    Login.loggedInShown = true;
    const std::string account =
        Login.loggedInAccount.empty() ? platform::Cp437FromUtf8(Login.network.account) : Login.loggedInAccount;
    AppendLine("- ^C3Logged in as^C11 "_cc + account + "^C3."_cc);
  }
  EndNegotiation();
}

void OnSaslFailure(const Message& reply) {
  if (Login.phase != Phase::Authenticating) return;
  FailAndEnd(reply.TrailingText());
}

// 908 <nick> <mechanisms> :are available SASL mechanisms
void OnSaslMechanisms(const Message& reply) { Login.mechanismsListed = reply.Parameter(4); }

void OnSaslQuiet(const Message&) {}

bool TakeUnknownCap(const Message& reply) {
  if (!platform::EqualsIgnoringCaseAZ(reply.Parameter(4), "CAP")) return false;
  if (Login.phase == Phase::Negotiating) {
    CancelAnswerTimer();
    Login.phase = Phase::Idle;
    if (SaslWanted()) ShowFailure("the server has no capability negotiation");
  }
  return true;
}

void ResetLoginState() {
  Login = LoginState{};
  ForgetCaps();
}

}  // namespace irc
