// IRC protocol: the server connection and its receive pump, server lines, messages and
// offers, the user's commands, and the help screens.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/net.hpp"
#include "platform/ascii.hpp"
#include "platform/background.hpp"

namespace irc {

// ---- Server connection ----------------------------------------------------------------

inline constexpr std::size_t kLineBufferCap = 64 * 1024;
inline constexpr std::size_t kQuitMessageCount = 6;

// Where a connection is in its life: the connect itself, the log-in until the server's
// welcome, registered, and closed (at the start too, before any connect).
enum class ConnectionPhase : uint8_t { Closed, Connecting, Registering, Registered };

// Why a connection ended; each end decides from it what the user is told and whether the
// connection is made again.
enum class EndReason : uint8_t {
  UserDisconnect,  // /DISCONNECT, /QUIT, the File menu
  Replaced,        // a connect to another server (or the same one again) closes this one first
  ServerClosed,    // the server closed or reset it, after an ERROR line or without a word
  OwnQuit,         // the server relayed the user's own QUIT
  SendFailed,      // a line was to be sent and the connection was no longer up
  Silence,         // the server stayed silent through the client's own PING
  TlsUpgrade,      // the server's strict-transport policy asks for TLS on another port
  LoginRequired,   // the network requires a log-in (sasl_required) that cannot happen
  ConnectFailed,   // the connect itself failed
  ProgramEnd,      // the program is ending
};

// The lines that wait for a token of the send bucket, and the bucket (see SendPaced).
struct SendQueueState {
  std::deque<std::string> lines;  // wire lines with their CR LF, oldest first
  int spent = 0;                  // tokens taken and not yet given back
  int64_t refilledAtMs = 0;       // when the last token came back (or the bucket was full)
  platform::TimerId timer = platform::kNoTimer;
};

// The watch for a silent server (see WatchServer).
struct WatchState {
  bool watching = false;
  int64_t heardAtMs = 0;  // when the server last sent a line
  int64_t pingedAtMs = 0;
  std::string pingToken;  // empty: no PING of the client's own is unanswered
  platform::TimerId timer = platform::kNoTimer;
};

// What reconnecting needs: it outlives the connection that dropped, through the waits and
// the tries, up to the welcome of the next one.
struct ReconnectState {
  // The server to connect to again; empty: no reconnect under way.
  std::string address;
  uint16_t port = 0;
  bool secure = false;
  int waits = 0;  // waits since the last connection that stayed registered long enough
  platform::TimerId timer = platform::kNoTimer;
  bool connecting = false;  // the connection open now is a reconnect
  std::vector<std::string> channels;  // joined when the connection dropped, in the order joined
  std::string focus;
  // Channels whose JOIN has yet to come back before the focus is set back.
  std::vector<std::string> awaited;
};

// The one server connection. Its log-in (login.hpp) is made with it and ended with it.
struct ConnectionState {
  std::string ServerAddress;  // empty: not connected, as far as the user is concerned
  uint16_t ServerPort = 0;
  bool ServerSecure = false;  // the port was written with a plus: TLS
  net::ConnectionHandle ServerHandle = 0;
  std::string QueryFocus;     // channel or nickname that plain text goes to
  std::string LineBuffer;     // bytes of a line still to come (at most kLineBufferCap)
  // The last line was ended by a CR that was the last byte read, so an LF that starts the
  // next read still belongs to that line end.
  bool LfMayFollow = false;
  // A line grew past kLineBufferCap: it was handed on cut, and its rest up to the next line
  // end is being dropped.
  bool DroppingLongLine = false;
  ConnectionPhase Phase = ConnectionPhase::Closed;
  EndReason EndedBy = EndReason::UserDisconnect;  // the last end, once Phase is Closed
  int64_t OpenedAtMs = 0;      // monotonic time of the open
  int64_t RegisteredAtMs = 0;  // monotonic time of the welcome
  // The server has sent at least one whole line on this connection.
  bool LineReceived = false;
  // The server refused the log-in (464, 465): the connection is not made again.
  bool LoginRefused = false;
  // The channels of the link this connection was opened from, joined after the welcome.
  std::vector<std::string> LinkChannels;
  // The other nicknames tried at this connection's first NICK, when the server refused the
  // one before (433, 437): how many have been tried.
  int NicknameTries = 0;
  // The user marked themselves away (/AWAY), with this reason. It outlives a connection
  // that is made again, whose welcome sends AWAY again; any other end clears it.
  bool Away = false;
  std::string AwayReason;
  SendQueueState Queue;
  WatchState Watch;
  ReconnectState Reconnect;

