// Received lines that carry message tags: the time they were sent, the batch they belong to.
// Inside irc/ only.
#pragma once

namespace irc {

class Message;

using LineDispatch = void (*)(const Message&);

// A line with at least one tag: shown with the time of its "time" tag, as one played back
// when it is older than kPlaybackAgeSeconds (with the heading of its day when that is not
// today), then handed to `dispatch`.
void HandleTaggedMessage(const Message& message, LineDispatch dispatch);

// True while a line played back from the server's history is being handled: it is only
// shown, and changes nothing (no member, no focus, no answer, no offer, no beep).
bool ReplayingHistory();

// A new connection, and a fresh process: no day heading shown, nothing played back.
void ForgetTaggedLines();

}  // namespace irc
