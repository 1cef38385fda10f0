// The user's commands: SubmitInput sends plain text to the query focus, InterpretCommand
// carries out a line that begins with "/" through the command table.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "dcc/dcc.hpp"
#include "irc/history.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/members.hpp"
#include "net/net.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"  // a full /LIST, and a DCC outside the proxy, ask first in the yes/no box

namespace irc {

namespace {

using screen::operator""_cc;

constexpr int64_t kHighestPort = 65535;

const std::string& Nickname() { return settings::Config.Nickname; }

// The message that follows a target: CommandArgs from the character after word 1 and one
// blank to its end.
std::string TextAfterTarget(const std::string& commandArgs, const WordList& words) {
  const std::size_t start = words.View(1).size() + 1;
  return start < commandArgs.size() ? commandArgs.substr(start) : std::string();
}

// Sends `text` to `target` as a PRIVMSG, or an ACTION, in as many lines as it needs, each
// filled with as many whole characters as both the protocol line and its echo line hold, and
// each shown as it goes (with ■ for a character the screen lacks). A send that finds no
// connection takes the whole rest: the user is told once and the echo shows all that fits.
void SendMessage(const std::string& target, const std::string& text, bool action) {
  const std::string lead = "PRIVMSG " + target + " :" + (action ? "^AACTION "_cc : "");
  const std::string trail = action ? "^A"_cc : "";
  const std::string names = screen::Coloured(4, std::string(target)) + "^C0:"_cc +
                            screen::Coloured(11, std::string(Nickname()));
  const std::string echoLead = action ? names + "^C0^C "_cc : "^C0<"_cc + names + "^C0>^C "_cc;
  // Each character is shown as one byte.
  const std::size_t shownRoom = screen::kLineChars - std::min(echoLead.size(), screen::kLineChars);
  const std::string_view typed = text;
  // A first message to a nickname on this connection asks for what came before it.
  AskHistoryOfConversation(target);
  std::size_t at = 0;
  do {
    const std::string_view rest = typed.substr(at);
    const std::size_t length = ServerEstablished() ? MessagePieceLength(lead, rest, trail, shownRoom) : rest.size();
    const std::string piece(rest.substr(0, length));
    SendLine(lead + piece + trail);
    screen::AppendLine(echoLead + std::string(piece));
    at += length;
  } while (at < typed.size());
}

// Word 2 of /SERVER as a port, read as numbers in protocol text are read; empty, 0 or no
// number means the default port. A number above 65535, or a word that begins with "-", is no
// port at all.
std::optional<uint16_t> ServerPortFromWord(std::string_view word, uint16_t defaultPort) {
  if (!word.empty() && word[0] == '-') return std::nullopt;
  const int64_t number = net::ReadDecimal(word);
  if (number > kHighestPort) return std::nullopt;
  return number == 0 ? defaultPort : static_cast<uint16_t>(number);
}

void Help(const std::string&, const WordList& words) { ShowHelp(words[1]); }

void Accept(const std::string&, const WordList&) {
  if (dcc::DccOffer.Waiting) {
    // A transfer goes straight to its peer, never through the network's proxy: it would show
    // the user's own address, so the user is asked first.
    if (!NetworkProxy().host.empty()) {
      const std::string address = dcc::OfferAddress(dcc::DccOffer.Address, dcc::DccOffer.Ipv6Address);
      if (ui::Confirm("Connect to " + address + " outside the proxy?", "DCC") != 1) {
        dcc::DccReset();
        screen::AppendLine("- ^C3DCC cancelled: it would go around the proxy."_cc);
        return;
      }
    }
    dcc::DccAccept();
  } else {
    screen::AppendLine("- ^C3There is no current waiting ^C0DCC SEND^C3 offer."_cc);
  }
}

void StopDcc(const std::string&, const WordList&) {
  if (dcc::DccOffer.Handle != net::kNoConnection) {
    dcc::DccStop();
  } else {
    screen::AppendLine("- ^C3There is no active DCC session to stop."_cc);
  }
}

void Server(const std::string&, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("-");
    screen::AppendLine("- You must specify the server's name or address. Optionally, also a port.");
    return;
  }
  // A port written with a plus ("+6697", or "+" alone) asks for TLS.
  const std::string& portWord = words[2];
  const bool secure = !portWord.empty() && portWord[0] == '+';
  const std::optional<uint16_t> port =
      secure ? ServerPortFromWord(std::string_view(portWord).substr(1), kDefaultSecurePort)
             : ServerPortFromWord(portWord, kDefaultServerPort);
  if (!port) {
    screen::AppendLine("- ^C4ERROR!^C3 Invalid port^C4 "_cc + std::string(words[2]) +
                       "^C3: a port is a number from 1 to 65535."_cc);
    return;
  }
  ConnectServer(words[1], *port, secure);
}

void Msg(const std::string& commandArgs, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- Unsufficient arguments for /MSG command.");
    return;
  }
  SendMessage(words[1], TextAfterTarget(commandArgs, words), false);
}

