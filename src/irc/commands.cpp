// The user's commands: SubmitInput sends plain text to the query focus, InterpretCommand
// carries out a line that begins with "/" through the command table.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "dcc/dcc.hpp"
#include "irc/history.hpp"
#include "irc/ignore.hpp"
#include "irc/irc.hpp"
#include "irc/login.hpp"
#include "irc/members.hpp"
#include "irc/windows.hpp"
#include "net/net.hpp"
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

// What a message is sent as: a PRIVMSG, an ACTION in one, or a NOTICE.
enum class MessageKind { Chat, Action, Notice };

// Sends `text` to `target` in as many lines as it needs, each filled with as many whole
// characters as both the protocol line and its echo line hold, and each shown as it goes
// (with ■ for a character the screen lacks). A send that finds no connection takes the whole
// rest: the user is told once and the echo shows all that fits.
void SendMessage(const std::string& target, const std::string& text, MessageKind kind) {
  const bool action = kind == MessageKind::Action;
  const std::string lead = (kind == MessageKind::Notice ? "NOTICE " : "PRIVMSG ") + target + " :" +
                           (action ? "^AACTION "_cc : "");
  const std::string trail = action ? "^A"_cc : "";
  const std::string names = screen::Coloured(4, std::string(target)) + "^C0:"_cc +
                            screen::Coloured(11, std::string(Nickname()));
  std::string echoLead;
  switch (kind) {
    case MessageKind::Chat: echoLead = "^C0<"_cc + names + "^C0>^C "_cc; break;
    case MessageKind::Action: echoLead = names + "^C0^C "_cc; break;
    case MessageKind::Notice:
      echoLead = "^C0-^C04"_cc + std::string(target) + "^C0:^C11"_cc + std::string(Nickname()) + "^C0-^C "_cc;
      break;
  }
  // Each character is shown as one byte.
  const std::size_t shownRoom = screen::kLineChars - std::min(echoLead.size(), screen::kLineChars);
  const std::string_view typed = text;
  // A first message to a nickname on this connection asks for what came before it.
  // A message or action to a nickname opens the conversation with it; a notice opens none.
  if (kind != MessageKind::Notice) {
    AskHistoryOfConversation(target);
    if (!target.empty() && !IsChannelPrefix(target.front())) OpenQueryWindow(target);
  }
  const LinesOf echoes(target);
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

// The protocol's room for one line before its CR LF.
constexpr std::size_t kMessageBytesMax = 510;

// Set when the command line just carried out was refused as too long: it asks nothing of the
// loop then (a /QUIT refused so does not end the program).
bool LineRefused = false;

// True when `line` fits one message as the wire has it. A line that does not is refused whole,
// and the user told: cut, it would do something other than what was typed.
bool FitsOneMessage(const std::string& line) {
  const std::size_t bytes = line.size();
  if (bytes <= kMessageBytesMax) return true;
  LineRefused = true;
  screen::AppendLine("- ^C4ERROR!^C3 The line is too long for one message ("_cc + std::to_string(bytes) +
                     " bytes of at most " + std::to_string(kMessageBytesMax) + ").");
  return false;
}

// Sends a command's one protocol line when it fits; false when it was refused.
bool SendCommandLine(const std::string& line) {
  if (!FitsOneMessage(line)) return false;
  SendLine(line);
  return true;
}

void InsufficientArguments(std::string_view command) {
  screen::AppendLine("- Insufficient arguments for /" + std::string(command) + " command.");
}

// The channel a command acts on when none is typed: the query focus, when it is a channel.
// Empty (and the user told) when there is none.
std::string FocusChannel() {
  const std::string& focus = Connection.QueryFocus;
  if (!focus.empty() && IsChannelPrefix(focus.front())) return focus;
  screen::AppendLine("- ^C3You must specify a channel, or have a channel query focus."_cc);
  return {};
}

// The text after word `n` and the one blank that follows it; empty when there is none.
std::string TextAfterWord(const std::string& commandArgs, const WordList& words, int n) {
  std::size_t start = 0;
  for (int w = 1; w <= n; ++w) start += words.View(w).size() + 1;
  return start < commandArgs.size() ? commandArgs.substr(start) : std::string();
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

// The address a peer is told to connect to for `nick`: dcc_address, else the server
// connection's own address. Through a proxy only dcc_address, after the user agreed to show
// it; nothing, with the line, when no address may or can be given.
std::optional<std::string> OwnDccAddress(const std::string& nick) {
  const settings::NetworkSettings dcc = settings::NetworkFor(settings::kDefaultSection);
  if (!NetworkProxy().host.empty()) {
    if (dcc.dccAddress.empty()) {
      screen::AppendLine("- ^C4ERROR!^C3 Set dcc_address in NETWORKS.INI to offer files through a proxy."_cc);
      return std::nullopt;
    }
    if (ui::Confirm("Show your address to " + nick + "?", "DCC") != 1) {
      screen::AppendLine("- ^C3DCC cancelled: it would go around the proxy."_cc);
      return std::nullopt;
    }
    return dcc.dccAddress;
  }
  if (!dcc.dccAddress.empty()) return dcc.dccAddress;
  std::string local = ServerEstablished() ? net::TcpLocalAddress(Connection.ServerHandle) : std::string();
  if (local.empty()) {
    screen::AppendLine("- ^C4ERROR!^C3 Connect to a server first: a peer is told your address through it."_cc);
    return std::nullopt;
  }
  return local;
}

void Accept(const std::string&, const WordList&) {
  auto& offer = dcc::DccOffer;
  if (!offer.Waiting) {
    screen::AppendLine("- ^C3There is no current waiting ^C0DCC SEND^C3 offer."_cc);
    return;
  }
  if (offer.Passive) {
    // The sender connects to us: it is told our address.
    const std::optional<std::string> address = OwnDccAddress(offer.Sender);
    if (!address) {
      dcc::DccReset();
      return;
    }
    offer.OwnAddress = *address;
  } else if (!NetworkProxy().host.empty()) {
    // A transfer goes straight to its peer, never through the network's proxy: it would show
    // the user's own address, so the user is asked first.
    const std::string address = dcc::OfferAddress(offer.Address, offer.Ipv6Address);
    if (ui::Confirm("Connect to " + address + " outside the proxy?", "DCC") != 1) {
      dcc::DccReset();
      screen::AppendLine("- ^C3DCC cancelled: it would go around the proxy."_cc);
      return;
    }
  }
  if (const std::optional<uint64_t> position = dcc::ResumablePosition()) {
    const std::string question =
        "Resume at byte " + std::to_string(*position) + " of " + std::to_string(offer.FileSize) + "?";
    if (ui::Confirm(question, "Resume") == 1) {
      dcc::DccRequestResume(*position);
      return;
    }
  }
  dcc::DccAccept();
}

void StopDcc(const std::string&, const WordList&) {
  if (dcc::DccSending.Handle != net::kNoConnection) {
    dcc::DccSendStop();
  } else if (dcc::DccOffer.Handle != net::kNoConnection) {
    dcc::DccStop();
  } else {
    screen::AppendLine("- ^C3There is no active DCC session to stop."_cc);
  }
}

// /DCC SEND nickname file: offers the file; the rest of the line after the nickname is the
// path, blanks and all.
void Dcc(const std::string& commandArgs, const WordList& words) {
  const std::string afterTarget = TextAfterTarget(commandArgs, words);
  const std::size_t blank = afterTarget.find(' ');
  const std::string nick = afterTarget.substr(0, blank);
  const std::string path = blank == std::string::npos ? std::string() : afterTarget.substr(blank + 1);
  if (UpperCaseAZ(words[1]) != "SEND" || nick.empty() || path.empty()) {
    screen::AppendLine("- Usage: ^C0/DCC SEND^C nickname file"_cc);
    return;
  }
  SendDccFile(nick, path);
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
  SendMessage(words[1], TextAfterTarget(commandArgs, words), MessageKind::Chat);
}

void Me(const std::string& commandArgs, const WordList&) {
  if (Connection.QueryFocus.empty()) {
    screen::AppendLine("- Cannot send message. There is no query focus.");
    return;
  }
  // A copy: a send that finds the connection gone empties QueryFocus, and the echo line still
  // names where the action was meant to go.
  SendMessage(std::string(Connection.QueryFocus), commandArgs, MessageKind::Action);
}

void Whois(const std::string& commandArgs, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- Insufficient arguments for /WHOIS command.");
    return;
  }
  SendCommandLine("WHOIS " + commandArgs);
}

void Names(const std::string& commandArgs, const WordList&) { SendCommandLine("NAMES " + commandArgs); }

// A full list asks first; the box pumps the server connection, so no word is read after it.
void List(const std::string& commandArgs, const WordList&) {
  if (!commandArgs.empty() && commandArgs != "*") {
    SendCommandLine("LIST " + commandArgs);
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
    SendCommandLine("TOPIC " + commandArgs);
  } else {
    SendCommandLine("TOPIC " + words[1] + " :" + TextAfterTarget(commandArgs, words));
  }
}

void Mode(const std::string& commandArgs, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- Unsufficient arguments for /MODE command.");
    return;
  }
  if (!SendCommandLine("MODE " + commandArgs)) return;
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
  if (!Connection.ServerAddress.empty()) {
    if (!SendCommandLine("NICK " + newNickname)) return;
    if (settings::Config.Nickname.empty()) settings::Config.Nickname = newNickname;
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
  // A key, when one follows the channel, goes with it.
  const std::string channel = words[1];
  if (!SendCommandLine("JOIN " + channel + (words.Count() > 1 ? " " + words[2] : std::string()))) return;
  const LinesOf row(channel);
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
  if (!SendCommandLine("PART " + channel)) return;
  const LinesOf row(channel);
  screen::AppendLine("- ^C3Attempting to leave channel^C4 "_cc + std::string(channel));
}

void Query(const std::string&, const WordList& words) {
  if (words.Count() == 0) {
    screen::AppendLine("- ^C3Changed query focus to^C4 <none>"_cc);
    FocusOn("");
    return;
  }
  OpenQueryWindow(words[1]);
  FocusOn(words[1]);
  const LinesOf row(words[1]);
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

void Raw(const std::string& commandArgs, const WordList&) { SendCommandLine(commandArgs); }

void Clear(const std::string&, const WordList&) { screen::ClearScrollbacks(); }

// /WINDOW N: number N becomes the focus, as Alt and a digit make it; /WINDOW alone lists them.
void Window(const std::string&, const WordList& words) {
  if (words.Count() == 0) {
    const std::vector<std::string> lines = WindowListLines();
    if (lines.empty()) screen::AppendLine("- There are no channels or conversations to number.");
    for (const std::string& line : lines) screen::AppendLine(line);
    return;
  }
  const std::string_view word = words.View(1);
  const bool digits = !word.empty() && word.size() <= 4 && word.find_first_not_of("0123456789") == std::string_view::npos;
  if (words.Count() > 1 || !digits) {
    screen::AppendLine("- ^C4ERROR!^C3 /WINDOW takes the number of a channel or conversation."_cc);
    return;
  }
  if (!FocusNumber(static_cast<int>(net::ReadDecimal(word)))) screen::Beep();
}

// /CLOSE [nickname]: the conversation ends; without a nickname, the focus's.
void Close(const std::string&, const WordList& words) {
  const std::string name = words.Count() > 0 ? words[1] : Connection.QueryFocus;
  const NumberedWindow* window = FindWindow(name);
  if (window == nullptr || !window->query) {
    if (name.empty()) {
      screen::AppendLine("- ^C3You must name a private conversation to close, or have one in focus."_cc);
    } else {
      screen::AppendLine("- ^C3There is no private conversation with^C4 "_cc + std::string(name) + "^C3 to close."_cc);
    }
    return;
  }
  CloseWindow(std::string(window->name));
}

void Members(const std::string&, const WordList&) { ToggleMemberList(); }

// The reason is the text after the command word; without one, Disconnect chooses it.
void DisconnectCommand(const std::string& commandArgs, const WordList&) {
  if (FitsOneMessage("QUIT :" + commandArgs)) Disconnect(commandArgs);
}

// The loop ends the program once the command comes back (its row asks for it).
void Quit(const std::string& commandArgs, const WordList&) {
  if (ServerEstablished() && FitsOneMessage("QUIT :" + commandArgs)) Disconnect(commandArgs);
}

// /AWAY [reason]: away with the reason, back without one.
void Away(const std::string& commandArgs, const WordList& words) {
  const bool away = words.Count() > 0;
  if (!SendCommandLine(away ? "AWAY :" + commandArgs : "AWAY")) return;
  // A send that found no connection has ended it: nobody is away then.
  Connection.Away = away && !Connection.ServerAddress.empty();
  Connection.AwayReason = Connection.Away ? commandArgs : std::string();
}

// /NOTICE target text: sent, and echoed, in as many lines as the text needs.
void Notice(const std::string& commandArgs, const WordList& words) {
  const std::string text = TextAfterTarget(commandArgs, words);
  if (words.View(1).empty() || text.empty()) return InsufficientArguments("NOTICE");
  SendMessage(words[1], text, MessageKind::Notice);
}

// /INVITE nickname [channel]: the focus channel when none is typed.
void Invite(const std::string&, const WordList& words) {
  if (words.View(1).empty()) return InsufficientArguments("INVITE");
  const std::string channel = words.View(2).empty() ? FocusChannel() : words[2];
  if (channel.empty()) return;
  SendCommandLine("INVITE " + words[1] + " " + channel);
}

// /KICK [channel] nickname [reason]: the focus channel when the first word names none.
void Kick(const std::string& commandArgs, const WordList& words) {
  const bool channelTyped = !words.View(1).empty() && IsChannelPrefix(words.View(1).front());
  const int nickWord = channelTyped ? 2 : 1;
  if (words.Count() < nickWord || words.View(nickWord).empty()) return InsufficientArguments("KICK");
  const std::string channel = channelTyped ? words[1] : FocusChannel();
  if (channel.empty()) return;
  const std::string reason = TextAfterWord(commandArgs, words, nickWord);
  SendCommandLine("KICK " + channel + " " + words[nickWord] + (reason.empty() ? "" : " :" + reason));
}

// Servers take three modes with their parameters in one MODE line unless they say more.
constexpr int kModesPerLine = 3;

// /OP, /DEOP, /VOICE and /DEVOICE nick...: the MODE the user would type on the focus channel,
// three nicknames a line.
void SetMemberMode(std::string_view command, std::string_view change, const WordList& words) {
  std::vector<std::string> nicknames;
  for (int n = 1; n <= words.Count(); ++n) {
    if (!words.View(n).empty()) nicknames.push_back(words[n]);
  }
  if (nicknames.empty()) return InsufficientArguments(command);
  const std::string channel = FocusChannel();
  if (channel.empty()) return;
  for (std::size_t first = 0; first < nicknames.size(); first += kModesPerLine) {
    const std::size_t end = std::min(nicknames.size(), first + kModesPerLine);
    std::string modes(change.substr(0, 1)), targets;
    for (std::size_t n = first; n < end; ++n) {
      modes += change.substr(1);
      targets += " " + nicknames[n];
    }
    if (!SendCommandLine("MODE " + channel + " " + modes + targets)) return;
  }
}
void Op(const std::string&, const WordList& words) { SetMemberMode("OP", "+o", words); }
void Deop(const std::string&, const WordList& words) { SetMemberMode("DEOP", "-o", words); }
void Voice(const std::string&, const WordList& words) { SetMemberMode("VOICE", "+v", words); }
void Devoice(const std::string&, const WordList& words) { SetMemberMode("DEVOICE", "-v", words); }

// /BAN mask on the focus channel: a bare nickname bans its host when the client knows it.
void Ban(const std::string&, const WordList& words) {
  if (words.View(1).empty()) return InsufficientArguments("BAN");
  const std::string channel = FocusChannel();
  if (channel.empty()) return;
  std::string mask = words[1];
  if (mask.find_first_of("!@") == std::string::npos) {
    const PersonInfo* person = FindPerson(mask);
    mask = person && !person->host.empty() ? "*!*@" + person->host : mask + "!*@*";
  }
  SendCommandLine("MODE " + channel + " +b " + mask);
}

// /IGNORE [mask]: lists the masks, or adds one.
void Ignore(const std::string&, const WordList& words) {
  if (words.View(1).empty()) {
    const std::vector<std::string>& masks = IgnoredMasks();
    if (masks.empty()) return screen::AppendLine("- ^C3Nobody is ignored."_cc);
    std::string list;
    for (const std::string& mask : masks) list += (list.empty() ? "" : ", ") + std::string(mask);
    return screen::AppendLine("- ^C3Ignored^C0: "_cc + list);
  }
  const std::string mask = IgnoreMask(words.View(1));
  AddIgnoredMask(mask);
  screen::AppendLine("- ^C3Ignoring^C0 "_cc + std::string(mask));
}

void Unignore(const std::string&, const WordList& words) {
  if (words.View(1).empty()) return InsufficientArguments("UNIGNORE");
  const std::string mask = IgnoreMask(words.View(1));
  if (RemoveIgnoredMask(mask)) {
    screen::AppendLine("- ^C3No longer ignoring^C0 "_cc + std::string(mask));
  } else {
    screen::AppendLine("- ^C3Not ignoring^C0 "_cc + std::string(mask));
  }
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
    {"/DCC", Dcc},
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
    {"/J", Join},
    {"/PART", Part},
    {"/QUERY", Query},
    {"/WINDOW", Window},
    {"/CLOSE", Close},
    {"/HISTORY", History},
    {"/RAW", Raw},
    {"/QUOTE", Raw},
    {"/CTCP", Ctcp},
    {"/CLEAR", Clear},
    {"/MEMBERS", Members},
    {"/DIS", DisconnectCommand},
    {"/DISCON", DisconnectCommand},
    {"/DISCONNECT", DisconnectCommand},
    {"/QUIT", Quit, InputRequest::Quit},
    {"/AWAY", Away},
    {"/NOTICE", Notice},
    {"/INVITE", Invite},
    {"/KICK", Kick},
    {"/IGNORE", Ignore},
    {"/UNIGNORE", Unignore},
    {"/OP", Op},
    {"/DEOP", Deop},
    {"/VOICE", Voice},
    {"/DEVOICE", Devoice},
    {"/BAN", Ban},
};

}  // namespace

void SendDccFile(const std::string& nick, const std::string& path) {
  if (dcc::TransferOpen()) {
    screen::AppendLine("- ^C4ERROR!^C3 A transfer is open; /STOP it first."_cc);
    return;
  }
  const std::optional<std::string> address = OwnDccAddress(nick);
  if (!address) return;
  dcc::DccSendFile(nick, path, *address);
}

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
    SendMessage(std::string(Connection.QueryFocus), line, MessageKind::Chat);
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
  LineRefused = false;
  if (row) {
    row->carryOut(commandArgs, words);
  } else {
    screen::AppendLine("- Unrecognized command: ^C15"_cc + '"' + std::string(commandWord) + '"' + "^C"_cc);
  }
  // Every command repaints, /LIST after its box too.
  screen::RedrawWindow(false);
  return row && !LineRefused ? row->request : InputRequest::None;
}

}  // namespace irc
