// The log-in: CAP LS 302 first on every connection, then PASS, NICK and USER (held for the LS
// when a password would go in plain text); the capability reply read whole, the capabilities
// the client uses requested (sasl when a mechanism is set and the server offers sasl), the
// SASL exchange, and CAP END once every request has its answer, in every case the time-out
// included; with sasl_required, a log-in that cannot happen ends the connection instead.
// Nothing of a secret is ever shown.
#include "irc/login.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "irc/capabilities.hpp"
#include "irc/history.hpp"
#include "irc/irc.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/own_lines.hpp"
#include "irc/state_lines.hpp"
#include "irc/tagged_lines.hpp"
#include "platform/ascii.hpp"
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

// The password of the mechanism set, or the server password, is to be sent.
bool PasswordToSend() {
  const auto& n = Login.network;
  const bool mechanismPassword = n.sasl == SaslMechanism::Plain || n.sasl == SaslMechanism::ScramSha256;
  return !n.serverPassword.empty() || (mechanismPassword && !n.password.empty());
}

// A password is about to go out on a plain connection: the user is told once.
void NotePlainPassword() {
  if (Connection.ServerSecure || Login.plainPasswordNoted) return;
  Login.plainPasswordNoted = true;
  AppendLine("- ^C3NOTE^C0:^C3 The password for "_cc + Login.host + " goes over a plain connection.");
}

void CancelHoldTimer() {
  platform::CancelTimer(Login.holdTimer);
  Login.holdTimer = platform::kNoTimer;
}

// PASS (with a server password), NICK and USER, once, when they are no longer held.
void SendRegistration() {
  CancelHoldTimer();
  Login.registrationHeld = false;
  if (!Login.network.serverPassword.empty()) {
    NotePlainPassword();
    SendWireLine("PASS :" + Login.network.serverPassword);
  }
  const auto& config = settings::Config;
  SendLine("NICK :" + config.Nickname);
  SendLine("USER " + config.Nickname + " 0 0 :" + config.UserLine);
}

void ReleaseRegistration() {
  if (Login.registrationHeld) SendRegistration();
}

// The LS has not ended within 5 seconds: registration goes on while the LS is still awaited.
void HoldTimedOut() {
  Login.holdTimer = platform::kNoTimer;
  if (Login.registrationHeld && ServerEstablished()) SendRegistration();
}

// With sasl_required, a log-in that cannot happen ends the connection before it registers
// (true); the end is not made again, as the log-in would fail again.
bool EndWithoutRequiredLogin() {
  if (!Login.network.saslRequired) return false;
  AppendLine("- ^C4ERROR!^C3 Not registering on "_cc + Login.host + " without logging in (sasl_required).");
  NoteLoginRefused();
  EndConnection(EndReason::LoginRequired);
  return true;
}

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
  if (EndWithoutRequiredLogin()) return;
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
  ReleaseRegistration();
  if (Login.phase == Phase::Authenticating) Abort(reason);
  else if (SaslWanted() && !Login.saslSettled) FailAndEnd(reason);
  else if (SaslWanted() || !EndWithoutRequiredLogin()) EndNegotiation();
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
  const uint16_t plainPort = Connection.ServerPort;
  EndConnection(EndReason::TlsUpgrade);
  Login.stsUpgradePort = static_cast<uint16_t>(*port);
  Login.stsMovedFrom = plainPort;
  AppendLine("- ^C3The server requires TLS; reconnecting to^C0 "_cc + Login.host + " +" + std::to_string(*port));
  // The new connection is made from the main loop, once the line being handled is done with.
  platform::SetTimer(platform::Current().MonotonicMs(), StsReconnect, platform::TimerPlace::MainLoopOnly);
  return true;
}

// Why the mechanism set cannot be used with the sasl the server offers: a list of mechanisms
// in its value that does not name it; empty when it can be tried.
std::string MechanismNotOffered() {
  const sasl::CapToken* cap = Offered(kSaslCap);
  const std::string_view mechanism = MechanismName(Login.network.sasl);
  if (cap != nullptr && !cap->value.empty() && !Lists(cap->value, mechanism)) {
    return "the server does not offer " + std::string(mechanism) + " (only " + cap->value + ")";
  }
  return {};
}

