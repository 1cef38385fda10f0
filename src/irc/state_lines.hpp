// The lines of today's capabilities that tell of other users and of the server's replies:
// AWAY, ACCOUNT, CHGHOST, SETNAME, INVITE of others, and the standard replies FAIL, WARN and
// NOTE. Inside irc/ only.
#pragma once

namespace irc {

class Message;

void OnAway(const Message& away);
void OnAccount(const Message& account);
void OnChghost(const Message& chghost);
void OnSetname(const Message& setname);
// An INVITE of another user (invite-notify); one to the user shows as any other line (false).
bool TakeInviteOfOther(const Message& invite);
void OnStandardReply(const Message& reply);
// A JOIN of another user: its user and host, and with extended-join its account and real name.
void NoteJoinedPerson(const Message& join);

// The away state last shown for the query focus's nickname is forgotten (a new connection).
void ForgetShownAway();

}  // namespace irc
