// The tags that change how a received line is handled: "time" gives the time it is shown
// and logged with, "batch" the batch it belongs to. A netsplit or netjoin batch is shown as
// one line when it ends; the lines of a history or playback batch are only shown.
#include "irc/tagged_lines.hpp"

#include <optional>
#include <string>
#include <vector>

#include "irc/irc.hpp"
#include "irc/history.hpp"
#include "irc/members.hpp"
#include "irc/message.hpp"
#include "irc/own_lines.hpp"
#include "irc/server_time.hpp"
#include "platform/ascii.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"

namespace irc {

namespace {

using screen::operator""_cc;

// History is a chathistory batch, shown once it has ended; Playback a bouncer's, shown as
// it comes.
enum class BatchKind : uint8_t { Other, Netsplit, Netjoin, History, Playback, Labeled };

// A line of a chathistory batch, kept until the batch ends: the line after its tags (in
// CP437) and the tags that matter.
struct KeptLine {
  std::string line, msgid, time;
};

struct OpenBatch {
  std::string reference;
  BatchKind kind = BatchKind::Other;
  std::vector<std::string> parameters;  // after the type
  int64_t openedMs = 0;
  std::size_t lines = 0;
  std::size_t people = 0;  // who quit in a netsplit, came back in a netjoin
  HistoryAnswer answer;    // the request a chathistory batch answers
  std::vector<KeptLine> kept;
  std::size_t keptBytes = 0;
};

// The last time tag read, and what it was read as: a flood's lines mostly share their second.
struct ReadTime {
  std::string tag;
  std::optional<int64_t> sent;
  platform::ClockReading local;
};

struct TaggedState {
  // The date whose heading was shown last, while played-back lines follow one another.
  std::optional<platform::ClockReading> headingDate;
  bool replaying = false;
  std::vector<OpenBatch> batches;
  platform::TimerId batchTimer = platform::kNoTimer;
  LineDispatch dispatch = nullptr;  // the server lines' handlers, for the lines kept
  ReadTime lastTime;
};
TaggedState State;

// Puts the line time back when the line is done with.
class LineTimeScope {
 public:
  explicit LineTimeScope(const screen::LineTime& time) { screen::SetLineTime(&time); }
  ~LineTimeScope() { screen::SetLineTime(nullptr); }
  LineTimeScope(const LineTimeScope&) = delete;
  LineTimeScope& operator=(const LineTimeScope&) = delete;
};

// Marks the lines handled meanwhile as played back.
class ReplayScope {
 public:
  explicit ReplayScope(bool replaying) : was_(State.replaying) { State.replaying = was_ || replaying; }
  ~ReplayScope() { State.replaying = was_; }
  ReplayScope(const ReplayScope&) = delete;
  ReplayScope& operator=(const ReplayScope&) = delete;

