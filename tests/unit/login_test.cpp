// The log-in: the readers of capability lists, base64 and SCRAM, NETWORKS.INI, and the
// exchange of CAP, PASS, AUTHENTICATE and the 90x numerics with a scripted server.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "irc/capabilities.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/sasl.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
namespace sasl = irc::sasl;

// ---- Readers ---------------------------------------------------------------------------

TEST(CapListTest, TokensWithAndWithoutValues) {
  // Runs of blanks separate tokens and leave no empty ones. A token is split at its first "=", so
  // the sts value keeps its own: "port=6697,duration=300". A leading "-" sets the removed flag and
  // is not part of the name.
  const auto tokens = sasl::ParseCapList("multi-prefix  sasl=PLAIN,EXTERNAL sts=port=6697,duration=300 -away-notify ");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].name, "multi-prefix");
  EXPECT_EQ(tokens[0].value, "");
  EXPECT_EQ(tokens[1].name, "sasl");
  EXPECT_EQ(tokens[1].value, "PLAIN,EXTERNAL");
  EXPECT_EQ(tokens[2].name, "sts");
  EXPECT_EQ(tokens[2].value, "port=6697,duration=300");
  EXPECT_EQ(tokens[3].name, "away-notify");
  EXPECT_TRUE(tokens[3].removed);
  EXPECT_TRUE(sasl::ParseCapList("").empty());
  // "=" and "-" have no name left once the sign is taken away, so neither makes a token.
  EXPECT_TRUE(sasl::ParseCapList("   = -").empty());
}

