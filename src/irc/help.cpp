// The help screens: the general screen, and one topic per command.
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "irc/irc.hpp"
#include "platform/cp437.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;

// The commands the general screen lists, in its order: the first ten on one row, the rest on
// the next.
constexpr std::string_view kListedCommands[] = {
    "/HELP", "/SERVER", "/DISCONNECT", "/CLEAR", "/JOIN", "/PART",  "/QUERY", "/MSG", "/ME", "/NICK",
    "/MODE", "/TOPIC",  "/RAW",        "/ACCEPT", "/STOPDCC", "/WHOIS", "/NAMES", "/LIST", "/CTCP", "/HISTORY",
    "/QUIT", "/AWAY",   "/NOTICE",     "/INVITE", "/KICK",    "/IGNORE", "/UNIGNORE", "/OP", "/DEOP", "/VOICE",
    "/DEVOICE", "/BAN",
    // The channels and conversations by number.
    "/WINDOW", "/CLOSE",
};
// Where each row of the list after the first starts.
constexpr std::size_t kCommandsOnFirstRow = 10;
// The second row holds entries 10 to 20, /MODE to /QUIT. The counts are kept by hand beside
// kListedCommands: a command put into the middle of the list pushes the last one of its row, and
// of each counted row after it, down to the next row unless the count grows with it.
constexpr std::size_t kCommandsOnSecondRow = 11;
// Entries 21 to 31, /AWAY to /BAN, make the third row.
constexpr std::size_t kCommandsOnThirdRow = 11;
// Each start is also the end, not included, of the row before it, so no command is shown twice or
// left out between rows. Here 10 + 11 = 21, which is /AWAY.
constexpr std::size_t kThirdRowStart = kCommandsOnFirstRow + kCommandsOnSecondRow;
// 21 + 11 = 32, which is /WINDOW. The fourth row has no count of its own: it runs to the end of
// the list, so a command added after /CLOSE appears there with no constant changed.
constexpr std::size_t kFourthRowStart = kThirdRowStart + kCommandsOnThirdRow;

// `lead` and the listed commands from `from` up to `to`, in white, a blank between each two.
std::string CommandRow(const std::string& lead, std::size_t from, std::size_t to) {
  // The colour is set once, after the lead, and is not ended in this row, so it covers the
  // commands and the blanks between them but not the lead.
  std::string row = lead + "^C0"_cc;
  // `to` itself is not included: 0 and 10 give /HELP to /NICK. Nothing here checks the range, so
  // `to` must be no more than the size of kListedCommands; when `from` equals `to`, the row is
  // just the lead and the colour code.
  for (std::size_t n = from; n < to; ++n) {
    // The blank goes in front of every command but the row's first, so the row has none at its
    // end.
    if (n > from) row += ' ';
    row += kListedCommands[n];
  }
  return row;
}

// The command rows are made from kListedCommands, so a command added there reaches this screen by
// itself; the rest is fixed text, to be changed by hand when a key or a menu changes.
const std::vector<std::string>& GeneralScreen() {
  // Built at the first call and kept until the program ends, so the reference handed out stays
  // valid and later calls build nothing.
  static const std::vector<std::string> lines = {
      "- This is the ^C0Halvane^C help display."_cc,
      "- ^C4Command list^C0:^C (Type ^C0/HELP <command>^C for extended help on something)"_cc,
      CommandRow("- ", 0, kCommandsOnFirstRow),
      CommandRow("  ", kCommandsOnFirstRow, kThirdRowStart),
      CommandRow("  ", kThirdRowStart, kFourthRowStart),
      CommandRow("  ", kFourthRowStart, std::size(kListedCommands)),
      "-",
      "- Also, the ^C0Page Up^C and ^C0Page Down^C buttons will scroll through the buffered log."_cc,
      "- ^C0Alt+B^C inserts a BOLD marker. ^C0Alt+C^C inserts a COLOR marker. You need to type a"_cc,
      "- valid number from the mIRC color set after the color marker for it to work.",
      "- ^C0Alt+F^C opens the file menu, ^C0Alt+O^C opens the options menu, and ^C0Alt+D"_cc,
      "- opens the DCC menu. The ^C0Escape^C button exits any drop down menu."_cc,
      "- ^C0Left Right Home End Delete Ctrl+arrows^C edit, ^C0Up Down^C recall, ^C0Tab^C completes."_cc,
      "- ^C0Ctrl+A Ctrl+E^C go to the start and the end; ^C0Ctrl+U Ctrl+K^C cut to the start and"_cc,
      "- to the end, ^C0Ctrl+W^C the word before the cursor; ^C0Ctrl+Y^C puts back what was cut."_cc,
      "- ^C0Ctrl+B Ctrl+C Ctrl+O Ctrl+_ Ctrl+V^C insert BOLD, COLOR, reset, underline and"_cc,
      "- reverse markers. ^C0Ctrl+L^C redraws. ^C0Alt+A^C: activity. ^C0Alt+V^C: the focus alone."_cc,
      "- ^C0Alt+1^C to ^C0Alt+0^C, ^C0Ctrl+N^C and ^C0Ctrl+P^C go to another channel or conversation."_cc,
      "-",
      "- For more help, see ^C0man halvane^C and the README."_cc,
  };
  return lines;
}