 private:
  bool was_;
};

// The first played-back line of an earlier day than today is led by that day's heading.
void HeadDay(const platform::ClockReading& lineDate, const platform::ClockReading& now) {
  if (SameDate(lineDate, now)) return;
  if (State.headingDate && SameDate(*State.headingDate, lineDate)) return;
  State.headingDate = lineDate;
  screen::AppendLine("- ^C3Lines of^C0 "_cc + screen::DateText(lineDate));
}

BatchKind KindOf(std::string_view type) {
  if (platform::EqualsIgnoringCaseAZ(type, "netsplit")) return BatchKind::Netsplit;
  if (platform::EqualsIgnoringCaseAZ(type, "netjoin")) return BatchKind::Netjoin;
  if (platform::EqualsIgnoringCaseAZ(type, "chathistory")) return BatchKind::History;
  if (platform::EqualsIgnoringCaseAZ(type, "znc.in/playback")) return BatchKind::Playback;
  if (platform::EqualsIgnoringCaseAZ(type, "labeled-response")) return BatchKind::Labeled;
  return BatchKind::Other;
}

OpenBatch* FindBatch(std::string_view reference) {
  for (OpenBatch& batch : State.batches) {
    if (batch.reference == reference) return &batch;
  }
  return nullptr;
}

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A netsplit or netjoin shows its servers and how many users went or came back.
void ShowSummary(const OpenBatch& batch) {
  std::string servers;
  for (std::size_t i = 0; i < batch.parameters.size() && i < 2; ++i) servers += (i == 0 ? "" : " ") + batch.parameters[i];
  if (batch.kind == BatchKind::Netsplit) {
    screen::AppendLine("- ^C3Netsplit^C0 "_cc + servers + "^C3: "_cc + Count(batch.people, "user quit", "users quit"));
  } else if (batch.kind == BatchKind::Netjoin) {
    screen::AppendLine("- ^C3Netjoin^C0 "_cc + servers + "^C3: "_cc + Count(batch.people, "user is back", "users are back"));
  }
}

void ArmBatchTimer();
void ShowKeptLines(const OpenBatch& batch);

void CloseBatch(const std::string& reference) {
  for (auto it = State.batches.begin(); it != State.batches.end(); ++it) {
    if (it->reference != reference) continue;
    const OpenBatch batch = std::move(*it);
    State.batches.erase(it);
    ShowSummary(batch);
    if (batch.kind == BatchKind::History) ShowKeptLines(batch);
    break;
  }
  ArmBatchTimer();
}

// A batch not ended within kBatchWaitMs is closed where it is.
void BatchTimedOut() {
  State.batchTimer = platform::kNoTimer;
  const int64_t now = platform::Current().MonotonicMs();
  std::vector<std::string> due;
  for (const OpenBatch& batch : State.batches) {
    if (now - batch.openedMs >= kBatchWaitMs) due.push_back(batch.reference);
  }
  for (const std::string& reference : due) CloseBatch(reference);
  ArmBatchTimer();
}

void ArmBatchTimer() {
  platform::CancelTimer(State.batchTimer);
  State.batchTimer = platform::kNoTimer;
  if (State.batches.empty()) return;
  int64_t earliest = State.batches.front().openedMs;
  for (const OpenBatch& batch : State.batches) earliest = std::min(earliest, batch.openedMs);
  State.batchTimer = platform::SetTimer(earliest + kBatchWaitMs, BatchTimedOut, platform::TimerPlace::AnyLoop);
}

// A line of an open netsplit or netjoin: the member lists follow it, and nothing is shown.
bool TakenBySummary(OpenBatch& batch, const Message& message) {
  const std::string_view command = message.Command();
  if (batch.kind == BatchKind::Netsplit && platform::EqualsInUpperCase(command, "QUIT")) {
    MemberQuit(message.SenderNick());
    ++batch.people;
    return true;
  }
  if (batch.kind == BatchKind::Netjoin && platform::EqualsInUpperCase(command, "JOIN")) {
    const std::string channel = message.StartsTrailing(3) ? message.TrailingName() : message.Parameter(3);
    MemberJoined(channel, message.SenderNick(), IsOwnNickname(message.SenderNick()));
    ++batch.people;
    return true;
  }
  return false;
}

bool IsMessage(const Message& message) {
  return platform::EqualsInUpperCase(message.Command(), "PRIVMSG") || platform::EqualsInUpperCase(message.Command(), "NOTICE");
}

// Hands the line on with the time of its time tag (`timeTag`, empty for none), as one played
// back when it is in a history batch or older than a minute; a message shown is noted for
// the history's references.
void DispatchTimed(const Message& message, LineDispatch dispatch, bool inHistory, std::string_view timeTag,
                   std::string_view msgid) {
  const ReplayScope replay(inHistory);
  ReadTime& read = State.lastTime;
  if (timeTag != read.tag) {
    CopyInto(read.tag, timeTag);
    read.sent = timeTag.empty() ? std::nullopt : ReadServerTime(timeTag);
    if (read.sent) read.local = LocalTimeOf(*read.sent);
  }
  const std::optional<int64_t> sent = read.sent;
  if (!sent) {
    dispatch(message);
  } else {
    screen::LineTime lineTime{read.local, false};
    const platform::ClockReading now = platform::Current().Now();
    lineTime.alwaysShown = inHistory || SecondsBetween(lineTime.reading, now) > kPlaybackAgeSeconds;
    if (lineTime.alwaysShown) HeadDay(lineTime.reading, now);
    else State.headingDate.reset();
    const LineTimeScope scope(lineTime);
    dispatch(message);
  }
  if (IsMessage(message)) NoteMessageShown(message, msgid, sent ? timeTag : std::string_view());
}

// The tags that change how a line is handled, read in one pass (of two with one key, the
// later counts); empty for a tag the line does not have.
struct LineTags {
  std::string_view batch, time, msgid;
};
LineTags ReadLineTags(const Message& message) {
  LineTags tags;
  for (std::size_t i = 0; i < message.TagCount(); ++i) {
    const MessageTag tag = message.TagAt(i);
    if (tag.key == "time") tags.time = tag.value;
    else if (tag.key == "msgid") tags.msgid = tag.value;
    else if (tag.key == "batch") tags.batch = tag.value;
  }
  return tags;
}

// A chathistory batch that has ended: its lines not shown before, under their heading.
void ShowKeptLines(const OpenBatch& batch) {
  const std::string target = batch.parameters.empty() ? std::string() : batch.parameters.front();
  std::vector<std::pair<const KeptLine*, Message>> fresh;
  for (const KeptLine& kept : batch.kept) {
    Message message;
    ParseMessage(kept.line, message);
    if (!AlreadyShown(kept.msgid, kept.time, message)) fresh.emplace_back(&kept, std::move(message));
  }
  const std::string heading = HistoryHeading(batch.answer, target, batch.kept.size(), fresh.size());
  if (!heading.empty()) screen::AppendLine(heading);
  if (State.dispatch == nullptr) return;
  for (const auto& [kept, message] : fresh) DispatchTimed(message, State.dispatch, true, kept->time, kept->msgid);
}

}  // namespace

void HandleTaggedMessage(const Message& message, LineDispatch dispatch) {
  State.dispatch = dispatch;
  const LineTags tags = ReadLineTags(message);
  OpenBatch* batch = tags.batch.empty() || State.batches.empty() ? nullptr : FindBatch(tags.batch);
  if (batch == nullptr) return DispatchTimed(message, dispatch, false, tags.time, tags.msgid);
  const std::string name = batch->reference;
  if (batch->kind == BatchKind::History) {
    batch->keptBytes += message.Raw().size();
    batch->kept.push_back({std::string(message.Raw()), std::string(tags.msgid), std::string(tags.time)});
  } else if (!TakenBySummary(*batch, message)) {
    DispatchTimed(message, dispatch, batch->kind == BatchKind::Playback, tags.time, tags.msgid);
  }
  // A batch past its lines, or keeping too much, is closed there (the line may have closed it
  // already).
  if (OpenBatch* still = FindBatch(name);
      still != nullptr && (++still->lines >= kBatchLinesMax || still->keptBytes > kBatchKeptBytesMax)) {
    CloseBatch(name);
  }
}

// BATCH +reference type [parameters...] opens a batch, BATCH -reference ends it.
void OnBatch(const Message& batch) {
  const std::string reference = batch.Parameter(3);
  if (reference.size() < 2) return;
  const std::string name = reference.substr(1);
  if (reference[0] == '-') return CloseBatch(name);
  if (reference[0] != '+' || FindBatch(name) != nullptr || State.batches.size() >= kOpenBatchesMax) return;
  OpenBatch opened{name, KindOf(batch.Parameter(4)), {}, platform::Current().MonotonicMs(), 0, 0, {}, {}, 0};
  for (int n = 5; n <= batch.WordCount(); ++n) opened.parameters.push_back(batch.Parameter(n));
  if (opened.kind == BatchKind::Labeled) NoteLabeledBatch(batch);
  if (opened.kind == BatchKind::History && !opened.parameters.empty()) {
    opened.answer = TakeHistoryRequest(opened.parameters.front());
  }
  State.batches.push_back(std::move(opened));
  ArmBatchTimer();
}

bool ReplayingHistory() { return State.replaying; }

void ForgetTaggedLines() {
  platform::CancelTimer(State.batchTimer);
  State = TaggedState{};
}

}  // namespace irc