void Me(const std::string& commandArgs, const WordList&) {
  if (Connection.QueryFocus.empty()) {
    screen::AppendLine("- Cannot send message. There is no query focus.");
    return;
  }
  // A copy: a send that finds the connection gone empties QueryFocus, and the echo line still
  // names where the action was meant to go.
  SendMessage(std::string(Connection.QueryFocus), commandArgs, true);
}

void Whois(const std::string& commandArgs, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- Insufficient arguments for /WHOIS command.");
    return;
  }
  SendLine("WHOIS " + commandArgs);
}

void Names(const std::string& commandArgs, const WordList&) { SendLine("NAMES " + commandArgs); }

// A full list asks first; the box pumps the server connection, so no word is read after it.
void List(const std::string& commandArgs, const WordList&) {
  if (!commandArgs.empty() && commandArgs != "*") {
    SendLine("LIST " + commandArgs);
    return;
  }
  if (ui::Confirm("A full channel list can take a while to receive. Are you sure?",
                      "Channel list confirmation") == 1) {
    SendLine("LIST *");
  }
}

void Topic(const std::string& commandArgs, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- Unsufficient arguments for /TOPIC command.");
  } else if (words.Count() == 1) {
    SendLine("TOPIC " + commandArgs);
  } else {
    SendLine("TOPIC " + words[1] + " :" + TextAfterTarget(commandArgs, words));
  }
}

void Mode(const std::string& commandArgs, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- Unsufficient arguments for /MODE command.");
    return;
  }
  SendLine("MODE " + commandArgs);
  screen::AppendLine("- ^C3You have set mode^C0:^C15 "_cc + std::string(commandArgs));
}

// While connected the new nickname waits for the server's NICK reply; an empty nickname (the
// server refused the old one) is filled at once so that the next connection has one.
void Nick(const std::string&, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- ^C3You must specify a new nickname."_cc);
    return;
  }
  const std::string newNickname = words[1];
  if (settings::Config.Nickname.empty()) settings::Config.Nickname = newNickname;
  if (!Connection.ServerAddress.empty()) {
    SendLine("NICK " + newNickname);
  } else {
    settings::Config.Nickname = newNickname;
    screen::AppendLine("- ^C3You are now known as^C11 "_cc + std::string(settings::Config.Nickname));
  }
}

void Join(const std::string&, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- ^C3You must specify a channel to join."_cc);
    return;
  }
  const std::string channel = words[1];
  SendLine("JOIN " + channel);
  screen::AppendLine("- ^C3Attempting to join channel^C4 "_cc + std::string(channel));
}

void Part(const std::string&, const WordList& words) {
  std::string channel;
  if (words.Count() > 0) {
    channel = words[1];
  } else if (!Connection.QueryFocus.empty()) {
    channel = Connection.QueryFocus;
  } else {
    screen::AppendLine("- ^C3You must specify a channel to leave, or have a channel query focus."_cc);
    return;
  }
  SendLine("PART " + channel);
  screen::AppendLine("- ^C3Attempting to leave channel^C4 "_cc + std::string(channel));
}

void Query(const std::string&, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- ^C3Changed query focus to^C4 <none>"_cc);
    Connection.QueryFocus.clear();
    return;
  }
  Connection.QueryFocus = words[1];
  screen::AppendLine("- ^C3Changed query focus to^C4 "_cc + std::string(words[1]));
  if (Connection.Registered()) AskHistoryOfConversation(words[1]);
}

// /HISTORY [N]: the N messages of the query focus before the oldest one shown.
void History(const std::string&, const WordList& words) {
  int count = kRecentMessages;
  if (words.Count() > 0) {
    const std::string_view word = words.View(1);
    const bool digits = !word.empty() && word.size() <= 3 && word.find_first_not_of("0123456789") == std::string_view::npos;
    count = digits ? static_cast<int>(net::ReadDecimal(word)) : 0;
    if (words.Count() > 1 || count < 1 || count > kMostOlderMessages) {
      screen::AppendLine("- ^C4ERROR!^C3 /HISTORY takes a number from 1 to 100."_cc);
      return;
    }
  }
  if (Connection.QueryFocus.empty()) {
    screen::AppendLine("- Cannot send message. There is no query focus.");
    return;
  }
  if (!HistoryAvailable()) {
    screen::AppendLine("- The server keeps no history for this client.");
    return;
  }
  AskOlderHistory(Connection.QueryFocus, count);
}