// One topic, reachable by any of its keys: STOP and STOPDCC lead to the same lines.
struct HelpTopic {
  // The keys are in capitals and without the slash, the form ShowHelp brings the user's word to; a
  // key written as "/Join" would never match. They are views, so they must refer to text that
  // outlives the table, as string literals do.
  std::vector<std::string_view> keys;
  // The first line is the heading, starting with "- "; those after it are indented by two blanks.
  // They are shown in this order.
  std::vector<std::string> lines;
};

// This table and kListedCommands are separate, and nothing compares them. Each listed command has
// a topic here, so a new one needs an entry in both; DCC and MEMBERS have a topic without being
// listed.
const std::vector<HelpTopic>& TopicTable() {
  // Static, because FindTopic hands out pointers into it: a table built anew for each call would
  // leave them dangling.
  static const std::vector<HelpTopic> table = {
      {{"HELP"},
       {"- Command help for ^C0/HELP"_cc,
        "  ^C5Description^C0:^C Invokes internal help system. You can specify a command"_cc,
        "  after ^C0/HELP^C to see a more detailed description of it."_cc,
        "  ^C5Syntax^C0:^C /HELP <command>"_cc}},
      {{"ACCEPT"},
       {"- Command help for ^C0/ACCEPT"_cc,
        "  ^C5Description^C0:^C Accepts the most recently offered DCC file transfer."_cc,
        "  ^C5Syntax^C0:^C /ACCEPT"_cc}},
      {{"STOP", "STOPDCC"},
       {"- Command help for ^C0/STOP^C and ^C0/STOPDCC"_cc,
        "  ^C5Description^C0:^C Cancels any currently active DCC file transfer."_cc,
        "  ^C5Syntax^C0:^C /STOP"_cc}},
      {{"DCC"},
       {"- Command help for ^C0/DCC"_cc,
        "  ^C5Description^C0:^C Offers a file to a user, who receives it with DCC SEND."_cc,
        "  A resume the receiver asks for is answered. NETWORKS.INI's [*] section sets"_cc,
        "  dcc_folder, dcc_names (dos: 8.3 names), dcc_ports and dcc_address."_cc,
        "  ^C5Syntax^C0:^C /DCC SEND <nickname> <file>"_cc}},
      {{"SERVER"},
       {"- Command help for ^C0/SERVER"_cc,
        "  ^C5Description^C0:^C Connect to a server by host name or address (IPv6 too)."_cc,
        "  A plus sign before the port means TLS; a lone + means +6697.",
        "  ^C5Syntax^C0:^C /SERVER [Host name or address] [Port or +Port]"_cc}},
      {{"MSG"},
       {"- Command help for ^C0/MSG"_cc,
        "  ^C5Description^C0:^C Sends a message to a recipient other than the current query."_cc,
        "  ^C5Syntax^C0:^C /MSG [Recipient] [Message]"_cc}},
      {{"ME"},
       {"- Command help for ^C0/ME"_cc,
        "  ^C5Description^C0:^C Sends an action message to the current query focus."_cc,
        "  ^C5Syntax^C0:^C /ME [Your action]"_cc}},
      {{"WHOIS"},
       {"- Command help for ^C0/WHOIS"_cc,
        "  ^C5Description^C0:^C Requests information about a user from the server."_cc,
        "  ^C5Syntax^C0:^C /WHOIS [User]"_cc}},
      {{"NAMES"},
       {"- Command help for ^C0/NAMES"_cc,
        "  ^C5Description^C0:^C Lists all of the users in the specified channel."_cc,
        "  ^C5Syntax^C0:^C /NAMES [Channel]"_cc}},
      {{"LIST"},
       {"- Command help for ^C0/LIST"_cc,
        "  ^C5Description^C0:^C Get a channel list from the server. You can specify an"_cc,
        "  optional search string to see only channels containg it in their names.",
        "  ^C5Syntax^C0:^C /LIST [Search string]"_cc}},
      {{"TOPIC"},
       {"- Command help for ^C0/TOPIC"_cc,
        "  ^C5Description^C0:^C Reads the topic from the channel you specify. You may also"_cc,
        "  follow the channel name with a new topic line to change it if you have",
        "  the permission to do so.",
        "  ^C5Syntax^C0:^C /TOPIC [Channel] [New topic line]"_cc}},
      {{"MODE"},
       {"- Command help for ^C0/MODE"_cc,
        "  ^C5Description^C0:^C Allows you to set channel modes if you have permission."_cc,
        "  ^C5Syntax^C0:^C /MODE [Channel] [Modes]"_cc}},
      {{"NICK"},
       {"- Command help for ^C0/NICK"_cc,
        "  ^C5Description^C0:^C This will change your current nickname on a server."_cc,
        "  ^C5Syntax^C0:^C /NICK [New nickname]"_cc}},
      {{"JOIN", "J"},
       {"- Command help for ^C0/JOIN"_cc,
        "  ^C5Description^C0:^C Attempts to join the specified channel on a server."_cc,
        "  ^C5Syntax^C0:^C /JOIN [Channel]"_cc}},
      {{"PART"},
       {"- Command help for ^C0/PART"_cc,
        "  ^C5Description^C0:^C Leave a channel you specify. If none, then leaves the"_cc,
        "  channel that currently has query focus.",
        "  ^C5Syntax^C0:^C /PART [Channel]"_cc}},
      {{"QUERY"},
       {"- Command help for ^C0/QUERY"_cc,
        "  ^C5Description^C0:^C Change the query focus to a new user or channel. A query"_cc,
        "  focus determines what channel or user receives the messages you type.",
        "  ^C5Syntax^C0:^C /QUERY [Channel or user]"_cc}},
      {{"WINDOW"},
       {"- Command help for ^C0/WINDOW"_cc,
        "  ^C5Description^C0:^C Lists the numbered channels and conversations, or makes number N the focus."_cc,
        "  ^C5Syntax^C0:^C /WINDOW [Number]"_cc}},
      {{"CLOSE"},
       {"- Command help for ^C0/CLOSE"_cc,
        "  ^C5Description^C0:^C Closes a private conversation (the focus one without a nickname)."_cc,
        "  ^C5Syntax^C0:^C /CLOSE [Nickname]"_cc}},
      {{"HISTORY"},
       {"- Command help for ^C0/HISTORY"_cc,
        "  ^C5Description^C0:^C Shows older messages of the query focus, when the server keeps them."_cc,
        "  ^C5Syntax^C0:^C /HISTORY [Number]"_cc}},
      {{"RAW", "QUOTE"},
       {"- Command help for ^C0/RAW"_cc,
        "  ^C5Description^C0:^C Sends a line you type to the server verbatim. This is"_cc,
        "  really just for debugging. Only use it if you have knowledge of the IRC",
        "  protocol.",
        "  ^C5Syntax^C0:^C /RAW [Line to send]"_cc}},
      {{"CLEAR"},
       {"- Command help for ^C0/CLEAR"_cc,
        "  ^C5Description^C0:^C Completely clears the display memory and gives a fresh screen."_cc,
        "  ^C5Syntax^C0:^C /CLEAR"_cc}},
      {{"DISCONNECT", "DISCON", "DIS"},
       {"- Command help for ^C0/DISCONNECT /DISCON^C and ^C0/DIS"_cc,
        "  ^C5Description^C0:^C Disconnects from any currently connected server."_cc,
        "  ^C5Syntax^C0:^C /DISCONNECT"_cc}},
      {{"CTCP"},
       {"- Command help for ^C0/CTCP"_cc,
        "  ^C5Description^C0:^C Asks a user's client for VERSION, PING, TIME or CLIENTINFO."_cc,
        "  ^C5Syntax^C0:^C /CTCP [Nickname] [Request] [Text]"_cc}},
      {{"MEMBERS"},
       {"- Command help for ^C0/MEMBERS"_cc,
        "  ^C5Description^C0:^C Shows or hides the member list of a terminal 100 or more columns wide."_cc,
        "  ^C5Syntax^C0:^C /MEMBERS"_cc}},
      {{"QUIT"},
       {"- Command help for ^C0/QUIT"_cc,
        "  ^C5Description^C0:^C Closes any current server connection and exits Halvane."_cc,
        "  ^C5Syntax^C0:^C /QUIT"_cc}},
      {{"AWAY"},
       {"- Command help for ^C0/AWAY"_cc,
        "  ^C5Description^C0:^C Marks you away with the reason you give, or back without one."_cc,
        "  ^C5Syntax^C0:^C /AWAY [Reason]"_cc}},
      {{"NOTICE"},
       {"- Command help for ^C0/NOTICE"_cc,
        "  ^C5Description^C0:^C Sends a notice to a user or channel; clients never answer one."_cc,
        "  ^C5Syntax^C0:^C /NOTICE [Recipient] [Text]"_cc}},
      {{"INVITE"},
       {"- Command help for ^C0/INVITE"_cc,
        "  ^C5Description^C0:^C Invites a user to a channel, the query focus when none is given."_cc,
        "  ^C5Syntax^C0:^C /INVITE [Nickname] [Channel]"_cc}},
      {{"KICK"},
       {"- Command help for ^C0/KICK"_cc,
        "  ^C5Description^C0:^C Removes a user from a channel, the query focus when none is"_cc,
        "  given, with an optional reason.",
        "  ^C5Syntax^C0:^C /KICK [Channel] [Nickname] [Reason]"_cc}},
      {{"IGNORE"},
       {"- Command help for ^C0/IGNORE"_cc,
        "  ^C5Description^C0:^C Hides the messages, notices and invitations of anyone whose"_cc,
        "  nick!user@host matches the mask (* and ? are wild cards; a bare nickname is",
        "  nick!*@*). Without a mask, lists those ignored. They are kept in IGNORE.INI.",
        "  ^C5Syntax^C0:^C /IGNORE [Mask]"_cc}},
      {{"UNIGNORE"},
       {"- Command help for ^C0/UNIGNORE"_cc,
        "  ^C5Description^C0:^C Stops ignoring the mask given to ^C0/IGNORE^C."_cc,
        "  ^C5Syntax^C0:^C /UNIGNORE [Mask]"_cc}},
      {{"OP", "DEOP"},
       {"- Command help for ^C0/OP^C and ^C0/DEOP"_cc,
        "  ^C5Description^C0:^C Gives or takes channel operator status in the query focus."_cc,
        "  ^C5Syntax^C0:^C /OP [Nickname ...]"_cc}},
      {{"VOICE", "DEVOICE"},
       {"- Command help for ^C0/VOICE^C and ^C0/DEVOICE"_cc,
        "  ^C5Description^C0:^C Gives or takes the right to speak in the query focus."_cc,
        "  ^C5Syntax^C0:^C /VOICE [Nickname ...]"_cc}},
      {{"BAN"},
       {"- Command help for ^C0/BAN"_cc,
        "  ^C5Description^C0:^C Bans a mask from the query focus; a nickname bans its host"_cc,
        "  when it is known, else nick!*@*.",
        "  ^C5Syntax^C0:^C /BAN [Mask or nickname]"_cc}},
  };
  return table;
}

