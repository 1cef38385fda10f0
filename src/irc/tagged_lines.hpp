// Received lines that carry message tags: the time they were sent, the batch they belong to.
// Inside irc/ only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace irc {

// A batch that has not ended within this time, or past this many lines, is closed there.
inline constexpr int64_t kBatchWaitMs = 60000;
inline constexpr std::size_t kBatchLinesMax = 10000;
// A history batch keeps its lines until it ends; past this many bytes of them it ends there.
inline constexpr std::size_t kBatchKeptBytesMax = 4 * 1024 * 1024;
// A server that opens more batches than this at once has the rest handled as plain lines.
inline constexpr std::size_t kOpenBatchesMax = 64;

class Message;

using LineDispatch = void (*)(const Message&);

// A line with at least one tag: shown with the time of its "time" tag, as one played back
// when it is older than kPlaybackAgeSeconds or is in a history or playback batch (with the
// heading of its day when that is not today), then handed to `dispatch`, unless a netsplit
// or netjoin batch takes it.
void HandleTaggedMessage(const Message& message, LineDispatch dispatch);
// BATCH: opens or ends a batch; nothing of it is shown but a netsplit's or netjoin's summary.
void OnBatch(const Message& batch);

// True while a line played back from the server's history is being handled: it is only
// shown, and changes nothing (no member, no focus, no answer, no offer, no beep).
bool ReplayingHistory();

// A new connection, and a fresh process: no day heading shown, nothing played back.
void ForgetTaggedLines();

}  // namespace irc