  // The server's welcome (001) has arrived on this connection: registration is over.
  bool Registered() const { return Phase == ConnectionPhase::Registered; }
};
extern ConnectionState Connection;

// Every end of a connection comes here: its timers stop, the lines still waiting are dropped
// (and counted for the user), the handle is closed, the end is noted (a strict-transport
// policy, the channels' members), the user is told as the reason asks, and a reconnect is set
// when the reason and the connection allow one.
void EndConnection(EndReason reason);

// Connects to `address` at `port` (with TLS when `secure`), which become the server in use,
// as the user asked: a reconnect that waits is cancelled.
void ConnectServer(const std::string& address, uint16_t port, bool secure);
// The connect itself, for the user's connect and a reconnect alike.
void OpenServer(const std::string& address, uint16_t port, bool secure);
// The driver holds the server connection open.
bool ServerEstablished();
// Sends one line: at once before the server's welcome, paced after it (see SendPaced).
void SendLine(const std::string& line);
// How much of `text` goes out in the one protocol line `lead` + text + `trail`: as many whole
// characters as fit, measured in the bytes the wire has, and at most `maxCharacters` of them.
// All of it when not one character fits (the line is then cut as SendLine cuts any line).
std::size_t MessagePieceLength(std::string_view lead, std::string_view text, std::string_view trail,
                               std::size_t maxCharacters);
// What a server puts before a line it relays to the other users (":" nick "!" user "@" host
// " "), with user and host at the longest that servers commonly give. Each piece of a long
// message leaves room for it, so that the others get the piece whole.
std::size_t RelayPrefixRoom();
// Sends bytes that are already as the wire has them (UTF-8 from NETWORKS.INI), without the
// conversion from CP437 that SendLine makes.
void SendWireLine(std::string_view bytes);
// Sends one line at once, ahead of the lines waiting: a PONG, a QUIT.
void SendLineAhead(const std::string& line);
// Hands a whole wire line (CR LF included) to the driver now.
void SendWireNow(std::string_view wire);

// ---- Paced sending --------------------------------------------------------------------

inline constexpr std::size_t kMaxLinesWaiting = 1000;

// Sends a wire line when the network's token bucket has a token, or queues it for the next
// (a line past kMaxLinesWaiting is dropped, and the user told).
void SendPaced(std::string wire);
std::size_t LinesWaiting();
// Drops the lines waiting and refills the bucket: the connection they were for is gone. The
// number of lines dropped.
std::size_t EmptySendQueue();

// ---- Dead connection ------------------------------------------------------------------

// A server silent this long is sent a PING of the client's own; silent this much longer, the
// connection is given up as dropped.
inline constexpr int64_t kSilenceBeforePingMs = 120000;
inline constexpr int64_t kSilenceAfterPingMs = 60000;

// Starts watching a connection just established for silence.
void WatchServer();
// The server has sent a line.
void HeardFromServer();
// A PONG: the answer to the client's own PING ends the wait for it.
void TakeOwnPong(std::string_view token);
void StopWatchingServer();

// ---- Reconnecting ---------------------------------------------------------------------

inline constexpr int64_t kFirstReconnectWaitMs = 2000;
inline constexpr int64_t kMaxReconnectWaitMs = 300000;
// A connection that stayed registered this long starts the waits again from the first; one
// that ended sooner (a server that welcomes and then throws the client off) keeps them growing.
inline constexpr int64_t kStayedRegisteredMs = 60000;

// The wait before a reconnect after `waits` earlier ones: 2 s doubled each time up to 300 s,
// then moved by `spread` (-1 to 1) times a fifth of it.
int64_t ReconnectWaitMs(int waits, double spread);
// The connection is ending and is to be made again: what the new one needs is taken from it
// (its server; its channels and query focus once it was registered).
void KeepForReconnect();
// Says when the next try comes and sets its timer.
void ScheduleReconnect();
// The user has ended the connection or made another: no reconnect any more. True (and the
// user told) when one was waiting.
bool CancelReconnect();
// The same without a word: a reconnect would be refused again, or the user has quit.
void ForgetReconnect();
bool ReconnectWaiting();
// A 433 or 437 while registering: NICK again with the next nickname to try (on a reconnect,
// the nickname with "_" added, up to three times; on a connection the user made, the
// network's alt_nick first when set, then those three); false when the refusal is to be
// shown as usual.
bool RetryNickname();
// The welcome of a reconnect: the channels of the dropped connection are joined again, and
// the user marked away again when they were.
void RejoinChannels();
// The user is no longer away as far as the client knows: the connection is gone for good.
void ForgetAway();
// An own JOIN has arrived; after the last one awaited, the query focus is set back.
void JoinArrived(std::string_view channel);
void PumpReceive(bool redraw);
// The user ends the connection: a QUIT with `reason` (when empty, the network's quit_message,
// else a canned one), and the end. A reconnect that waits is cancelled instead.
void Disconnect(const std::string& reason);
// The canned QUIT reasons, rows 0 to 5.
const std::string& QuitMessage(std::size_t row);

// The main loop's check that the server has closed the connection.
void CheckServerClosed();
// The server's welcome has arrived: the connection is registered from now.
void NoteRegistered();
// A 464 or 465: the server refused the log-in, and the connection is not to be made again.
void NoteLoginRefused();

// Puts the connection back as a fresh process has it. No
// call reaches the driver: the connections are the platform's, which may be gone by then.
void ResetState();

// Puts `from` into `to` in the storage `to` already has (it must not lie inside `to`): for
// the texts taken from every received line, a cheaper copy than assign.
inline void CopyInto(std::string& to, std::string_view from) {
  to.resize(from.size());
  if (!from.empty()) std::memcpy(to.data(), from.data(), from.size());
}

// ---- Links ----------------------------------------------------------------------------

struct IrcLink {
  std::string host;
  uint16_t port = 0;
  bool secure = false;
  std::vector<std::string> channels;
};
// An irc:// or ircs:// link: nothing when `text` is none, or not one that can be read.
std::optional<IrcLink> ParseIrcLink(std::string_view text);
// The first link among the blank-separated words of the command line, as given.
std::optional<IrcLink> FindIrcLink(std::string_view commandLine);
// Connects as /SERVER does; the link's channels are joined after the welcome.
void OpenLink(const IrcLink& link);
void JoinLinkChannels();

// ---- Words ----------------------------------------------------------------------------

inline constexpr int kWordSlots = 128;

// Where the blank-separated words of a text stand, in slots 1 to 128. A word is cut out only
// when it is first read, and the words are counted only when Count is first asked for: a
// handler reads the first few words of a line, and a chat line has dozens. The index keeps
// offsets, not the text: each call is handed the text it was started on, which must stay as
// it is while the words are read.
class WordIndex {
 public:
  // Starts over on a text whose blanks among its first 64 bytes `headBlanks` marks, a bit for
  // each. Its words go into the slots from `firstSlot` on (1 or 2); a slot before them reads
  // as empty text. Inline, as every received line is split so.
  void Start(uint64_t headBlanks, int firstSlot = 1) {
    headBlanks_ = headBlanks;
    leading_ = firstSlot - 1;
    cut_ = leading_;
    starts_[1] = 0;
    lengths_[1] = 0;
    next_ = 0;
    count_ = -1;
  }
  // How many slots the words of `text` fill.
  int Count(std::string_view text) const;
  // Word n where it stands in `text`; empty text for a slot without a word.
  std::string_view View(std::string_view text, int n) const {
    return n >= 1 && n <= cut_ ? std::string_view(text.data() + starts_[n], lengths_[n]) : CutTo(text, n);
  }
  // Where word n starts in `text`; npos for a slot without a word.
  std::size_t StartOf(std::string_view text, int n) const;