// Only a whole key matches, capitals included: "DIS" and "DISCON" are found because both are keys,
// while "DISC" is not. Null means that there is no such topic, which the caller has to check for.
// Should two topics share a key, the earlier one in the table wins.
const HelpTopic* FindTopic(const std::string& key) {
  for (const HelpTopic& topic : TopicTable()) {
    for (std::string_view candidate : topic.keys) {
      if (candidate == key) return &topic;
    }
  }
  return nullptr;
}

// Each entry goes to the screen by a call of its own, in order, with its colour codes already in
// the text.
void AppendLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) screen::AppendLine(line);
}

}  // namespace

// The span refers to the constant array itself, so it stays valid for the whole run. Its entries
// keep their slash, unlike the topic keys, so one has to lose it before it is compared with a key.
std::span<const std::string_view> ListedCommands() { return kListedCommands; }

// The word may come in either case and with or without its slash: "/join" becomes "/JOIN", then
// "JOIN", and finds the topic that JOIN and J share. Blanks are not trimmed here, so "join " finds
// nothing.
void ShowHelp(const std::string& topic) {
  // This row sets the help apart from what was on the screen before, whichever of the three
  // outcomes follows.
  screen::AppendLine("-");
  // No word means the general screen; without this return the empty key would go on to be looked
  // up and reported as having no help.
  if (topic.empty()) {
    AppendLines(GeneralScreen());
    return;
  }
  // Only one leading slash is dropped: "//stop" asks for the topic "/STOP", which has none.
  std::string key = UpperCaseAZ(topic);
  // A lone "/" leaves an empty key here, which matches no topic and ends in the message below.
  if (key[0] == '/') key.erase(0, 1);
  if (const HelpTopic* found = FindTopic(key)) {
    // `found` points into the static table, so its lines need no copy.
    AppendLines(found->lines);
  } else {
    // The word is shown as it was looked up, not as it was typed: "/foo" is reported as FOO.
    screen::AppendLine("- ^C4No extended help available for^C0 "_cc + std::string(key) + "^C4."_cc);
  }
}

}  // namespace irc
