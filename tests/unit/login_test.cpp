// The log-in: the readers of capability lists, base64 and SCRAM, NETWORKS.INI, and the
// exchange of CAP, PASS, AUTHENTICATE and the 90x numerics with a scripted server.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "irc/capabilities.hpp"
#include "irc/irc.hpp"
#include "irc/sasl.hpp"
#include "scripted_driver.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace {

using screen::operator""_cc;
namespace sasl = irc::sasl;

// ---- Readers ---------------------------------------------------------------------------

TEST(CapListTest, TokensWithAndWithoutValues) {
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
  EXPECT_TRUE(sasl::ParseCapList("   = -").empty());
}

TEST(Base64Test, RoundTripsAndRefusesWhatIsNoBase64) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x80 a", 5)}) {
    EXPECT_EQ(sasl::Base64Decode(sasl::Base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(sasl::Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(sasl::Base64Encode("fooba"), "Zm9vYmE=");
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
  const Case cases[] = {{0, {1}}, {1, {4}}, {297, {396}}, {300, {400, 1}}, {301, {400, 4}}, {600, {400, 400, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payloadBytes);
    const std::string payload(c.payloadBytes, 'x');
    const auto lines = sasl::AuthenticateLines(payload);
    ASSERT_EQ(lines.size(), c.pieceLengths.size());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE(lines[i].starts_with("AUTHENTICATE "));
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
  EXPECT_EQ(sasl::PlainPayload("mara", "pässwörd"), std::string("mara\0mara\0pässwörd", 20));
}

// RFC 7677's example exchange, with its client nonce.
TEST(ScramTest, TheRfcExampleGivesItsProofAndAcceptsItsSignature) {
  sasl::ScramClient scram;
  EXPECT_EQ(scram.ClientFirst("user", "rOprNGfwEbeRWgbNEkqO"), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  std::string failure;
  const auto final = scram.ClientFinal(
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "pencil", failure);
  ASSERT_TRUE(final.has_value()) << failure;
  EXPECT_EQ(*final,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(scram.ServerFinalValid("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", failure)) << failure;
  EXPECT_FALSE(scram.ServerFinalValid("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", failure));
  EXPECT_FALSE(scram.ServerFinalValid("e=invalid-proof", failure));
  EXPECT_EQ(failure, "the server refused the proof: invalid-proof");
  // The proof is made once.
  EXPECT_FALSE(scram.ClientFinal("r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "pencil", failure));
}

TEST(ScramTest, EscapesTheAccountAndRefusesBadChallenges) {
  sasl::ScramClient scram;
  EXPECT_EQ(scram.ClientFirst("a=b,c", "N"), "n,,n=a=3Db=2Cc,r=N");
  struct Case {
    const char* serverFirst;
    const char* failure;
  };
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
  EXPECT_EQ(example.fingerprint.size(), settings::kFingerprintBytes);
  EXPECT_EQ(static_cast<uint8_t>(example.fingerprint[10]), 0xAA);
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
  settings::ParseNetworks("sasl = plain\n[*]\naccount=a", networks, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 1);
  EXPECT_EQ(problems[0].reason, "no [section] before it");
  ASSERT_EQ(networks.Sections.size(), 1u);
  EXPECT_EQ(networks.Sections[0].values.account, "a");
}

TEST(StsIniTest, LinesOfHostPortAndExpiry) {
  const auto policies = settings::ParseSts("irc.example.net 6697 1900000000\r\nbad line\r\nx 0 5\r\nx 70000 5\r\nIRC.example.net 7000 1900000001\r\n");
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0].host, "IRC.example.net");
  EXPECT_EQ(policies[0].port, 7000);
  EXPECT_EQ(policies[0].expiry, 1900000001);
}

// ---- The exchange ----------------------------------------------------------------------

class LoginTest : public fake::IrcTest {
 protected:
  void UseNetworks(const std::string& text) {
    std::vector<settings::NetworksProblem> problems;
    settings::ParseNetworks(text, settings::Networks, problems);
    ASSERT_TRUE(problems.empty());
  }
  void ConnectToExample() {
    irc::ConnectServer("irc.example.net", 6667, false);
    appended_.clear();
  }
  // What was sent since the last call, one line each, without CR LF.
  std::vector<std::string> Sent() {
    std::vector<std::string> lines;
    std::string all = driver_.SentBytes();
    driver_.sent.clear();
    for (std::size_t end; (end = all.find("\r\n")) != std::string::npos; all.erase(0, end + 2)) {
      lines.push_back(all.substr(0, end));
    }
    return lines;
  }
  void Server(const std::string& line) { irc::HandleServerLine(line); }
};

using Lines = std::vector<std::string>;

TEST_F(LoginTest, CapLsComesFirstThenPassThenNickAndUser) {
  UseNetworks("[irc.example.net]\nserver_password = zn c/pw:sëcret\n");
  ConnectToExample();
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302", "PASS :zn c/pw:sëcret", "NICK :Mara", "USER Mara 0 0 :Mara from the test"}));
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
  };
  const Case cases[] = {
      {{":s 421 Mara CAP :Unknown command", ":s 001 Mara :Welcome"}, {failed, welcome}},
      {{":s 001 Mara :Welcome"}, {welcome, failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.front());
    ConnectToExample();
    Sent();
    for (const auto& line : c.server) Server(line);
    EXPECT_EQ(appended_, c.shown);
    EXPECT_TRUE(Sent().empty());
  }
}

// An ECDSA key that cannot be read fails the connection before anything is opened.
TEST_F(LoginTest, AnUnreadableEcdsaKeyFailsTheConnection) {
  UseNetworks("[irc.example.net]\nsasl = ecdsa-nist256p-challenge\naccount = a\necdsa_key = /nonexistent/key.pem\n");
  appended_.clear();
  irc::ConnectServer("irc.example.net", 6697, true);
  EXPECT_EQ(appended_, (Lines{"- Attempting to connect to^C0 irc.example.net +6697^C..."_cc,
                              "- ^C4ERROR!^C3 Secure connection to^C4 irc.example.net^C3 failed: "
                              "cannot read /nonexistent/key.pem: No such file or directory"_cc,
                              "- Unable to connect."}));
  EXPECT_TRUE(driver_.namesOpened.empty());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(irc::Connection.ServerAddress, "");
}

TEST_F(LoginTest, A421ForCapIsNotShownAndEndsTheNegotiation) {
  ConnectToExample();
  Sent();
  Server(":irc.example.net 421 Mara CAP :Unknown command");
  Server(":irc.example.net 421 Mara FOO :Unknown command");
  EXPECT_EQ(appended_, (Lines{"421 ^C0FOO Unknown command"_cc}));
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
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :multi-prefix away-notify sasl"}));
  Server(":irc.example.net CAP * ACK :multi-prefix away-notify sasl");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE PLAIN"}));
  Server("AUTHENTICATE +");
  EXPECT_EQ(Sent(), (Lines{"AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("mara", "pässwörd"))}));
  Server(":irc.example.net 900 Mara Mara!m@h MaraAccount :You are now logged in as MaraAccount");
  EXPECT_TRUE(appended_.empty());
  Server(":irc.example.net 903 Mara :SASL authentication successful");
  EXPECT_EQ(Sent(), (Lines{"CAP END"}));
  Server(":irc.example.net 001 Mara :Welcome Mara");
  EXPECT_EQ(Sent(), (Lines{"JOIN #halvane,#ünï"}));
  EXPECT_EQ(appended_, (Lines{"- ^C3Logged in as^C11 MaraAccount^C3."_cc, "001^C0 irc.example.net 001 Mara :Welcome Mara"_cc}));
}

TEST_F(LoginTest, FailuresShowOneLineAndRegistrationGoesOn) {
  struct Case {
    const char* name;
    std::string networks;
    Lines server;     // after the LS
    Lines sent;       // after the LS
    std::string shown;
  };
  const std::string plain = "[*]\nsasl = plain\naccount = a\npassword = p\n";
  const Case cases[] = {
      {"904 with a 908 before it", plain,
       {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE +", ":s 908 Mara EXTERNAL :are available SASL mechanisms",
        ":s 904 Mara :SASL authentication failed"},
       {"CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("a", "p")),
        "CAP END"},
       "- ^C4ERROR!^C3 SASL login failed: SASL authentication failed (the server offers EXTERNAL)"_cc},
      {"mechanism not offered", "[*]\nsasl = scram-sha-256\n", {"CAP * LS :sasl=PLAIN,EXTERNAL"}, {"CAP END"},
       "- ^C4ERROR!^C3 SASL login failed: the server does not offer SCRAM-SHA-256 (only PLAIN,EXTERNAL)"_cc},
      {"no sasl at all", plain, {"CAP * LS :multi-prefix", "CAP * ACK :multi-prefix"},
       {"CAP REQ :multi-prefix", "CAP END"},
       "- ^C4ERROR!^C3 SASL login failed: the server offers no SASL"_cc},
      {"NAK", plain, {"CAP * LS :sasl", "CAP * NAK :sasl"}, {"CAP REQ :sasl", "CAP END"},
       "- ^C4ERROR!^C3 SASL login failed: the server refused the sasl capability"_cc},
      {"a challenge PLAIN does not answer", plain,
       {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE +", "AUTHENTICATE Zm9v"},
       {"CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + sasl::Base64Encode(sasl::PlainPayload("a", "p")),
        "AUTHENTICATE *", "CAP END"},
       "- ^C4ERROR!^C3 SASL login failed: the server asked for more than the mechanism sends"_cc},
      {"no base64", "[*]\nsasl = external\n", {"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE %%%"},
       {"CAP REQ :sasl", "AUTHENTICATE EXTERNAL", "AUTHENTICATE *", "CAP END"},
       "- ^C4ERROR!^C3 SASL login failed: the server's message is no base64"_cc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Networks = {};
    UseNetworks(c.networks);
    ConnectToExample();
    Sent();
    for (const auto& line : c.server) Server(line);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(appended_, (Lines{c.shown}));
    // The server's 906 for an abort, and any late 904, show nothing more.
    Server(":s 906 Mara :SASL authentication aborted");
    Server(":s 904 Mara :SASL authentication failed");
    EXPECT_EQ(appended_.size(), 1u);
    EXPECT_TRUE(Sent().empty());
  }
}

// 15 seconds without an answer: AUTHENTICATE * when SASL had begun, the failure line, CAP END;
// without a mechanism set, CAP END alone. An answer starts the wait anew.
TEST_F(LoginTest, FifteenSecondsWithoutAnAnswerEndTheNegotiation) {
  UseNetworks("[*]\nsasl = external\n");
  ConnectToExample();
  Sent();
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
  Server("CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  Lines sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  const auto clientFirst = sasl::Base64Decode(sent[2].substr(13));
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

TEST_F(LoginTest, AServerPayloadOf400BytesWaitsForItsRest) {
  UseNetworks("[*]\nsasl = scram-sha-256\naccount = u\npassword = p\n");
  ConnectToExample();
  Server("CAP * LS :sasl");
  Server("CAP * ACK :sasl");
  Server("AUTHENTICATE +");
  Sent();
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
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :batch sasl"}));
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
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :away-notify sasl"}));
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
