#include "platform/tcpdrv_lookup.hpp"

#include "platform/tcpdrv_sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// The longest name DNS can carry (253 characters of text).
constexpr std::size_t kLongestName = 253;
constexpr int64_t kMsPerSecond = 1000;

Resolver& CurrentResolver() {
  static Resolver resolver;
  return resolver;
}

int RealResolver(const char* name, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(name, nullptr, hints, result);
}

// One lookup on its own thread. The thread and the open that waits for it share it; whichever
// lets go last frees it, so an abandoned lookup can finish after the open has given up.
struct Job {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::string reason;  // empty when the name was found
  std::vector<SocketAddress> addresses;
};

// The last lookup started; it may still be running after its open gave up on it.
std::shared_ptr<Job>& LastJob() {
  static std::shared_ptr<Job> job;
  return job;
}

bool WaitForJob(Job& job, int64_t deadlineMs) {
  std::unique_lock<std::mutex> lock(job.mutex);
  while (!job.done) {
    int64_t left = deadlineMs - SteadyClockMs();
    if (left <= 0) return false;
    job.finished.wait_for(lock, std::chrono::milliseconds(left));
  }
  return true;
}

std::vector<SocketAddress> Collect(const addrinfo* list) {
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addr == nullptr ||
        entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

addrinfo StreamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: on a machine with only loopback it would drop 127.0.0.1 itself.
  hints.ai_flags = flags;
  return hints;
}

void SetPort(SocketAddress& address, uint16_t port) {
  if (address.Family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  }
}

bool DigitsAndDotsOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

LookupResult NotFound(std::string reason) {
  LookupResult result;
  result.reason = std::move(reason);
  return result;
}

std::string ResolverReason(int status) {
  if (status == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(status);
}

// Runs the lookup of `name` on a thread of its own; false when no thread could be had. The
// thread takes no signal: the terminal's signals (resize, hang-up, the ending ones) must reach
// the main thread, whose waits they interrupt.
bool Start(const std::shared_ptr<Job>& job, const std::string& name) {
  Resolver resolver = CurrentResolver() ? CurrentResolver() : Resolver(RealResolver);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  try {
    std::thread([job, name, resolver] {
      addrinfo hints = StreamHints(0);
      addrinfo* list = nullptr;
      int status = resolver(name.c_str(), &hints, &list);
      std::string reason = status == 0 ? std::string() : ResolverReason(status);
      std::vector<SocketAddress> addresses;
      if (status == 0) addresses = Collect(list);
      if (list != nullptr) freeaddrinfo(list);
      std::lock_guard<std::mutex> lock(job->mutex);
      job->reason = std::move(reason);
      job->addresses = std::move(addresses);
      job->done = true;
      job->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

std::string NoAnswerReason(int64_t waitMs) {
  // Whole seconds, rounded up: 91 ticks (4999 ms) are the 5 seconds the user knows.
  int64_t seconds = std::max<int64_t>(1, (waitMs + kMsPerSecond - 1) / kMsPerSecond);
  return "no answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

bool IsUnspecified(const SocketAddress& address) {
  if (address.Family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr == htonl(INADDR_ANY);
  }
  if (address.Family() == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    // ::ffff:0.0.0.0 and ::0.0.0.0 (the latter is :: itself).
    static const uint8_t kMappedAny[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    return std::memcmp(a.s6_addr, kMappedAny, sizeof kMappedAny) == 0;
  }
  return false;
}

void SetResolverForTesting(Resolver resolver) { CurrentResolver() = std::move(resolver); }

LookupResult LookUp(std::string_view name, uint16_t port, int64_t startMs, int64_t waitMs) {
  const int64_t deadlineMs = startMs + waitMs;
  if (name.empty()) return NotFound("no name was given");
  if (name.size() > kLongestName) {
    return NotFound("a host name has at most " + std::to_string(kLongestName) + " characters");
  }
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F) return NotFound("a host name has no blanks, control or accented characters");
  }
  const std::string text(name);

  LookupResult result;
  std::vector<SocketAddress> addresses;
  addrinfo numericHints = StreamHints(AI_NUMERICHOST);
  addrinfo* numeric = nullptr;
  if (DigitsAndDotsOnly(text)) {
    // Only a strict dotted quad is an address here; inet_aton's shorter forms are refused.
    in_addr quad{};
    if (inet_pton(AF_INET, text.c_str(), &quad) != 1) return NotFound("not an address of four numbers");
  }
  if (getaddrinfo(text.c_str(), nullptr, &numericHints, &numeric) == 0) {
    result.literal = true;
    addresses = Collect(numeric);
    freeaddrinfo(numeric);
  } else {
    std::shared_ptr<Job>& last = LastJob();
    // A lookup abandoned earlier that is still running is waited for first: never two at once.
    if (last && !WaitForJob(*last, deadlineMs)) return NotFound(NoAnswerReason(waitMs));
    last = std::make_shared<Job>();
    std::shared_ptr<Job> job = last;
    if (!Start(job, text)) {
      last.reset();
      return NotFound("no thread could be started for the lookup");
    }
    if (!WaitForJob(*job, deadlineMs)) return NotFound(NoAnswerReason(waitMs));
    std::lock_guard<std::mutex> lock(job->mutex);
    if (!job->reason.empty()) return NotFound(job->reason);
    addresses = job->addresses;
  }

  bool droppedUnspecified = false;
  for (SocketAddress& address : addresses) {
    if (IsUnspecified(address)) {
      droppedUnspecified = true;
      continue;
    }
    SetPort(address, port);
    result.addresses.push_back(address);
  }
  if (result.addresses.empty()) {
    return NotFound(droppedUnspecified ? "its only address is the unspecified address, which is never connected to"
                                       : "no IPv4 or IPv6 address");
  }
  result.found = true;
  return result;
}

void ResetLookupState() {
  CurrentResolver() = nullptr;
  LastJob().reset();
}

}  // namespace platform