// Whether the log-in can be tried at all on this LS: sasl is asked for whenever the server
// offers it, whatever mechanisms it lists (true); otherwise the user is told why not.
bool SaslToAskFor() {
  if (!SaslWanted()) return false;
  if (const settings::NetworksProblem* line = Login.network.SkippedLoginLine()) {
    AppendLine("- ^C4ERROR!^C3 SASL login not tried: NETWORKS.INI line "_cc + std::to_string(line->line) + " was skipped.");
    return false;
  }
  if (Offered(kSaslCap) == nullptr) {
    ShowFailure("the server offers no SASL");
    return false;
  }
  return true;
}

// The whole LS reply is in: the capabilities the client uses are asked for, sasl among them
// when the server offers it; with nothing to ask, the negotiation ends here.
void OnCapabilitiesOffered() {
  if (FollowStsPolicy()) return;
  const bool withSasl = SaslToAskFor();
  if (!withSasl && EndWithoutRequiredLogin()) return;
  ReleaseRegistration();
  Login.saslSettled = !withSasl;
  if (RequestCaps(WantedCaps(Login.offered, withSasl), RequestRoom()) == 0) return EndNegotiation();
  AwaitAnswer();
}

// An LS past 64 KiB is given up: nothing is asked for, and registration goes on without it.
void GiveUpLongLs() {
  Login.offered.clear();
  const std::string_view reason = "the server's list of capabilities is longer than 64 KiB";
  if (SaslWanted() || Login.network.saslRequired) {
    ShowFailure(reason);
    if (EndWithoutRequiredLogin()) return;
  } else {
    AppendLine("- ^C4ERROR!^C3 Capability negotiation failed: "_cc + std::string(reason));
  }
  ReleaseRegistration();
  EndNegotiation();
}

void StartAuthentication() {
  Login.phase = Phase::Authenticating;
  Login.challengesAnswered = 0;
  Login.exchangeComplete = false;
  Login.serverPayload.clear();
  SendLine("AUTHENTICATE " + std::string(MechanismName(Login.network.sasl)));
  AwaitAnswer();
}

