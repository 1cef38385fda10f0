// The user's own messages as the server hands them back: with echo-message the echo of a
// line the client sent and showed already is not shown again (matched by its label with
// labeled-response, else by its target and text), and a line from the user's own nickname
// that this client did not send (another device behind a bouncer) is shown as an own line.
// Inside irc/ only.
#pragma once

#include <cstddef>
#include <string>

namespace irc {

class Message;

// The most labels and sent lines kept for their echoes; the oldest goes first.
inline constexpr std::size_t kSentLinesKept = 200;

// A wire line (UTF-8, with its CR LF) about to be sent: a PRIVMSG or NOTICE is noted for its
// echo, and given a label tag in front when labeled-response is in force.
void NoteOwnMessage(std::string& wire);
// A PRIVMSG or NOTICE from the user's own nickname to another target: its echo is taken and
// not shown, any other is shown as an own line. True when it was taken here.
bool TakeOwnMessage(const Message& message);
// The server's ACK of a labeled line: nothing to show.
void OnLabeledAck(const Message& ack);
// The label a labeled-response batch was opened with is that of the lines in it.
void NoteLabeledBatch(const Message& batchStart);

// A new connection, and a fresh process: nothing sent, nothing labeled.
void ForgetOwnMessages();

}  // namespace irc