 private:
  // Cuts the words up to word n and hands it out.
  std::string_view CutTo(std::string_view text, int n) const;
  // The next blank of `text` at or after `from`, or npos.
  std::size_t NextBlank(std::string_view text, std::size_t from) const;

  uint64_t headBlanks_ = 0;  // bit k set where byte k of the text is a blank, for its first 64
  // Words 1 to cut_ are in starts_ and lengths_; word cut_ + 1 starts at next_, if next_ is
  // within the text.
  mutable std::array<uint32_t, kWordSlots + 1> starts_{};
  mutable std::array<uint32_t, kWordSlots + 1> lengths_{};
  int leading_ = 0;  // empty slots before the first word of the text
  mutable int cut_ = 0;
  mutable std::size_t next_ = 0;
  mutable int count_ = 0;  // Count, or -1 while not yet counted
};

// The blank-separated words of a text of its own (a typed command's arguments, say), in slots
// 1 to 128; words beyond the 128th are dropped.
class WordList {
 public:
  WordList() = default;
  explicit WordList(std::string_view text) { Split(text); }
  // How many slots the last Split filled.
  int Count() const { return index_.Count(text_); }
  // Word n; empty text for a slot the last Split did not fill, and after Clear.
  std::string operator[](int n) const { return std::string(View(n)); }
  std::string_view View(int n) const { return index_.View(text_, n); }
  void Clear();
  void Split(std::string_view text);