TEST(Base64Test, RoundTripsAndRefusesWhatIsNoBase64) {
  // One, two and three bytes go through both padding lengths and none. The last string needs its
  // explicit length of 5 because it starts with NUL.
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x80 a", 5)}) {
    EXPECT_EQ(sasl::Base64Decode(sasl::Base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(sasl::Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(sasl::Base64Encode("fooba"), "Zm9vYmE=");
  // In turn: padding left out, a character outside the alphabet, data after padding, padding in
  // front, and a blank inside. Decoding is strict and gives no partial result.
  for (const char* bad : {"Zm9", "Zm9v!mFy", "Zg=a", "=Zg=", "Zm 9v"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sasl::Base64Decode(bad).has_value());
  }
}

// Pieces of 400 base64 bytes; "+" after a last piece of exactly 400 and for nothing at all.
TEST(Base64Test, AuthenticateLinesAreCutInPiecesOf400) {
  struct Case {
    std::size_t payloadBytes;
    std::vector<std::size_t> pieceLengths;  // 1 for "+"
  };
  // Base64 makes 4 characters of each 3 bytes, rounded up: 297 bytes give 396 and fit one piece,
  // 300 give exactly 400 and need the closing "+", 301 give 404 and split into 400 and 4.
  const Case cases[] = {{0, {1}}, {1, {4}}, {297, {396}}, {300, {400, 1}}, {301, {400, 4}}, {600, {400, 400, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payloadBytes);
    const std::string payload(c.payloadBytes, 'x');
    const auto lines = sasl::AuthenticateLines(payload);
    ASSERT_EQ(lines.size(), c.pieceLengths.size());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE(lines[i].starts_with("AUTHENTICATE "));
      // 13 is the length of "AUTHENTICATE " with its blank.
      const std::string piece = lines[i].substr(13);
      EXPECT_EQ(piece.size(), c.pieceLengths[i]);
      if (piece != "+") joined += piece;
    }
    EXPECT_EQ(sasl::Base64Decode(joined), payload);
    if (c.pieceLengths.back() == 1) {
      EXPECT_EQ(lines.back(), "AUTHENTICATE +");
    }
  }
}

TEST(SaslPlainTest, AccountTwiceAndThePasswordSeparatedByNul) {
  // The length must be given, or the string would end at the first NUL: 4 + 1 + 4 + 1 bytes, then
  // 10 for the password, whose two umlauts take two bytes each in UTF-8.
  EXPECT_EQ(sasl::PlainPayload("mara", "pässwörd"), std::string("mara\0mara\0pässwörd", 20));
}

// RFC 7677's example exchange, with its client nonce.
TEST(ScramTest, TheRfcExampleGivesItsProofAndAcceptsItsSignature) {
  // The client carries state from call to call: ClientFirst fixes the account and nonce,
  // ClientFinal uses them with the password, and ServerFinalValid checks against what that step
  // left behind. The calls have to come in this order on one object.
  sasl::ScramClient scram;
  EXPECT_EQ(scram.ClientFirst("user", "rOprNGfwEbeRWgbNEkqO"), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  std::string failure;
  const auto final = scram.ClientFinal(
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "pencil", failure);
  ASSERT_TRUE(final.has_value()) << failure;
  EXPECT_EQ(*final,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(scram.ServerFinalValid("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", failure)) << failure;
  // One changed character at the front of the signature is enough to refuse it.
  EXPECT_FALSE(scram.ServerFinalValid("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", failure));
  EXPECT_FALSE(scram.ServerFinalValid("e=invalid-proof", failure));
  EXPECT_EQ(failure, "the server refused the proof: invalid-proof");
  // The proof is made once.
  EXPECT_FALSE(scram.ClientFinal("r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "pencil", failure));
}

TEST(ScramTest, EscapesTheAccountAndRefusesBadChallenges) {
  sasl::ScramClient scram;
  // A comma separates SCRAM fields and "=" starts an escape, so in the account they become "=2C"
  // and "=3D". Left alone, "b,c" would end the name early.
  EXPECT_EQ(scram.ClientFirst("a=b,c", "N"), "n,,n=a=3Db=2Cc,r=N");
  struct Case {
    const char* serverFirst;
    const char* failure;
  };
  // 4095 and 100001 lie just outside the accepted iteration counts. The twenty-digit count does
  // not fit 64 bits and must be reported as written, not wrapped to some smaller number. "N" alone
  // fails because the server has to add something to the client's nonce, while "4k" is no number
  // and so counts as malformed.
  const Case cases[] = {
      {"r=Nx,s=c2FsdA==,i=4095", "the server's SCRAM iteration count 4095 is out of bounds"},
      {"r=Nx,s=c2FsdA==,i=100001", "the server's SCRAM iteration count 100001 is out of bounds"},
      {"r=Nx,s=c2FsdA==,i=99999999999999999999", "the server's SCRAM iteration count 99999999999999999999 is out of bounds"},
      {"r=Mx,s=c2FsdA==,i=4096", "the server's SCRAM nonce does not continue the client's"},
      {"r=N,s=c2FsdA==,i=4096", "the server's SCRAM nonce does not continue the client's"},
      {"r=Nx,s=c2FsdA=,i=4096", "the server's SCRAM challenge is malformed"},
      {"r=Nx,i=4096", "the server's SCRAM challenge is malformed"},
      {"m=ext,r=Nx,s=c2FsdA==,i=4096", "the server's SCRAM challenge is malformed"},
      {"r=Nx,s=c2FsdA==,i=4k", "the server's SCRAM challenge is malformed"},
      {"", "the server's SCRAM challenge is malformed"},
  };
  // One client judges the whole table, so a refused challenge must leave its nonce and state
  // usable for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverFirst);
    std::string failure;
    EXPECT_FALSE(scram.ClientFinal(c.serverFirst, "pw", failure).has_value());
    EXPECT_EQ(failure, c.failure);
  }
}

// ---- NETWORKS.INI ----------------------------------------------------------------------

TEST(NetworksIniTest, SectionsKeysAndTheLinesThatAreSkipped) {
  const std::string text =
      "; defaults\r\n"
      "[*]\r\n"
      "sasl = plain\r\n"
      "account = mara\r\n"
      "send_interval_ms = 0\r\n"
      "\n"
      "[irc.Example.net]\n"
      "password =  sesame open \n"
      "Join = #one,#two\n"
      "fingerprint = 00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00112233445566778899AABBCCDDEEFF\n"
      "reconnect = no\n"
      "no equals sign\n"
      "colour = blue\n"
      "sasl = magic\n"
      "send_burst = 0\n"
      "join = #one, #two\n"
      "fingerprint = 0011\n"
      "[]\n"
      "[bouncer\n"
      "[bnc.local]\n"
      "server_password = user/net:secret\n"
      "sasl = none\n";
  settings::NetworksState networks;
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks(text, networks, problems);
  const std::vector<std::pair<int, std::string>> expected = {
      {12, "no \"=\""},
      {13, "unknown key colour"},
      {14, "bad value for sasl"},
      {15, "bad value for send_burst"},
      {16, "bad value for join"},
      {17, "bad value for fingerprint"},
      {18, "a section is written [name]"},
      {19, "a section is written [name]"},
  };
  ASSERT_EQ(problems.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(problems[i].line, expected[i].first);
    EXPECT_EQ(problems[i].reason, expected[i].second);
  }

  settings::Networks = networks;
  const settings::NetworkSettings example = settings::NetworkFor("IRC.EXAMPLE.NET");
  EXPECT_EQ(example.sasl, settings::SaslMechanism::Plain);
  EXPECT_EQ(example.account, "mara");
  EXPECT_EQ(example.password, "sesame open");
  EXPECT_EQ(example.join, "#one,#two");
  // The fingerprint is read with or without colons; the section's later line that cannot be
  // read stands over it, and keeps every connection to the host from being made.
  const std::string& pin = networks.Sections[1].values.fingerprint;
  EXPECT_EQ(pin.size(), settings::kFingerprintBytes);
  EXPECT_EQ(static_cast<uint8_t>(pin[10]), 0xAA);
  EXPECT_EQ(example.fingerprint, "");
  ASSERT_NE(example.UnreadableCertificateLine(), nullptr);
  EXPECT_EQ(example.UnreadableCertificateLine()->line, 17);
  EXPECT_EQ(example.UnreadableCertificateLine()->reason, "bad value for fingerprint");
  EXPECT_FALSE(example.reconnect);
  EXPECT_EQ(example.sendBurst, 5);
  EXPECT_EQ(example.sendIntervalMs, 0);

  const settings::NetworkSettings bouncer = settings::NetworkFor("bnc.local");
  EXPECT_EQ(bouncer.sasl, settings::SaslMechanism::None);  // its own key overrides [*]
  EXPECT_EQ(bouncer.account, "mara");
  EXPECT_EQ(bouncer.serverPassword, "user/net:secret");
  EXPECT_TRUE(bouncer.reconnect);

  const settings::NetworkSettings other = settings::NetworkFor("elsewhere");
  EXPECT_EQ(other.sasl, settings::SaslMechanism::Plain);
  EXPECT_EQ(other.password, "");
  settings::Networks = {};
}

TEST(NetworksIniTest, AKeyBeforeAnySectionIsSkipped) {
  settings::NetworksState networks;
  std::vector<settings::NetworksProblem> problems;
  // The last line has no line end and is still read. The stray key makes no section, which is why
  // just one is found.
  settings::ParseNetworks("sasl = plain\n[*]\naccount=a", networks, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 1);
  EXPECT_EQ(problems[0].reason, "no [section] before it");
  ASSERT_EQ(networks.Sections.size(), 1u);
  EXPECT_EQ(networks.Sections[0].values.account, "a");
}

TEST(StsIniTest, LinesOfHostPortAndExpiry) {
  // "bad line" lacks a field, and ports 0 and 70000 are out of range, so these lines are dropped.
  // The last line names the first host in another case and replaces it, spelling, port and expiry
  // together.
  const auto policies = settings::ParseSts("irc.example.net 6697 1900000000\r\nbad line\r\nx 0 5\r\nx 70000 5\r\nIRC.example.net 7000 1900000001\r\n");
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0].host, "IRC.example.net");
  EXPECT_EQ(policies[0].port, 7000);
  EXPECT_EQ(policies[0].expiry, 1900000001);
}

// ---- The exchange ----------------------------------------------------------------------

class LoginTest : public fake::IrcTest {
 protected:
  // A failed ASSERT leaves this helper but not the test that called it, so the test then runs on
  // with whatever was parsed.
  void UseNetworks(const std::string& text) {
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(text, settings::Networks, problems);
    ASSERT_TRUE(problems.empty());
  }
  // Lines shown while connecting are dropped, but the bytes sent are kept. Tests that don't check
  // the greeting call Sent() once to discard it.
  void ConnectToExample() {
    irc::ConnectServer("irc.example.net", 6667, false);
    appended_.clear();
  }
  // What was sent since the last call, one line each, without CR LF.
  std::vector<std::string> Sent() {
    std::vector<std::string> lines;
    std::string all = driver_.SentBytes();
    driver_.sent.clear();
    // Text after the last CR LF is lost, because the driver's buffer has already been cleared.
    for (std::size_t end; (end = all.find("\r\n")) != std::string::npos; all.erase(0, end + 2)) {
      lines.push_back(all.substr(0, end));
    }
    return lines;
  }
  void Server(const std::string& line) { irc::HandleServerLine(line); }
};

using Lines = std::vector<std::string>;

// NICK and USER as the client registers.
const Lines kRegistration = {"NICK :Mara", "USER Mara 0 0 :Mara from the test"};
// The registration lines, then `after`.
Lines AfterRegistration(const Lines& after) {
  Lines lines = kRegistration;
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}
const std::string kPlainPasswordNote = "- ^C3NOTE^C0:^C3 The password for irc.example.net goes over a plain connection."_cc;

// Over TLS, CAP LS 302, PASS, NICK and USER go out at once; on a plain connection PASS, NICK
// and USER wait for the end of the LS, and the user is told the password goes in plain text.
TEST_F(LoginTest, CapLsComesFirstThenPassThenNickAndUser) {
  UseNetworks("[irc.example.net]\nserver_password = zn c/pw:sëcret\n");
  irc::ConnectServer("irc.example.net", 6697, true);
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302", "PASS :zn c/pw:sëcret", "NICK :Mara", "USER Mara 0 0 :Mara from the test"}));
  ConnectToExample();
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302"}));
  Server(":irc.example.net CAP * LS :");
  EXPECT_EQ(Sent(), (Lines{"PASS :zn c/pw:sëcret", "NICK :Mara", "USER Mara 0 0 :Mara from the test", "CAP END"}));
  EXPECT_EQ(appended_, (Lines{kPlainPasswordNote}));
}

// Without a mechanism set, sasl is never asked for: an empty LS ends at once, and an LS of
// others ends once their REQ is acknowledged; an ACK of something not asked for changes
// nothing, and nothing of CAP is shown.
TEST_F(LoginTest, AnEmptyOrSaslLessLsEndsAtOnceAndNothingOfCapIsShown) {
  struct Case {
    const char* ls;
    Lines sentAfterLs;
    const char* ack;  // the answer to the REQ, or nullptr
  };
  const Case cases[] = {
      {":irc.example.net CAP * LS :", {"CAP END"}, nullptr},
      {"CAP * LS :multi-prefix sasl", {"CAP REQ :multi-prefix"}, ":irc.example.net CAP * ACK :multi-prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ls);
    ConnectToExample();
    Sent();
    Server(c.ls);
    Server(":irc.example.net CAP * ACK :whatever");
    EXPECT_EQ(Sent(), c.sentAfterLs);
    if (c.ack != nullptr) {
      Server(c.ack);
      EXPECT_EQ(Sent(), (Lines{"CAP END"}));
    }
    EXPECT_TRUE(appended_.empty());
  }
}

// With a mechanism set, a server without capability negotiation (a 421, or a 001 without a
// word about CAP) gets one failure line; registration goes on.
TEST_F(LoginTest, ASaslLoginWithoutCapabilityNegotiationFailsOnce) {
  UseNetworks("[*]\nsasl = plain\naccount = a\npassword = p\n");
  const std::string failed = "- ^C4ERROR!^C3 SASL login failed: the server has no capability negotiation"_cc;
  const std::string welcome = "001^C0 s 001 Mara :Welcome"_cc;
  struct Case {
    Lines server;
    Lines shown;
    Lines sent;  // with the password set, NICK and USER wait for the answer to CAP
  };
  const Case cases[] = {
      {{":s 421 Mara CAP :Unknown command", ":s 001 Mara :Welcome"}, {failed, welcome}, kRegistration},
      {{":s 001 Mara :Welcome"}, {welcome, failed}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.front());
    ConnectToExample();
    Sent();
    for (const auto& line : c.server) Server(line);
    EXPECT_EQ(appended_, c.shown);
    EXPECT_EQ(Sent(), c.sent);
  }
  // The welcome ends the wait: nothing more is sent after it.
  fake_.monotonicMs += 20000;
  shell::MainLoopPass();
  EXPECT_TRUE(Sent().empty());
}

// An ECDSA key that cannot be read fails the connection before anything is opened, on a TLS
// connection as on a plain one.
TEST_F(LoginTest, AnUnreadableEcdsaKeyFailsTheConnection) {
  UseNetworks("[irc.example.net]\nsasl = ecdsa-nist256p-challenge\naccount = a\necdsa_key = /nonexistent/key.pem\n");
  for (bool secure : {true, false}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    appended_.clear();
    irc::ConnectServer("irc.example.net", secure ? 6697 : 6667, secure);
    EXPECT_EQ(appended_, (Lines{"- Attempting to connect to^C0 irc.example.net "_cc + (secure ? "+6697" : "6667") + "^C..."_cc,
                                "- ^C4ERROR!^C3 Unable to log in to irc.example.net: "
                                "cannot read /nonexistent/key.pem: No such file or directory"_cc,
                                "- Unable to connect."}));
    EXPECT_TRUE(driver_.namesOpened.empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(irc::Connection.ServerAddress, "");
  }
}

TEST_F(LoginTest, A421ForCapIsNotShownAndEndsTheNegotiation) {
  ConnectToExample();
  Sent();
  Server(":irc.example.net 421 Mara CAP :Unknown command");
  Server(":irc.example.net 421 Mara FOO :Unknown command");
  EXPECT_EQ(appended_, (Lines{"421 ^C0FOO Unknown command"_cc}));
  // Longer than the 15 second wait: had the 421 not ended the negotiation, this pass would send
  // CAP END to a server that does not know CAP.
  fake_.monotonicMs += 20000;
  shell::MainLoopPass();
  EXPECT_TRUE(Sent().empty());
}

// A multi-line LS is read whole before anything is asked; then PLAIN logs in, and success
// shows the account of the 900 once.
TEST_F(LoginTest, PlainAfterAMultiLineLs) {
  UseNetworks("[*]\nsasl = plain\naccount = mara\npassword = pässwörd\njoin = #halvane,#ünï\n");
  ConnectToExample();
  Sent();
  Server(":irc.example.net CAP * LS * :multi-prefix away-notify");
  EXPECT_TRUE(Sent().empty());
  Server(":irc.example.net CAP * LS :sasl=PLAIN,EXTERNAL sts=duration=0");
  EXPECT_EQ(Sent(), AfterRegistration({"CAP REQ :multi-prefix away-notify sasl"}));
  Server(":irc.example.net CAP * ACK :multi-prefix away-notify sasl");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE PLAIN"}));
  EXPECT_TRUE(appended_.empty());
  Server("AUTHENTICATE +");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("mara", "pässwörd"))}));
  EXPECT_EQ(appended_, (Lines{kPlainPasswordNote}));
  Server(":irc.example.net 900 Mara Mara!m@h MaraAccount :You are now logged in as MaraAccount");
  EXPECT_EQ(appended_.size(), 1u);
  Server(":irc.example.net 903 Mara :SASL authentication successful");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  Server(":irc.example.net 001 Mara :Welcome Mara");
  EXPECT_EQ(Sent(), (Lines{"JOIN #halvane,#ünï"}));
  EXPECT_EQ(appended_, (Lines{kPlainPasswordNote, "- ^C3Logged in as^C11 MaraAccount^C3."_cc,
                              "001^C0 irc.example.net 001 Mara :Welcome Mara"_cc}));
}

TEST_F(LoginTest, FailuresShowOneLineAndRegistrationGoesOn) {
  struct Case {
    const char* name;
    std::string networks;
    Lines server;     // after the LS
    Lines sent;       // after the LS (with a password set, NICK and USER waited for it)
    Lines shown;      // the failure last
  };
  const std::string plain = "[*]\nsasl = plain\naccount = a\npassword = p\n";
  const Case cases[] = {
      {"904 with a 908 before it", plain,
       {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE +", ":s 908 Mara EXTERNAL :are available SASL mechanisms",
        ":s 904 Mara :SASL authentication failed"},
       AfterRegistration({"CAP REQ :sasl", "AUTHENTICATE PLAIN",
                   "AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("a", "p")), "CAP END"}),
       {kPlainPasswordNote, "- ^C4ERROR!^C3 SASL login failed: SASL authentication failed (the server offers EXTERNAL)"_cc}},
      {"mechanism not offered", "[*]\nsasl = scram-sha-256\n", {"CAP * LS :sasl=PLAIN,EXTERNAL", "CAP * ACK :sasl"},
       {"CAP REQ :sasl", "CAP END"},
       {"- ^C4ERROR!^C3 SASL login failed: the server does not offer SCRAM-SHA-256 (only PLAIN,EXTERNAL)"_cc}},
      {"no sasl at all", plain, {"CAP * LS :multi-prefix", "CAP * ACK :multi-prefix"},
       AfterRegistration({"CAP REQ :multi-prefix", "CAP END"}),
       {"- ^C4ERROR!^C3 SASL login failed: the server offers no SASL"_cc}},
      {"NAK", plain, {"CAP * LS :sasl", "CAP * NAK :sasl"}, AfterRegistration({"CAP REQ :sasl", "CAP END"}),
       {"- ^C4ERROR!^C3 SASL login failed: the server refused the sasl capability"_cc}},
      {"a challenge PLAIN does not answer", plain,
       {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE +", "AUTHENTICATE Zm9v"},
       AfterRegistration({"CAP REQ :sasl", "AUTHENTICATE PLAIN",
                   "AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("a", "p")), "AUTHENTICATE *", "CAP END"}),
       {kPlainPasswordNote, "- ^C4ERROR!^C3 SASL login failed: the server asked for more than the mechanism sends"_cc}},
      {"no base64", "[*]\nsasl = external\n", {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE %%%"},
       {"CAP REQ :sasl", "AUTHENTICATE EXTERNAL", "AUTHENTICATE *", "CAP END"},
       {"- ^C4ERROR!^C3 SASL login failed: the server's message is no base64"_cc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    ConnectToExample();
    Sent();
    for (const auto& line : c.server) Server(line);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(appended_, c.shown);
    // The server's 906 for an abort, and any late 904, show nothing more.
    Server(":s 906 Mara :SASL authentication aborted");
    Server(":s 904 Mara :SASL authentication failed");
    EXPECT_EQ(appended_.size(), c.shown.size());
    EXPECT_TRUE(Sent().empty());
  }
}

// 15 seconds without an answer: AUTHENTICATE * when SASL had begun, the failure line, CAP END;
// without a mechanism set, CAP END alone. An answer starts the wait anew.
TEST_F(LoginTest, FifteenSecondsWithoutAnAnswerEndTheNegotiation) {
  UseNetworks("[*]\nsasl = external\n");
  ConnectToExample();
  Sent();
  // The wait counts from the last answer. At 14000 ms the LS and ACK start it anew, 14999 ms later
  // it is one short, and the next millisecond reaches 15000 and ends it, although 29 seconds have
  // passed since connecting.
  fake_.monotonicMs += 14000;
  shell::MainLoopPass();
  Server("CAP * LS :sasl");
  Server("CAP * ACK :sasl");
  fake_.monotonicMs += 14999;
  shell::MainLoopPass();
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :sasl", "AUTHENTICATE EXTERNAL"}));
  fake_.monotonicMs += 1;
  shell::MainLoopPass();
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login failed: no answer from the server within 15 seconds"_cc}));

  // With no mechanism set no login was asked for, so the timeout shows no failure line.
  settings::Networks = {};
  ConnectToExample();
  Sent();
  fake_.monotonicMs += 15000;
  shell::MainLoopPass();
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  EXPECT_TRUE(appended_.empty());
}

// SCRAM with RFC 7677's salt and count: the expected proof is worked out by a second client
// with the same nonce. A wrong server signature aborts, and no later challenge is answered.
TEST_F(LoginTest, ScramSendsItsProofOnceAndAbortsOnAWrongSignature) {
  UseNetworks("[*]\nsasl = scram-sha-256\naccount = user\npassword = pencil\n");
  ConnectToExample();
  Sent();
  Server("CAP * LS :sasl=SCRAM-SHA-256");
  EXPECT_EQ(Sent(), AfterRegistration({"CAP REQ :sasl"}));
  Server("CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  Lines sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  const auto clientFirst = sasl::Base64Decode(sent[1].substr(13));
  ASSERT_TRUE(clientFirst.has_value());
  ASSERT_TRUE(clientFirst->starts_with("n,,n=user,r="));
  const std::string nonce = clientFirst->substr(12);
  EXPECT_GE(nonce.size(), 24u);
  // The same computation as the client's, on the server's side of the exchange.
  sasl::ScramClient mirror;
  mirror.ClientFirst("user", nonce);
  const std::string serverFirst = "r=" + nonce + "srv,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
  std::string failure;
  const auto expectedFinal = mirror.ClientFinal(serverFirst, "pencil", failure);
  ASSERT_TRUE(expectedFinal.has_value());
  Server("AUTHENTICATE " + sasl::Base64Encode(serverFirst));
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE " + sasl::Base64Encode(*expectedFinal)}));
  Server("AUTHENTICATE " + sasl::Base64Encode("v=AAAA"));
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login failed: the server's SCRAM signature is wrong"_cc}));
  // Nothing more is answered, the proof least of all.
  Server("AUTHENTICATE " + sasl::Base64Encode(serverFirst));
  EXPECT_TRUE(Sent().empty());
}

// A 903 counts only after the exchange the mechanism needs: one before it ends the log-in as
// failed, and no 900 or 903 after that says "Logged in as".
TEST_F(LoginTest, A903BeforeTheExchangeIsCompleteFailsTheLogIn) {
  const std::string early = "- ^C4ERROR!^C3 SASL login failed: the server ended the log-in before it was complete."_cc;
  const std::string scram = "[*]\nsasl = scram-sha-256\naccount = user\npassword = pencil\n";
  const std::string plain = "[*]\nsasl = plain\naccount = a\npassword = p\n";
  struct Case {
    const char* name;
    std::string networks;
    bool goAhead;      // the server's "AUTHENTICATE +" comes
    bool serverFirst;  // and then a SCRAM server-first that continues the client's nonce
    std::size_t sentBefore903;  // NICK and USER among them: they waited for the LS
  };
  const Case cases[] = {
      {"SCRAM, after the client's first message", scram, true, false, 5},
      {"SCRAM, after the client's final message", scram, true, true, 6},
      {"PLAIN, before the credentials", plain, false, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    ConnectToExample();
    Sent();
    Server("CAP * LS :sasl");
    Server("CAP * ACK :sasl");
    std::size_t sent = 0;
    if (c.goAhead) Server("AUTHENTICATE +");
    if (c.serverFirst) {
      const Lines first = Sent();
      sent += first.size();
      const std::string nonce = sasl::Base64Decode(first.back().substr(13))->substr(12);
      Server("AUTHENTICATE " + sasl::Base64Encode("r=" + nonce + "srv,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
    }
    sent += Sent().size();
    EXPECT_EQ(sent, c.sentBefore903);
    Server(":s 900 Mara Mara!m@h user :You are now logged in as user");
    Server(":s 903 Mara :SASL authentication successful");
    EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
    EXPECT_EQ(appended_, (Lines{early}));
    Server(":s 900 Mara Mara!m@h user :You are now logged in as user");
    Server(":s 903 Mara :SASL authentication successful");
    EXPECT_TRUE(Sent().empty());
    for (const std::string& shown : appended_) EXPECT_EQ(shown.find("Logged in as"), std::string::npos) << shown;
  }
}

// After a wrong SCRAM signature, the server's 900 and 903 are no log-in either.
TEST_F(LoginTest, NothingAfterAWrongScramSignatureSaysLoggedIn) {
  UseNetworks("[*]\nsasl = scram-sha-256\naccount = user\npassword = pencil\n");
  ConnectToExample();
  Server("CAP * LS :sasl");
  Server("CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  const Lines sent = Sent();
  const std::string nonce = sasl::Base64Decode(sent.back().substr(13))->substr(12);
  Server("AUTHENTICATE " + sasl::Base64Encode("r=" + nonce + "srv,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
  Server("AUTHENTICATE " + sasl::Base64Encode("v=AAAA"));
  Server(":s 900 Mara Mara!m@h user :You are now logged in as user");
  Server(":s 903 Mara :SASL authentication successful");
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login failed: the server's SCRAM signature is wrong"_cc,
                              "900 ^C0Mara!m@h user You are now logged in as user"_cc}));
}

TEST_F(LoginTest, AServerPayloadOf400BytesWaitsForItsRest) {
  UseNetworks("[*]\nsasl = scram-sha-256\naccount = u\npassword = p\n");
  ConnectToExample();
  Server("CAP * LS :sasl");
  Server("CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  Sent();
  // A piece of exactly 400 says that more follows, so the client must not answer yet. The "+" then
  // ends the payload without adding to it, leaving 400 / 4 * 3 = 300 bytes.
  Server("AUTHENTICATE " + std::string(400, 'A'));
  EXPECT_TRUE(Sent().empty());
  Server("AUTHENTICATE +");
  // 300 zero bytes are no server-first.
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login failed: the server's SCRAM challenge is malformed"_cc}));
}

}  // namespace

namespace {

// Runs a test in a fresh directory of its own, for STS.INI.
class InTempDirectory {
 public:
  InTempDirectory() : old_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-login-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
    std::filesystem::current_path(directory_);
  }
  ~InTempDirectory() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(directory_);
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path directory_;
};

std::string FileText(const char* name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const char* name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// A pin or client certificate line that cannot be read keeps every connection to the host
// from being made; a pin on a plain connection is refused with the TLS command to use.
TEST_F(LoginTest, PinsNeverFailOpen) {
  InTempDirectory here;
  struct Case {
    const char* name;
    std::string networks;
    uint16_t port;
    bool secure;
    std::string refusal;
  };
  const std::string pin = "fingerprint = " + std::string(64, 'a') + "\n";
  const Case cases[] = {
      {"a fingerprint of 31 bytes", "[irc.example.net]\nfingerprint = " + std::string(62, 'a') + "\n", 6697, true,
       "- ^C4ERROR!^C3 Not connecting to irc.example.net: NETWORKS.INI line 2 (bad value for fingerprint) must be mended first."_cc},
      {"a blank inside the fingerprint", "[*]\nfingerprint = aa bb" + std::string(60, 'c') + "\n", 6697, true,
       "- ^C4ERROR!^C3 Not connecting to irc.example.net: NETWORKS.INI line 2 (bad value for fingerprint) must be mended first."_cc},
      {"an empty certificate", "[irc.example.net]\ncertificate =\n", 6697, true,
       "- ^C4ERROR!^C3 Not connecting to irc.example.net: NETWORKS.INI line 2 (bad value for certificate) must be mended first."_cc},
      {"a pin over plain text", "[irc.example.net]\n" + pin, 6667, false,
       "- ^C4ERROR!^C3 irc.example.net has a pinned certificate or a client certificate; connect with TLS:^C0 /SERVER irc.example.net +6697^C."_cc},
      {"a client certificate over plain text", "[irc.example.net]\ncertificate = me.pem\n", 6667, false,
       "- ^C4ERROR!^C3 irc.example.net has a pinned certificate or a client certificate; connect with TLS:^C0 /SERVER irc.example.net +6697^C."_cc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(settings::kNetworksFile, c.networks);
    ::chmod(settings::kNetworksFile, 0600);
    appended_.clear();
    driver_.namesOpened.clear();
    irc::ConnectServer("irc.example.net", c.port, c.secure);
    ASSERT_EQ(appended_.size(), 3u + (c.refusal.find("mended") != std::string::npos ? 1u : 0u));
    EXPECT_EQ(appended_[appended_.size() - 2], c.refusal);
    EXPECT_EQ(appended_.back(), "- Unable to connect.");
    EXPECT_TRUE(driver_.namesOpened.empty());
    EXPECT_TRUE(Sent().empty());
    std::filesystem::remove(settings::kNetworksFile);
    settings::LoadNetworks();
  }
}

// A certificate the driver refused, or one that does not match the pin, is followed by its
// fingerprint and the line that would pin it.
TEST_F(LoginTest, ACertificateFailureShowsTheFingerprintToPin) {
  driver_.stateAfterOpen = net::ConnState::Closed;
  driver_.openByNameError = platform::tcpdrv::DriverError::kTlsFailed;
  driver_.openByNameReason = "self-signed certificate";
  driver_.openByNameFingerprint = std::string("\x01\xab\xff", 3) + std::string(29, '\x10');
  irc::ConnectServer("irc.example.net", 6697, true);
  const std::string colons = "01:AB:FF" + [] {
    std::string rest;
    for (int i = 0; i < 29; ++i) rest += ":10";
    return rest;
  }();
  std::string plainExpected = "01ABFF";
  for (int i = 0; i < 29; ++i) plainExpected += "10";
  EXPECT_EQ(appended_, (Lines{"- Attempting to connect to^C0 irc.example.net +6697^C..."_cc,
                              "- ^C4ERROR!^C3 Secure connection to^C4 irc.example.net^C3 failed: self-signed certificate"_cc,
                              "- The server's certificate has the SHA-256 fingerprint^C0 "_cc + colons +
                                  "^C; if you trust it, put^C0 fingerprint = "_cc + plainExpected +
                                  "^C under^C0 [irc.example.net]^C in NETWORKS.INI."_cc,
                              "- Unable to connect."}));
  // What is shown is what NETWORKS.INI takes back.
  settings::NetworksState networks;
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks("[irc.example.net]\nfingerprint = " + plainExpected + "\n", networks, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(networks.Sections.at(0).values.fingerprint, driver_.openByNameFingerprint);
  // Without a certificate to show, no fingerprint line.
  driver_.openByNameFingerprint.clear();
  appended_.clear();
  irc::ConnectServer("irc.example.net", 6697, true);
  EXPECT_EQ(appended_.size(), 3u);
}

// NETWORKS.INI is read again before each connection when it has changed; [host:port] goes
// over [host], which goes over [*]; a problem line is shown once, when it first appears.
TEST_F(LoginTest, NetworksIniIsReadAgainAtEachConnection) {
  InTempDirectory here;
  WriteFile(settings::kNetworksFile, "[*]\nserver_password = star\n");
  ::chmod(settings::kNetworksFile, 0600);
  ConnectToExample();
  Server(":irc.example.net CAP * LS :");
  EXPECT_EQ(Sent().at(1), "PASS :star");
  WriteFile(settings::kNetworksFile,
            "[*]\nserver_password = star\n[irc.example.net]\nserver_password = host\njoin = #later\n"
            "[irc.example.net:7000]\nserver_password = port\ncolour = blue\n[[::1]:6697]\nserver_password = six\n");
  ::chmod(settings::kNetworksFile, 0600);
  appended_.clear();
  irc::ConnectServer("irc.example.net", 6667, false);
  EXPECT_EQ(appended_.at(1), "- ^C4ERROR!^C3 NETWORKS.INI line 8: unknown key colour; skipped."_cc);
  Server(":irc.example.net CAP * LS :");
  EXPECT_EQ(Sent().at(1), "PASS :host");
  Server(":irc.example.net 001 Mara :Welcome");
  EXPECT_EQ(Sent(), (Lines{"JOIN #later"}));
  appended_.clear();
  irc::ConnectServer("IRC.example.net", 7000, false);
  Server(":irc.example.net CAP * LS :");
  EXPECT_EQ(Sent().at(1), "PASS :port");
  for (const std::string& line : appended_) EXPECT_EQ(line.find("NETWORKS.INI"), std::string::npos) << line;
  irc::ConnectServer("::1", 6697, false);
  Server(":irc.example.net CAP * LS :");
  EXPECT_EQ(Sent().at(1), "PASS :six");
  std::filesystem::remove(settings::kNetworksFile);
  ConnectToExample();
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302", "NICK :Mara", "USER Mara 0 0 :Mara from the test"}));
}

// `wrap = cells` in [*] cuts lines at the rows' last cells as before; `wrap = words`, no line,
// a bad value or no file at all wrap at blanks. The window is one for all networks: a wrap
// line in a network's section is skipped.
TEST_F(LoginTest, WrapInTheStarSectionChoosesHowLinesAreCutIntoRows) {
  InTempDirectory here;
  struct {
    std::string file;
    bool atBlanks;
    std::string problem;
  } const cases[] = {
      {"[*]\nwrap = cells\n", false, ""},
      {"[*]\nwrap = words\n", true, ""},
      {"[*]\nwrap = CELLS\n[irc.example.net]\nwrap = words\n", false,
       "- ^C4ERROR!^C3 NETWORKS.INI line 4: wrap is read only in [*]; skipped."_cc},
      {"[*]\nwrap = sideways\n", true, "- ^C4ERROR!^C3 NETWORKS.INI line 2: bad value for wrap; skipped."_cc},
      {"[*]\nwrap = cells\n[*]\njoin = #a\n", false, ""},
  };
  for (const auto& c : cases) {
    WriteFile(settings::kNetworksFile, c.file);
    ::chmod(settings::kNetworksFile, 0600);
    appended_.clear();
    settings::LoadNetworks();
    EXPECT_EQ(screen::Options.wrapAtBlanks, c.atBlanks) << c.file;
    EXPECT_EQ(appended_, c.problem.empty() ? Lines{} : Lines{c.problem}) << c.file;
    screen::AppendLine("a " + std::string(78, 'x'));
    screen::RedrawWindow(false);
    EXPECT_EQ(fake::RowText(22, 1, 3), c.atBlanks ? "a  " : "a x") << c.file;
    EXPECT_EQ(fake::RowText(23, 1, 2), c.atBlanks ? "xx" : "x ") << c.file;
  }
  std::filesystem::remove(settings::kNetworksFile);
  settings::LoadNetworks();
  EXPECT_TRUE(screen::Options.wrapAtBlanks) << "without the file lines wrap at blanks";
}

// A password line with a NUL is skipped, and the mechanism that needs it is not tried.
TEST_F(LoginTest, ASkippedPasswordLineKeepsTheMechanismFromBeingTried) {
  InTempDirectory here;
  WriteFile(settings::kNetworksFile, std::string("[*]\nsasl = plain\naccount = a\npassword = se\0cret\n", 47));
  ::chmod(settings::kNetworksFile, 0600);
  ConnectToExample();
  Sent();
  Server("CAP * LS :sasl");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login not tried: NETWORKS.INI line 4 was skipped."_cc}));
}

// A NETWORKS.INI or STS.INI that is a FIFO is never opened to wait on: the line says so.
TEST_F(LoginTest, FilesThatAreFifosAreNotRead) {
  InTempDirectory here;
  ASSERT_EQ(::mkfifo(settings::kNetworksFile, 0600), 0);
  ASSERT_EQ(::mkfifo(settings::kStsFile, 0600), 0);
  appended_.clear();
  settings::LoadNetworks();
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 Unable to read^C4 NETWORKS.INI^C3: it is not a regular file."_cc}));
  appended_.clear();
  // The NETWORKS.INI line is not shown again while the file stays as it is.
  irc::ConnectServer("irc.example.net", 6667, false);
  EXPECT_EQ(appended_.at(0), "- ^C4ERROR!^C3 Unable to read^C4 STS.INI^C3: it is not a regular file."_cc);
  for (const std::string& line : appended_) EXPECT_EQ(line.find("NETWORKS.INI"), std::string::npos) << line;
  EXPECT_FALSE(settings::StsPolicyFor("irc.example.net", 0).has_value());
  // The FIFO is left as it is, and a policy learnt holds for the run.
  Server(":irc.example.net CAP * LS :sts=port=6697");
  shell::MainLoopPass();
  Server(":irc.example.net CAP * LS :sts=port=6697,duration=300");
  EXPECT_EQ(appended_.back(), "- ^C3NOTE^C0:^C3 STS.INI was read only in part; the new policy holds until Halvane ends."_cc);
  struct stat info {};
  ASSERT_EQ(::stat(settings::kStsFile, &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(settings::StsPolicyFor("irc.example.net", 0).has_value());
}

// An STS.INI past 16 MiB: the policies of its first 16 MiB hold, the line says so, and the
// file is never written.
TEST_F(LoginTest, AnStsIniOf17MibIsReadInPartAndNeverRewritten) {
  InTempDirectory here;
  std::string text = "early.example.net 6697 4000000000\r\n";
  const std::string filler = "filler.example.net 6697 1\r\n";  // expired, as filler
  while (text.size() < 17 * 1024 * 1024) text += filler;
  text += "late.example.net 6697 4000000000\r\n";
  WriteFile(settings::kStsFile, text);
  appended_.clear();
  irc::ConnectServer("early.example.net", 6667, false);
  EXPECT_EQ(appended_.at(0), "- ^C4ERROR!^C3 STS.INI is larger than 16 MiB; only its first policies were read."_cc);
  EXPECT_EQ(appended_.at(1), "- Attempting to connect to^C0 early.example.net +6697^C..."_cc);
  EXPECT_TRUE(irc::Connection.ServerSecure);
  EXPECT_FALSE(settings::StsPolicyFor("late.example.net", 0).has_value());
  Server(":early.example.net CAP * LS :sts=duration=600");
  EXPECT_EQ(appended_.back(), "- ^C3NOTE^C0:^C3 STS.INI was read only in part; the new policy holds until Halvane ends."_cc);
  irc::Disconnect("");
  EXPECT_EQ(FileText(settings::kStsFile), text);
}

// Key files OpenSSL cannot use without help: a passphrase is never asked for (the refusal
// comes from the client's own callback, so OpenSSL's prompt on the terminal never ran), and a
// key on another curve is named as such, before anything is opened.
TEST_F(LoginTest, APassphraseKeyAndAP384KeyAreRefusedWithTheirReasons) {
  InTempDirectory here;
  auto writeKey = [](const char* name, const char* curve, bool protect) {
    EVP_PKEY* key = EVP_EC_gen(curve);
    FILE* file = std::fopen(name, "w");
    char passphrase[] = "secret";
    PEM_write_PrivateKey(file, key, protect ? EVP_aes_256_cbc() : nullptr,
                         protect ? reinterpret_cast<unsigned char*>(passphrase) : nullptr, protect ? 6 : 0, nullptr, nullptr);
    std::fclose(file);
    EVP_PKEY_free(key);
  };
  writeKey("locked.pem", "P-256", true);
  writeKey("p384.pem", "P-384", false);
  writeKey("good.pem", "P-256", false);
  struct Case {
    const char* file;
    std::string reason;
  };
  const Case cases[] = {
      {"locked.pem", "cannot read locked.pem: it is protected by a passphrase (write an unprotected copy with openssl pkey)"},
      {"p384.pem", "cannot use p384.pem: the key is not on the P-256 curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    settings::Networks = {};
    UseNetworks(std::string("[*]\nsasl = ecdsa-nist256p-challenge\naccount = a\necdsa_key = ") + c.file + "\n");
    appended_.clear();
    irc::ConnectServer("irc.example.net", 6697, true);
    EXPECT_EQ(appended_.at(1), "- ^C4ERROR!^C3 Unable to log in to irc.example.net: "_cc + c.reason);
    EXPECT_TRUE(driver_.namesOpened.empty());
  }
  std::string failure;
  EXPECT_EQ(sasl::EcdsaKeyProblem("good.pem", failure), sasl::KeyFileProblem::kNone) << failure;
  // The client certificate's key is read the same way.
  EXPECT_EQ(sasl::ClientCertificateProblem("locked.pem", failure), sasl::KeyFileProblem::kUnusable);
  EXPECT_EQ(failure, "cannot read locked.pem: no certificate in it");
}

// A client certificate or ECDSA key file that cannot be used is named for what is wrong with
// it: a file that is no regular file is left alone, a certificate the handshake cannot take is
// the secure connection's failure, and a key that needs a passphrase is the log-in's.
TEST_F(LoginTest, AFileThatCannotBeUsedIsNamedForWhatIsWrongWithIt) {
  InTempDirectory here;
  ASSERT_EQ(::mkfifo("fifo.pem", 0600), 0);
  // A certificate whose key is protected by a passphrase, in one file.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
  FILE* file = std::fopen("locked.pem", "w");
  char passphrase[] = "secret";
  PEM_write_X509(file, certificate);
  PEM_write_PrivateKey(file, key, EVP_aes_256_cbc(), reinterpret_cast<unsigned char*>(passphrase), 6, nullptr, nullptr);
  std::fclose(file);
  X509_free(certificate);
  EVP_PKEY_free(key);
  struct Case {
    const char* name;
    std::string networks;
    std::string refusal;
  };
  const std::string ecdsa = "[*]\nsasl = ecdsa-nist256p-challenge\naccount = a\necdsa_key = ";
  const Case cases[] = {
      {"a certificate that is a FIFO", "[*]\ncertificate = fifo.pem\n",
       "- ^C4ERROR!^C3 Unable to read^C4 fifo.pem^C3: it is not a regular file."_cc},
      {"a certificate that is missing", "[*]\ncertificate = missing.pem\n",
       "- ^C4ERROR!^C3 Secure connection to^C4 irc.example.net^C3 failed: cannot read missing.pem: No such file or directory"_cc},
      {"a certificate whose key needs a passphrase", "[*]\ncertificate = locked.pem\n",
       "- ^C4ERROR!^C3 Unable to log in to irc.example.net: cannot read locked.pem: it is protected by a passphrase "
       "(write an unprotected copy with openssl pkey)"_cc},
      {"an ECDSA key that is a FIFO", ecdsa + "fifo.pem\n",
       "- ^C4ERROR!^C3 Unable to read^C4 fifo.pem^C3: it is not a regular file."_cc},
      {"an ECDSA key that is missing", ecdsa + "missing.pem\n",
       "- ^C4ERROR!^C3 Unable to log in to irc.example.net: cannot read missing.pem: No such file or directory"_cc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    appended_.clear();
    irc::ConnectServer("irc.example.net", 6697, true);
    EXPECT_EQ(appended_, (Lines{"- Attempting to connect to^C0 irc.example.net +6697^C..."_cc, c.refusal, "- Unable to connect."}));
    EXPECT_TRUE(driver_.namesOpened.empty());
  }
  struct stat info {};
  ASSERT_EQ(::stat("fifo.pem", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A plain connection told to use TLS is dropped before it registers and made again with TLS;
// the policy a TLS connection announces is saved, and takes later plain connections to TLS.
TEST_F(LoginTest, StrictTransportUpgradesAndIsRemembered) {
  InTempDirectory here;
  ConnectToExample();
  Sent();
  Server(":irc.example.net CAP * LS :sasl sts=port=6697,duration=300");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(driver_.closed.back(), 1);
  EXPECT_EQ(appended_, (Lines{"- ^C3The server requires TLS; reconnecting to^C0 irc.example.net +6697"_cc}));
  appended_.clear();
  shell::MainLoopPass();
  ASSERT_FALSE(appended_.empty());
  EXPECT_EQ(appended_.front(), "- Attempting to connect to^C0 irc.example.net +6697^C..."_cc);
  EXPECT_TRUE(irc::Connection.ServerSecure);
  EXPECT_EQ(Sent().front(), "CAP LS 302");

  const auto before = std::chrono::system_clock::now();
  Server(":irc.example.net CAP * LS :sts=port=7000,duration=300");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  const std::vector<settings::StsPolicy> saved = settings::ParseSts(FileText(settings::kStsFile));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].host, "irc.example.net");
  EXPECT_EQ(saved[0].port, 6697);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(saved[0].expiry, now + 300);
  EXPECT_LE(saved[0].expiry, now + 302);
  EXPECT_EQ(FileText(settings::kStsFile).back(), '\n');
  // The expiry is set again when the connection ends: the policy is written anew.
  std::filesystem::remove(settings::kStsFile);
  irc::Disconnect("");
  EXPECT_EQ(settings::ParseSts(FileText(settings::kStsFile)).size(), 1u);

  // As after a restart: the file is read again, and a plain /SERVER goes over TLS.
  settings::Sts = {};
  appended_.clear();
  irc::ConnectServer("IRC.EXAMPLE.NET", 6667, false);
  EXPECT_EQ(appended_.front(), "- Attempting to connect to^C0 IRC.EXAMPLE.NET +6697^C..."_cc);
  appended_.clear();
  irc::ConnectServer("irc.example.net", 7000, true);  // a TLS port of the user's own choice
  EXPECT_EQ(appended_.front(), "- Attempting to connect to^C0 irc.example.net +7000^C..."_cc);
  // duration=0 forgets it.
  Server(":irc.example.net CAP * LS :sts=duration=0");
  EXPECT_EQ(FileText(settings::kStsFile), "");
}

// An LS of 300 capabilities over many lines is read whole: a sasl at its very end is asked
// for. Past 64 KiB the LS is given up with one line, and CAP END.
TEST_F(LoginTest, AnLsOf300CapabilitiesIsReadWholeAndOnePast64KibIsGivenUp) {
  UseNetworks("[*]\nsasl = external\n");
  ConnectToExample();
  Sent();
  for (int line = 0; line < 30; ++line) {
    std::string list;
    for (int i = 0; i < 10; ++i) list += (i == 0 ? "" : " ") + std::string("vendor.example/cap-") + std::to_string(line * 10 + i);
    Server(":irc.example.net CAP * LS * :" + list);
  }
  EXPECT_TRUE(Sent().empty());
  Server(":irc.example.net CAP * LS :away-notify sasl=EXTERNAL");
  EXPECT_EQ(irc::Login.offered.size(), 302u);
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :away-notify sasl"}));
  Server("CAP * ACK :away-notify sasl");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE EXTERNAL"}));

  struct Case {
    const char* name;
    std::string networks;
    std::string shown;
  };
  const Case cases[] = {
      {"with a mechanism set", "[*]\nsasl = external\n",
       "- ^C4ERROR!^C3 SASL login failed: the server's list of capabilities is longer than 64 KiB"_cc},
      {"without", "",
       "- ^C4ERROR!^C3 Capability negotiation failed: the server's list of capabilities is longer than 64 KiB"_cc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    ConnectToExample();
    Sent();
    const std::string list(400, 'x');  // one capability of 400 bytes a line
    std::size_t bytes = 0;
    for (; bytes + list.size() <= irc::kMaxOfferedCapBytes; bytes += list.size()) Server(":irc.example.net CAP * LS * :" + list);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(appended_.empty());
    Server(":irc.example.net CAP * LS * :" + list);
    EXPECT_EQ(Sent(), (Lines{"CAP END"}));
    EXPECT_EQ(appended_, (Lines{c.shown}));
    // The rest of the LS changes nothing.
    Server(":irc.example.net CAP * LS :sasl sts=port=6697");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(appended_.size(), 1u);
    EXPECT_TRUE(irc::ServerEstablished());
  }
}

// On a plain connection with a password to send, PASS, NICK and USER wait for the last line
// of the LS, a 421 or 451 for CAP, or 5 seconds on the monotonic clock, whichever is first;
// they go once. A SASL password alone holds NICK and USER the same way.
TEST_F(LoginTest, ThePasswordWaitsForTheLsAtMostFiveSeconds) {
  const Lines withPass = {"PASS :bnc-sesame", "NICK :Mara", "USER Mara 0 0 :Mara from the test"};
  struct Case {
    const char* name;
    std::string networks;
    Lines server;  // what ends the wait; none: the 5 seconds
    Lines sent;    // then
    bool noted;    // the user is told a password went in plain text
  };
  const Case cases[] = {
      {"the last line of a multi-line LS", "[*]\nserver_password = bnc-sesame\n",
       {"CAP * LS * :away-notify", "CAP * LS :batch"}, {withPass[0], withPass[1], withPass[2], "CAP REQ :batch away-notify"}, true},
      {"a 421 for CAP", "[*]\nserver_password = bnc-sesame\n", {":s 421 * CAP :Unknown command"}, withPass, true},
      {"a 451 for CAP", "[*]\nserver_password = bnc-sesame\n", {":s 451 * CAP :You have not registered"}, withPass, true},
      {"five seconds", "[*]\nserver_password = bnc-sesame\n", {}, withPass, true},
      {"a SASL password, the LS", "[*]\nsasl = scram-sha-256\naccount = a\npassword = p\n", {"CAP * LS :batch sasl"},
       AfterRegistration({"CAP REQ :batch sasl"}), false},
      {"a SASL password, five seconds", "[*]\nsasl = plain\naccount = a\npassword = p\n", {}, kRegistration, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    ConnectToExample();
    EXPECT_EQ(Sent(), (Lines{"CAP LS 302"}));
    fake_.monotonicMs += irc::kRegistrationHoldMs - 1;
    shell::MainLoopPass();
    EXPECT_TRUE(Sent().empty());
    for (const auto& line : c.server) {
      EXPECT_TRUE(Sent().empty());
      Server(line);
    }
    if (c.server.empty()) {
      fake_.monotonicMs += 1;
      shell::MainLoopPass();
    }
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(appended_, c.noted ? Lines{"- ^C3NOTE^C0:^C3 The password for irc.example.net goes over a plain connection."_cc}
                                 : Lines{});
    // Once only, whatever comes after.
    fake_.monotonicMs += irc::kRegistrationHoldMs;
    shell::MainLoopPass();
    Server(":s 421 * CAP :Unknown command");
    for (const std::string& line : Sent()) EXPECT_FALSE(line.starts_with("PASS") || line.starts_with("NICK")) << line;
  }
  // Without a password nothing waits.
  settings::Networks = {};
  ConnectToExample();
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302", "NICK :Mara", "USER Mara 0 0 :Mara from the test"}));
}

// An LS that offers sts on a plain connection moves it to TLS before the password is sent;
// over TLS the password goes at once, and nothing says it went in plain text.
TEST_F(LoginTest, AnStsLsMovesToTlsBeforeThePasswordIsSent) {
  InTempDirectory here;
  UseNetworks("[irc.example.net]\nserver_password = bnc-sesame\nsasl = plain\naccount = a\npassword = sasl-sesame\n");
  ConnectToExample();
  const std::size_t closed = driver_.closed.size();
  Server(":irc.example.net CAP * LS * :away-notify sasl=PLAIN");
  Server(":irc.example.net CAP * LS :sts=port=6697,duration=300");
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302"}));
  EXPECT_EQ(driver_.closed.size(), closed + 1);
  shell::MainLoopPass();
  EXPECT_TRUE(irc::Connection.ServerSecure);
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302", "PASS :bnc-sesame", "NICK :Mara", "USER Mara 0 0 :Mara from the test"}));
  Server(":irc.example.net CAP * LS :sasl=PLAIN sts=duration=300");
  Server(":irc.example.net CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :sasl", "AUTHENTICATE PLAIN",
                           "AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("a", "sasl-sesame"))}));
  for (const std::string& line : appended_) EXPECT_EQ(line.find("NOTE"), std::string::npos) << line;
}

// A proxy set for the plain port the user asked for also carries the connection that the
// server's strict-transport policy moves to its TLS port, and so does a proxy line that must be
// mended first: the move never goes around the proxy.
TEST_F(LoginTest, AConnectionMovedToTlsKeepsTheProxyOfThePortAskedFor) {
  InTempDirectory here;
  UseNetworks("[irc.example.net:6667]\nproxy = socks5://127.0.0.1:9050\n");
  ConnectToExample();
  ASSERT_EQ(driver_.proxies.size(), 1u);
  EXPECT_EQ(driver_.proxies[0].port, 9050);
  Server(":irc.example.net CAP * LS :sts=port=6697,duration=300");
  shell::MainLoopPass();
  ASSERT_TRUE(irc::Connection.ServerSecure);
  EXPECT_EQ(irc::Connection.ServerPort, 6697);
  ASSERT_EQ(driver_.proxies.size(), 2u);
  EXPECT_EQ(driver_.proxies[1].host, "127.0.0.1");
  EXPECT_EQ(driver_.proxies[1].port, 9050);
  Server(":irc.example.net CAP * LS :sts=duration=300");

  // The policy is stored now: a plain /SERVER to 6667 goes to 6697 at once, through the proxy.
  irc::ConnectServer("irc.example.net", 6667, false);
  EXPECT_EQ(irc::Connection.ServerPort, 6697);
  ASSERT_EQ(driver_.proxies.size(), 3u);
  EXPECT_EQ(driver_.proxies[2].port, 9050);

  // A proxy line of the asked-for port that cannot be read keeps the moved connection from
  // being made at all.
  settings::Networks = {};
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks("[irc.example.net:6667]\nproxy = socks5://127.0.0.1\n", settings::Networks, problems);
  const std::size_t opened = driver_.proxies.size();
  appended_.clear();
  irc::ConnectServer("irc.example.net", 6667, false);
  EXPECT_EQ(driver_.proxies.size(), opened);
  const std::string mend =
      "- ^C4ERROR!^C3 Not connecting to irc.example.net: NETWORKS.INI line 2 (bad value for proxy) must be mended first."_cc;
  EXPECT_NE(std::find(appended_.begin(), appended_.end(), mend), appended_.end());
  settings::Networks = {};
}

// With sasl_required, a log-in that cannot happen ends the connection with one line instead
// of registering: nothing held is sent, and the end is not made again.
TEST_F(LoginTest, SaslRequiredEndsAConnectionWhoseLogInCannotHappen) {
  const std::string plain = "[*]\nsasl = plain\naccount = a\npassword = p\nsasl_required = yes\n";
  const std::string required = "- ^C4ERROR!^C3 Not registering on irc.example.net without logging in (sasl_required)."_cc;
  struct Case {
    const char* name;
    std::string networks;
    Lines server;
    Lines sent;   // after CAP LS 302
    Lines shown;  // the required line last
  };
  const Case cases[] = {
      {"no sasl offered", plain, {"CAP * LS :away-notify"}, {},
       {"- ^C4ERROR!^C3 SASL login failed: the server offers no SASL"_cc, required}},
      {"the mechanism not listed", plain, {"CAP * LS :sasl=EXTERNAL", "CAP * ACK :sasl"}, AfterRegistration({"CAP REQ :sasl"}),
       {"- ^C4ERROR!^C3 SASL login failed: the server does not offer PLAIN (only EXTERNAL)"_cc, required}},
      {"sasl refused", plain, {"CAP * LS :sasl", "CAP * NAK :sasl"}, AfterRegistration({"CAP REQ :sasl"}),
       {"- ^C4ERROR!^C3 SASL login failed: the server refused the sasl capability"_cc, required}},
      {"a failure", plain, {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE +", ":s 904 Mara :SASL authentication failed"},
       AfterRegistration({"CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("a", "p"))}),
       {kPlainPasswordNote, "- ^C4ERROR!^C3 SASL login failed: SASL authentication failed"_cc, required}},
      {"an early 903", plain, {"CAP * LS :sasl", "CAP * ACK :sasl", ":s 903 Mara :SASL authentication successful"},
       AfterRegistration({"CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE *"}),
       {"- ^C4ERROR!^C3 SASL login failed: the server ended the log-in before it was complete."_cc, required}},
      {"no capability negotiation", plain, {":s 421 * CAP :Unknown command"}, {},
       {"- ^C4ERROR!^C3 SASL login failed: the server has no capability negotiation"_cc, required}},
      {"no mechanism set", "[irc.example.net]\nsasl_required = yes\n", {"CAP * LS :sasl"}, {}, {required}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    ConnectToExample();
    // As if the server had spoken: an end it caused would be made again.
    irc::Connection.LineReceived = true;
    const std::size_t opened = driver_.namesOpened.size();
    Sent();
    for (const auto& line : c.server) Server(line);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(appended_, c.shown);
    EXPECT_EQ(irc::Connection.EndedBy, irc::EndReason::LoginRequired);
    EXPECT_FALSE(irc::ServerEstablished());
    fake_.monotonicMs += 600000;
    shell::MainLoopPass();
    EXPECT_EQ(driver_.namesOpened.size(), opened);
    EXPECT_EQ(appended_, c.shown);
  }
  // A log-in that succeeds registers as usual.
  settings::Networks = {};
  UseNetworks(plain);
  irc::ConnectServer("irc.example.net", 6697, true);
  Server("CAP * LS :sasl");
  Server("CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  Server(":s 903 Mara :SASL authentication successful");
  EXPECT_EQ(Sent().back(), "CAP END");
  EXPECT_TRUE(irc::ServerEstablished());
}

// A client set for PLAIN and a server that offers only EXTERNAL, in one LS line or in a
// multi-line one: sasl is asked for, then the log-in ends with CAP END and no exchange. An
// ACK of sasl never asked for starts nothing.
TEST_F(LoginTest, SaslIsAskedForWhateverMechanismsTheServerLists) {
  struct Case {
    const char* name;
    Lines ls;
  };
  const Case cases[] = {
      {"one line", {":s CAP * LS :sasl=EXTERNAL"}},
      {"several lines", {":s CAP * LS * :sasl=EXTERNAL", ":s CAP * LS :multi-prefix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks("[*]\nsasl = plain\naccount = a\npassword = p\n");
    irc::ConnectServer("irc.example.net", 6697, true);
    Sent();
    appended_.clear();
    for (const auto& line : c.ls) Server(line);
    const Lines req = Sent();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_TRUE(req[0] == "CAP REQ :sasl" || req[0] == "CAP REQ :multi-prefix sasl") << req[0];
    Server(":s CAP * ACK :" + req[0].substr(9));
    EXPECT_EQ(Sent(), (Lines{"CAP END"}));
    EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login failed: the server does not offer PLAIN (only EXTERNAL)"_cc}));
  }
  settings::Networks = {};
  UseNetworks("[*]\nsasl = external\n");
  irc::ConnectServer("irc.example.net", 6697, true);
  Server(":s CAP * LS :away-notify");
  Server(":s CAP * ACK :sasl");
  EXPECT_EQ(Sent().back(), "CAP REQ :away-notify");
  EXPECT_FALSE(irc::CapEnabled(irc::Cap::Sasl));
}

TEST_F(LoginTest, SaslRequiredIsReadAsYesOrNo) {
  settings::NetworksState networks;
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks("[*]\nsasl_required = yes\n[a]\nsasl_required = No\n[b]\nsasl_required = true\n", networks, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 6);
  EXPECT_EQ(problems[0].reason, "bad value for sasl_required");
  settings::Networks = networks;
  EXPECT_TRUE(settings::NetworkFor("elsewhere").saslRequired);
  EXPECT_FALSE(settings::NetworkFor("a").saslRequired);
  EXPECT_TRUE(settings::NetworkFor("b").saslRequired);
  settings::Networks = {};
}

// A proxy is socks5://host:port; a line that cannot be read keeps the network from being
// connected to at all, as a pin line does, since the connection must never go around it.
TEST_F(LoginTest, ProxyLinesAreReadAndOneThatCannotBeReadFailsClosed) {
  struct Case {
    const char* value;
    const char* host;  // nullptr: the line cannot be read
    uint16_t port;
  };
  const Case cases[] = {
      {"socks5://127.0.0.1:9050", "127.0.0.1", 9050},
      {"SOCKS5://tor.lan:1080", "tor.lan", 1080},
      {"socks5://[::1]:9050", "::1", 9050},
      {"socks4://127.0.0.1:9050", nullptr, 0},
      {"http://127.0.0.1:8080", nullptr, 0},
      {"socks5://127.0.0.1", nullptr, 0},
      {"socks5://127.0.0.1:0", nullptr, 0},
      {"socks5://127.0.0.1:65536", nullptr, 0},
      {"socks5://::1:9050", nullptr, 0},
      {"socks5://user:pw@tor.lan:1080", nullptr, 0},
      {"socks5://:9050", nullptr, 0},
      {"127.0.0.1:9050", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    settings::NetworksState networks;
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(std::string("[irc.example.net]\nproxy_user = u\nproxy_password = p w\nproxy = ") + c.value +
                                "\n",
                            networks, problems);
    settings::Networks = networks;
    const settings::NetworkSettings n = settings::NetworkFor("irc.example.net");
    EXPECT_EQ(n.proxyUser, "u");
    EXPECT_EQ(n.proxyPassword, "p w");
    if (c.host != nullptr) {
      EXPECT_TRUE(problems.empty());
      EXPECT_EQ(n.proxyHost, c.host);
      EXPECT_EQ(n.proxyPort, c.port);
      EXPECT_EQ(n.UnreadableCertificateLine(), nullptr);
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].reason, "bad value for proxy");
      EXPECT_EQ(n.proxyHost, "");
      ASSERT_NE(n.UnreadableCertificateLine(), nullptr);
      EXPECT_EQ(n.UnreadableCertificateLine()->line, 4);
    }
  }
  // The connection is refused before anything is opened.
  settings::Networks = {};
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks("[irc.example.net]\nproxy = socks5://127.0.0.1\n", settings::Networks, problems);
  irc::ConnectServer("irc.example.net", 6667, false);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(std::find(appended_.begin(), appended_.end(),
                      "- ^C4ERROR!^C3 Not connecting to irc.example.net: NETWORKS.INI line 2 (bad value for proxy) must be mended first."_cc),
            appended_.end());
  settings::Networks = {};
}

// The open goes to the proxy with the server's name (an address too goes by name); its
// failures are told with the server's name, and the proxy password is noted when it would
// leave the machine in clear text.
TEST_F(LoginTest, ConnectionsGoThroughTheProxyOfTheirNetwork) {
  const std::string note = "- ^C3NOTE^C0:^C3 The proxy password for irc.example.net goes over a plain connection."_cc;
  struct Case {
    const char* file;
    bool noted;
    platform::tcpdrv::Proxy proxy;
  };
  const Case cases[] = {
      {"proxy = socks5://127.0.0.1:9050\n", false, {"127.0.0.1", 9050, "", ""}},
      {"proxy = socks5://localhost:9050\nproxy_user = u\nproxy_password = p\n", false, {"localhost", 9050, "u", "p"}},
      {"proxy = socks5://[::1]:9050\nproxy_user = u\nproxy_password = p\n", false, {"::1", 9050, "u", "p"}},
      {"proxy = socks5://tor.lan:1080\nproxy_user = u\nproxy_password = p\n", true, {"tor.lan", 1080, "u", "p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    settings::Networks = {};
    UseNetworks(std::string("[irc.example.net]\n") + c.file);
    driver_.proxies.clear();
    driver_.namesOpened.clear();
    driver_.stateAfterOpen = net::ConnState::Closed;
    driver_.openByNameError = platform::tcpdrv::DriverError::kProxyFailed;
    driver_.openByNameReason = "connection refused (SOCKS5 reply 5)";
    appended_.clear();
    irc::ConnectServer("irc.example.net", 6667, false);
    ASSERT_EQ(driver_.proxies.size(), 1u);
    EXPECT_EQ(driver_.namesOpened[0], "irc.example.net");
    EXPECT_EQ(driver_.proxies[0].host, c.proxy.host);
    EXPECT_EQ(driver_.proxies[0].port, c.proxy.port);
    EXPECT_EQ(driver_.proxies[0].user, c.proxy.user);
    EXPECT_EQ(driver_.proxies[0].password, c.proxy.password);
    EXPECT_EQ(std::count(appended_.begin(), appended_.end(), note), c.noted ? 1 : 0);
    EXPECT_NE(std::find(appended_.begin(), appended_.end(),
                        "- ^C4ERROR!^C3 Unable to connect to irc.example.net through the proxy: connection refused (SOCKS5 reply 5)."_cc),
              appended_.end());
  }
  // A dotted quad goes to the proxy too, never to the address itself.
  settings::Networks = {};
  UseNetworks("[192.0.2.7]\nproxy = socks5://127.0.0.1:9050\n");
  driver_.proxies.clear();
  driver_.namesOpened.clear();
  irc::ConnectServer("192.0.2.7", 6667, false);
  ASSERT_EQ(driver_.namesOpened.size(), 1u);
  EXPECT_EQ(driver_.namesOpened[0], "192.0.2.7");
  EXPECT_EQ(driver_.proxies[0].host, "127.0.0.1");
  // A proxy that cannot be reached is named in the connect line.
  driver_.openByNameError = platform::tcpdrv::DriverError::kConnectFailed;
  driver_.openByNameReason = "Connection refused";
  appended_.clear();
  irc::ConnectServer("192.0.2.7", 6667, false);
  EXPECT_NE(std::find(appended_.begin(), appended_.end(), screen::ConnectFailedLine("127.0.0.1", "Connection refused")),
            appended_.end());
  settings::Networks = {};
}

// Through a proxy, a log-in that is set is required unless the file says otherwise.
TEST_F(LoginTest, SaslRequiredDefaultsToYesThroughAProxy) {
  settings::NetworksState networks;
  std::vector<settings::NetworksProblem> problems;
  settings::ParseNetworks("[*]\nsasl = plain\n"
                          "[tor]\nproxy = socks5://127.0.0.1:9050\n"
                          "[none]\nproxy = socks5://127.0.0.1:9050\nsasl = none\n"
                          "[told]\nproxy = socks5://127.0.0.1:9050\nsasl_required = no\n"
                          "[direct]\n",
                          networks, problems);
  EXPECT_TRUE(problems.empty());
  settings::Networks = networks;
  EXPECT_TRUE(settings::NetworkFor("tor").saslRequired);
  EXPECT_FALSE(settings::NetworkFor("none").saslRequired);
  EXPECT_FALSE(settings::NetworkFor("told").saslRequired);
  EXPECT_FALSE(settings::NetworkFor("direct").saslRequired);
  settings::Networks = {};
}

}  // namespace

// ---- Capabilities beyond sasl ----------------------------------------------------------

namespace capabilities {

using Lines = std::vector<std::string>;
using irc::Cap;

class CapTest : public LoginTest {
 protected:
  void Registered() {
    Server(":irc.example.net 001 Mara :Welcome");
    Sent();
    appended_.clear();
  }
};

// Of what the server offers, the client asks for the ones it uses, in its own order and as
// the server spells them: labeled-response only with batch, a draft name only without the
// final one, sasl only with a mechanism set.
TEST_F(CapTest, AsksForTheOfferedOnesItUses) {
  struct Case {
    const char* ls;
    const char* req;
  };
  const Case cases[] = {
      {"CAP * LS :sasl znc.in/self-message away-notify message-tags server-time=x ECHO-MESSAGE batch labeled-response "
       "draft/chathistory draft/event-playback znc.in/playback invite-notify setname chghost account-notify "
       "extended-join userhost-in-names multi-prefix cap-notify account-tag sts=duration=1",
       "CAP REQ :message-tags server-time ECHO-MESSAGE batch labeled-response multi-prefix userhost-in-names "
       "extended-join away-notify account-notify chghost setname invite-notify cap-notify account-tag "
       "znc.in/self-message draft/chathistory draft/event-playback"},
      {"CAP * LS :labeled-response draft/chathistory chathistory event-playback", "CAP REQ :chathistory event-playback"},
      {"CAP * LS :away-notify draft/multiline", "CAP REQ :away-notify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ls);
    ConnectToExample();
    Sent();
    Server(c.ls);
    EXPECT_EQ(Sent(), (Lines{c.req}));
  }
}

// The server's ACK repeats the list after its name and the target: each REQ leaves room for
// them in 512 bytes, so a long server name cuts the list into several REQ lines. CAP END
// waits for the last answer.
TEST_F(CapTest, EachRequestsAckFitsOneLine) {
  const std::string server(400, 's');
  ConnectToExample();
  Sent();
  Server(":" + server + " CAP * LS :message-tags server-time echo-message batch multi-prefix userhost-in-names "
                        "extended-join away-notify account-notify chghost setname invite-notify");
  const Lines sent = Sent();
  ASSERT_GT(sent.size(), 1u);
  std::string all;
  for (const std::string& req : sent) {
    ASSERT_TRUE(req.starts_with("CAP REQ :"));
    const std::string list = req.substr(9);
    EXPECT_LE((":" + server + " CAP Mara ACK :" + list + "\r\n").size(), 512u);
    all += (all.empty() ? "" : " ") + list;
  }
  EXPECT_EQ(all, "message-tags server-time echo-message batch multi-prefix userhost-in-names extended-join "
                 "away-notify account-notify chghost setname invite-notify");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    Server(":" + server + " CAP * ACK :" + sent[i].substr(9));
    EXPECT_EQ(Sent(), i + 1 < sent.size() ? Lines{} : Lines{"CAP END"});
  }
  EXPECT_TRUE(irc::CapEnabled(Cap::InviteNotify));
  EXPECT_TRUE(irc::CapEnabled(Cap::MessageTags));
}

// A REQ is refused whole: its capabilities are asked for again one at a time, and the ones
// acknowledged are in force.
TEST_F(CapTest, ARefusedRequestIsAskedAgainOneAtATime) {
  ConnectToExample();
  Sent();
  Server("CAP * LS :server-time echo-message batch");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :server-time echo-message batch"}));
  Server("CAP * NAK :server-time echo-message batch");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :server-time", "CAP REQ :echo-message", "CAP REQ :batch"}));
  Server("CAP * ACK :server-time");
  Server("CAP * NAK :echo-message");
  EXPECT_TRUE(Sent().empty());
  Server("CAP * ACK :batch");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  EXPECT_TRUE(irc::CapEnabled(Cap::ServerTime));
  EXPECT_FALSE(irc::CapEnabled(Cap::EchoMessage));
  EXPECT_TRUE(irc::CapEnabled(Cap::Batch));
  EXPECT_TRUE(appended_.empty());
}

// An ACK of something never asked for changes nothing: an unasked sasl starts no log-in,
// and an unasked capability is not taken to be in force.
TEST_F(CapTest, AnUnaskedAckIsIgnored) {
  ConnectToExample();
  Sent();
  Server("CAP * LS :away-notify sasl");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :away-notify"}));
  Server("CAP * ACK :sasl");
  Server("CAP * ACK :echo-message");
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(irc::CapEnabled(Cap::Sasl));
  EXPECT_FALSE(irc::CapEnabled(Cap::EchoMessage));
  Server("CAP * ACK :away-notify");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  Registered();
  Server("CAP Mara ACK :sasl");
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(appended_.empty());
}

// With sasl set, the others go in the same REQ and CAP END waits for both the exchange and
// every answer; a refused REQ with sasl in it asks for sasl alone, whose refusal fails it.
TEST_F(CapTest, SaslRidesWithTheOthersAndEndsAfterThem) {
  UseNetworks("[*]\nsasl = plain\naccount = a\npassword = p\n");
  ConnectToExample();
  Sent();
  Server("CAP * LS :batch sasl=PLAIN");
  EXPECT_EQ(Sent(), AfterRegistration({"CAP REQ :batch sasl"}));
  Server("CAP * NAK :batch sasl");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :batch", "CAP REQ :sasl"}));
  Server("CAP * ACK :sasl");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE PLAIN"}));
  Server("AUTHENTICATE +");
  Sent();
  Server(":s 903 Mara :SASL authentication successful");
  EXPECT_TRUE(Sent().empty());
  Server("CAP * ACK :batch");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));

  ConnectToExample();
  Sent();
  Server("CAP * LS :batch sasl=PLAIN");
  Sent();
  Server("CAP * ACK :batch sasl");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE PLAIN"}));

  ConnectToExample();
  Sent();
  Server("CAP * LS :sasl=PLAIN away-notify");
  Server("CAP * ACK :away-notify");
  Server("CAP * NAK :sasl");
  EXPECT_EQ(Sent(), AfterRegistration({"CAP REQ :away-notify sasl"}));
  Server("CAP * NAK :away-notify sasl");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :away-notify", "CAP REQ :sasl"}));
  Server("CAP * NAK :sasl");
  EXPECT_EQ(appended_, (Lines{"- ^C4ERROR!^C3 SASL login failed: the server refused the sasl capability"_cc}));
  EXPECT_TRUE(Sent().empty());
  Server("CAP * ACK :away-notify");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
}

// After registration, CAP NEW asks for the wanted ones among the new (never sasl), and CAP
// DEL drops them, as does an ACK of "-name"; neither shows anything.
TEST_F(CapTest, NewAndDelAfterRegistration) {
  UseNetworks("[*]\nsasl = plain\naccount = a\npassword = p\n");
  ConnectToExample();
  Sent();
  Server("CAP * LS :cap-notify");
  Server("CAP * ACK :cap-notify");
  Registered();
  Server("CAP Mara NEW :away-notify sasl=PLAIN foo cap-notify");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :away-notify"}));
  Server("CAP Mara ACK :away-notify");
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(irc::CapEnabled(Cap::AwayNotify));
  Server("CAP Mara DEL :away-notify");
  EXPECT_FALSE(irc::CapEnabled(Cap::AwayNotify));
  EXPECT_TRUE(irc::CapEnabled(Cap::CapNotify));
  Server("CAP Mara NEW :server-time chghost");
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :server-time chghost"}));
  Server("CAP Mara ACK :server-time -chghost");
  EXPECT_TRUE(irc::CapEnabled(Cap::ServerTime));
  EXPECT_FALSE(irc::CapEnabled(Cap::Chghost));
  EXPECT_TRUE(appended_.empty());
  // The end of the connection forgets them.
  irc::Disconnect("");
  EXPECT_FALSE(irc::CapEnabled(Cap::ServerTime));
}

}  // namespace capabilities