// An answer to a REQ while registering: sasl granted begins the exchange, unless the server's
// list of mechanisms does not name the one set (the log-in then ends as not offered); the
// last answer, with no exchange under way, ends the negotiation.
void AnswerArrived(const CapAnswer& answer) {
  if (!answer.asked || Login.phase == Phase::Idle) return;
  auto settleFailed = [](std::string_view reason) {
    ShowFailure(reason);
    Login.saslSettled = true;
    return EndWithoutRequiredLogin();
  };
  if (answer.saslGranted && SaslWanted() && Login.phase == Phase::Negotiating && !Login.saslSettled) {
    const std::string notOffered = MechanismNotOffered();
    if (notOffered.empty()) return StartAuthentication();
    if (settleFailed(notOffered)) return;
  }
  if (answer.saslRefused && SaslWanted() && !Login.saslSettled) {
    if (settleFailed("the server refused the sasl capability")) return;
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
      NotePlainPassword();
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
std::string MendFirstLine(const std::string& host, const settings::NetworksProblem& line) {
  return "- ^C4ERROR!^C3 Not connecting to "_cc + host + ": NETWORKS.INI line " + std::to_string(line.line) + " (" +
         line.reason + ") must be mended first.";
}

std::string Refusal(const std::string& host, bool secure) {
  const settings::NetworkSettings& n = Login.network;
  if (const settings::NetworksProblem* line = n.UnreadableCertificateLine()) return MendFirstLine(host, *line);
  if (!secure && (!n.fingerprint.empty() || !n.certificate.empty())) {
    const uint16_t stsPort = settings::StsPortFor(host);
    const std::string port = std::to_string(stsPort != 0 ? stsPort : kUsualTlsPort);
    return "- ^C4ERROR!^C3 "_cc + host + " has a pinned certificate or a client certificate; connect with TLS:^C0 /SERVER "_cc +
           host + " +" + port + "^C."_cc;
  }
  std::string failure;
  // The line for a file the log-in cannot use: one that is no regular file is left alone.
  auto unusable = [&](const std::string& file, sasl::KeyFileProblem problem) -> std::string {
    if (problem == sasl::KeyFileProblem::kNotRegular) return screen::NotRegularFileLine(file);
    return "- ^C4ERROR!^C3 Unable to log in to "_cc + host + ": " + failure;
  };
  if (secure && !n.certificate.empty()) {
    const sasl::KeyFileProblem problem = sasl::ClientCertificateProblem(n.certificate, failure);
    // A certificate file the handshake cannot take is its failure, as the driver says it;
    // a key that would need a passphrase is the log-in's.
    if (problem == sasl::KeyFileProblem::kUnusable) {
      return "- ^C4ERROR!^C3 Secure connection to^C4 "_cc + host + "^C3 failed: "_cc + failure;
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

net::Credentials PrepareLogin(const std::string& host, uint16_t askedPort, uint16_t port, bool secure,
                              std::string& refusal) {
  // A connection the policy moved on: the port it was moved from is the one the user asked for.
  if (const uint16_t movedFrom = std::exchange(Login.stsMovedFrom, 0); movedFrom != 0) askedPort = movedFrom;
  CancelAnswerTimer();
  CancelHoldTimer();
  ResetLoginState();
  Login.host = host;
  settings::LoadNetworks();
  Login.network = settings::NetworkFor(host, port);
  refusal = Refusal(host, secure);
  // A strict-transport policy may have moved the connection from the port the user asked for
  // to its TLS port. What that port's section says of the proxy still holds, so that the move
  // never goes around the proxy or past a proxy line that must be mended first.
  if (askedPort != port && refusal.empty()) {
    const settings::NetworkSettings asked = settings::NetworkFor(host, askedPort);
    if (const settings::NetworksProblem* line = asked.UnreadableCertificateLine()) refusal = MendFirstLine(host, *line);
    if (Login.network.proxyHost.empty() && !asked.proxyHost.empty()) {
      Login.network.proxyHost = asked.proxyHost;
      Login.network.proxyPort = asked.proxyPort;
      Login.network.proxyUser = asked.proxyUser;
      Login.network.proxyPassword = asked.proxyPassword;
      Login.network.saslRequired = Login.network.saslRequired || asked.saslRequired;
    }
  }
  return {Login.network.certificate, Login.network.fingerprint};
}

net::Proxy NetworkProxy() {
  const settings::NetworkSettings& n = Login.network;
  return {n.proxyHost, n.proxyPort, n.proxyUser, n.proxyPassword};
}

void StartLogin() {
  Login.phase = Phase::Negotiating;
  SendLine("CAP LS 302");
  AwaitAnswer();
  if (Connection.ServerSecure || !PasswordToSend()) return SendRegistration();
  Login.registrationHeld = true;
  Login.holdTimer = platform::SetTimer(platform::Current().MonotonicMs() + kRegistrationHoldMs, HoldTimedOut,
                                       platform::TimerPlace::AnyLoop);
}

void EndLogin() {
  CancelAnswerTimer();
  CancelHoldTimer();
  Login.registrationHeld = false;
  Login.phase = Phase::Idle;
  Login.serverPayload.clear();
}

// A server that ignores CAP registers the client without a word about it.
bool WelcomedWithoutLogin() {
  if (Login.phase != Phase::Negotiating || Login.loggedInShown) return false;
  if (SaslWanted()) ShowFailure("the server has no capability negotiation");
  return EndWithoutRequiredLogin();
}

void FinishLogin() {
  CancelAnswerTimer();
  // A welcome before NICK and USER were sent has made them needless.
  CancelHoldTimer();
  Login.registrationHeld = false;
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
    const std::string& list = cap.TrailingText();
    Login.offeredBytes += list.size();
    if (Login.offeredBytes > kMaxOfferedCapBytes) return GiveUpLongLs();
    for (auto& offered : sasl::ParseCapList(list)) Login.offered.push_back(std::move(offered));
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
        Login.loggedInAccount.empty() ? Login.network.account : Login.loggedInAccount;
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
    if (EndWithoutRequiredLogin()) return true;
    ReleaseRegistration();
  }
  return true;
}

void ResetLoginState() {
  Login = LoginState{};
  ForgetCaps();
}

}  // namespace irc
