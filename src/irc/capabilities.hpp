// The IRCv3 capabilities the client asks for: which of them the server offers, the CAP REQ
// lines that ask for them, the answers to each, and which are in force on the connection.
// Inside irc/ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "irc/sasl.hpp"

namespace irc {

// Every capability the client can use, in the order it asks for them.
enum class Cap : uint8_t {
  MessageTags,
  ServerTime,
  EchoMessage,
  Batch,
  LabeledResponse,
  MultiPrefix,
  UserhostInNames,
  ExtendedJoin,
  AwayNotify,
  AccountNotify,
  Chghost,
  Setname,
  InviteNotify,
  CapNotify,
  AccountTag,
  SelfMessage,   // znc.in/self-message
  Chathistory,   // chathistory, or draft/chathistory while a server offers only that
  EventPlayback, // the same for event-playback
  Sasl,
  Count,
};

// True when the server has acknowledged `cap` on this connection (and not dropped it since).
bool CapEnabled(Cap cap);

// A server's ACK of a REQ must fit in one line of 512 bytes with its prefix; the room left
// for the list once ":" + server + " CAP " + target + " ACK :" and CR LF are counted.
std::size_t CapListRoom(std::string_view server, std::string_view target);

// The names to ask for among `offered`, as the server spells them, in the client's order:
// sasl only when `withSasl`, labeled-response only with batch, and a draft name only when the
// server does not offer the final one.
std::vector<std::string> WantedCaps(const std::vector<sasl::CapToken>& offered, bool withSasl);
// The names cut into lists of at most `room` bytes each (names joined by one blank).
std::vector<std::string> CapRequestLists(const std::vector<std::string>& names, std::size_t room);

// Sends a CAP REQ for each list and notes each as awaiting its answer. The number sent.
std::size_t RequestCaps(const std::vector<std::string>& names, std::size_t room);
// Some REQ is still unanswered.
bool CapRequestsPending();
// The server gives up on the unanswered requests (the log-in's wait has run out).
void ForgetPendingCapRequests();

// What an ACK or NAK answered.
struct CapAnswer {
  bool asked = false;        // it answers one of the client's REQ lines
  bool saslGranted = false;  // an ACK that turned sasl on
  bool saslRefused = false;  // a NAK of a REQ of sasl alone
};
// An ACK: the request whose list it repeats is answered and its capabilities are in force
// ("-name" ones dropped). An ACK that answers no request of the client's changes nothing.
CapAnswer TakeCapAck(std::string_view list);
// A NAK: a request of several capabilities is asked again one at a time, as the server
// refuses a request whole.
CapAnswer TakeCapNak(std::string_view list, std::size_t room);
// CAP NEW after registration: the wanted ones among them are asked for (never sasl).
void TakeCapNew(std::string_view list, std::size_t room);
// CAP DEL: those are no longer in force.
void TakeCapDel(std::string_view list);

// The connection has ended, and a fresh process: nothing in force, nothing asked.
void ForgetCaps();

}  // namespace irc