 private:
  std::string text_;
  WordIndex index_;
};

// True when `word` is the user's nickname as the server's case mapping compares names.
bool IsOwnNickname(std::string_view word);

// ---- Server lines, messages and offers ------------------------------------------------

class Message;

// A line from the server, in CP437.
void HandleServerLine(std::string_view line);
// A line as the server sent it, read as UTF-8 first.
void HandleReceivedLine(std::string_view line);
// The same, parsed into `storage`, whose storage is reused from line to line.
void HandleReceivedLine(std::string_view line, Message& storage);
// A line already parsed: the handler that its command names takes it.
void HandleMessage(const Message& message);
void HandleNotice(const Message& notice);
void HandlePrivmsg(const Message& privmsg);
// Who a NOTICE comes from: its sender, or the server the client is connected to when the
// line has none (NOTICE AUTH, say).
const std::string& NoticeSender(const Message& notice);

struct DccSendRequest {
  std::string fileName;
  net::Octets address{};
  std::string ipv6Address;  // an IPv6 address in text, as such offers give it; address is then 0
  uint16_t port = 0;
  uint64_t size = 0;
  bool passive = false;  // port 0 and a token after the size
  std::string token;     // of a passive offer
};
// Cuts a text that begins with ^A "DCC SEND" into its fields; false when malformed. A name
// in double quotes is the text between them, blanks included.
bool ParseDccSend(const std::string& text, DccSendRequest& request);

// A DCC RESUME (the receiver asks to go on at a position) or DCC ACCEPT (the sender agrees):
// ^A "DCC RESUME" or "DCC ACCEPT", the file name (in double quotes when it holds blanks), the
// port, the position and, for a passive offer, the token.
struct DccResumeRequest {
  bool accept = false;  // DCC ACCEPT; else DCC RESUME
  std::string fileName;
  uint16_t port = 0;
  uint64_t position = 0;
  std::string token;
};
// False when the text is neither, or malformed.
bool ParseDccResume(std::string_view text, DccResumeRequest& request);
// /DCC SEND: offers the file at `path` to `nick`, unless a transfer is open or no address may
// be given (the lines say so). The DCC menu's "Send a file..." comes here too.
void SendDccFile(const std::string& nick, const std::string& path);
// Sends a CTCP request whose body is as the wire has it (a file name's bytes as they are).
void SendDccRequest(const std::string& nick, const std::string& body);

// ---- CTCP -----------------------------------------------------------------------------

// At most one request of a peer is answered in this time; the others are only shown.
inline constexpr int64_t kCtcpAnswerGapMs = 2000;

// A CTCP request or reply: ^A, the request word, a blank and its argument, ^A (which may be
// missing).
struct CtcpMessage {
  std::string request;  // the word, upper-cased
  std::string argument;
};
// Nothing when `text` does not begin with ^A and a word.
std::optional<CtcpMessage> ParseCtcp(std::string_view text);
// A request in `privmsg`, from its sender: shown, and answered when it was sent to the user
// (`toUser`), is one this client answers and no other answer was sent in the last
// kCtcpAnswerGapMs.
void CtcpRequested(const Message& privmsg, const CtcpMessage& request, bool toUser);
// A reply in a NOTICE to the user: shown, a reply to one of the user's PING requests as the
// seconds it took.
void CtcpReplied(const Message& notice, const CtcpMessage& reply);
// /CTCP: sends `request` (upper-cased) to `target`; a PING carries the monotonic milliseconds.
void SendCtcpRequest(const std::string& target, const std::string& request, const std::string& text);
void ResetCtcpState();

// ---- Commands and help ----------------------------------------------------------------

inline constexpr uint16_t kDefaultServerPort = 6667;
inline constexpr uint16_t kDefaultSecurePort = 6697;

// What a line the user entered asks of the loop that runs it, once it has been carried out.
enum class InputRequest {
  None,
  Quit,  // /QUIT: the program is to end (the connection has been ended already)
};

// ---- Member list ----------------------------------------------------------------------

// F2 and /MEMBERS: hides the member list or shows it again; below 100 columns it says that
// the terminal is too narrow for it.
void ToggleMemberList();
// The member list beside the message window, as the main screen keeps it at the end of each
// pass: shown while the frame is 100 columns wide or more, the focus is a channel the user is
// in and the user has not hidden it; drawn again when what it shows has changed or something
// was drawn over it. Showing or hiding it cuts the message window again.
void KeepMemberList();
// Forgets that the user hid the list (a fresh process).
void ResetMemberListState();

// Plain text goes to QueryFocus; a line that begins with "/" is a command.
InputRequest SubmitInput(const std::string& line);
// Carries out one command line ("/JOIN #chan") and repaints the window.
InputRequest InterpretCommand(const std::string& line);
// The command words that InterpretCommand carries out ("/HELP", "/JOIN", ...), in table order.
std::vector<std::string_view> CommandWords();
// Appends the general help screen (empty topic) or the help of one command.
void ShowHelp(const std::string& topic);
// The commands the general help screen lists ("/HELP", "/SERVER", ...), in its order.
std::span<const std::string_view> ListedCommands();

// The upper case of command words, help topics and offered file names.
using platform::UpperCaseAZ;

}  // namespace irc