// /CTCP nick request [text]: the text is what follows the request word and one blank.
void Ctcp(const std::string& commandArgs, const WordList& words) {
  if (words[1].empty() || words[2].empty()) {
    screen::AppendLine("- Insufficient arguments for /CTCP command.");
    return;
  }
  const std::string afterTarget = TextAfterTarget(commandArgs, words);
  const std::size_t blank = afterTarget.find(' ');
  SendCtcpRequest(words[1], UpperCaseAZ(words[2]), blank == std::string::npos ? "" : afterTarget.substr(blank + 1));
}

void Raw(const std::string& commandArgs, const WordList&) { SendLine(commandArgs); }

void Clear(const std::string&, const WordList&) {
  for (int n = 1; n <= screen::kScrollbackRows; ++n) screen::Window.Scrollback(n) = screen::Row{};
}

// Any text after the command word is ignored: the reason is always a canned one.
void DisconnectCommand(const std::string&, const WordList&) { Disconnect(""); }

// The loop ends the program once the command comes back (its row asks for it).
void Quit(const std::string&, const WordList&) {
  if (ServerEstablished()) Disconnect("");
}

struct CommandRow {
  std::string_view commandWord;
  void (*carryOut)(const std::string& commandArgs, const WordList& words);
  InputRequest request = InputRequest::None;  // handed back to the loop after carryOut
};

constexpr CommandRow kCommandTable[] = {
    {"/HELP", Help},
    {"/H", Help},
    {"/?", Help},
    {"/ACCEPT", Accept},
    {"/STOP", StopDcc},
    {"/STOPDCC", StopDcc},
    {"/SERVER", Server},
    {"/MSG", Msg},
    {"/ME", Me},
    {"/WHOIS", Whois},
    {"/NAMES", Names},
    {"/LIST", List},
    {"/TOPIC", Topic},
    {"/MODE", Mode},
    {"/NICK", Nick},
    {"/JOIN", Join},
    {"/PART", Part},
    {"/QUERY", Query},
    {"/HISTORY", History},
    {"/RAW", Raw},
    {"/CTCP", Ctcp},
    {"/CLEAR", Clear},
    {"/DIS", DisconnectCommand},
    {"/DISCON", DisconnectCommand},
    {"/DISCONNECT", DisconnectCommand},
    {"/QUIT", Quit, InputRequest::Quit},
};

}  // namespace

InputRequest SubmitInput(const std::string& line) {
  if (line.empty()) return InputRequest::None;
  if (line[0] == '/') return InterpretCommand(line);
  if (Connection.ServerAddress.empty()) {
    screen::AppendLine("- You are not connected to a server!");
  } else if (Connection.QueryFocus.empty()) {
    screen::AppendLine("- Cannot send message. There is no query focus.");
  } else {
    // A copy: a send that finds the connection gone empties QueryFocus, and the echo line
    // still names where the text was meant to go.
    SendMessage(std::string(Connection.QueryFocus), line, false);
  }
  screen::RedrawWindow(false);
  return InputRequest::None;
}

std::vector<std::string_view> CommandWords() {
  std::vector<std::string_view> words;
  for (const CommandRow& row : kCommandTable) words.push_back(row.commandWord);
  return words;
}

InputRequest InterpretCommand(const std::string& line) {
  const std::size_t blank = line.find(' ');
  const std::string commandWord = UpperCaseAZ(line.substr(0, blank));
  const std::string commandArgs = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  // The command's own words, read by the command alone.
  const WordList words(commandArgs);

  const CommandRow* row = nullptr;
  for (const CommandRow& candidate : kCommandTable) {
    if (candidate.commandWord == commandWord) {
      row = &candidate;
      break;
    }
  }
  if (row) {
    row->carryOut(commandArgs, words);
  } else {
    screen::AppendLine("- Unrecognized command: ^C15"_cc + '"' + std::string(commandWord) + '"' + "^C"_cc);
  }
  // Every command repaints, /LIST after its box too.
  screen::RedrawWindow(false);
  return row ? row->request : InputRequest::None;
}

}  // namespace irc
