/*
 * Carries one SOCKS5 negotiation over an already connected socket and turns its outcome into a
 * driver error with a readable reason. SocksConnect checks the fields first, then runs greeting,
 * optional log-in and CONNECT through one Exchange, whose single deadline covers all three.
 * ReadSocksReply does no I/O: it judges the bytes gathered so far and says how many to read up to,
 * and SocksConnect alternates it with Exchange::ReadUpTo until the reply is settled. The clock
 * behind the deadline is one function shared by the whole program, and when it is empty the
 * monotonic clock counts.
 */
#include "platform/tcpdrv_socks.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/monotonic_clock.hpp"

namespace platform {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kLoginVersion = 1;  // RFC 1929's sub-negotiation
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodLogin = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIpv6 = 4;
constexpr uint8_t kLastReplyCode = 8;
// The longest wait of one poll: a test clock moves on between them.
constexpr int kSliceMs = 50;

std::function<int64_t()>& TestClock() {
  static std::function<int64_t()> clock;
  return clock;
}

SocksResult Fail(std::string reason) { return {tcpdrv::DriverError::kProxyFailed, std::move(reason)}; }
// Used when the proxy takes none of the offered methods or rejects the log-in; a CONNECT that the
// proxy turns down goes through Fail instead.
SocksResult Refuse(std::string reason) { return {tcpdrv::DriverError::kProxyRefused, std::move(reason)}; }
SocksResult NotSocks5() { return Fail("the proxy's answer is not SOCKS5"); }

// The exchange with the proxy: sends whole messages and reads answers to the byte, until
// the deadline.
class Exchange {
 public:
  Exchange(int fd, int64_t deadlineMs) : fd_(fd), deadlineMs_(deadlineMs) {}

  // False with `failure_` set when the bytes could not all go.
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL makes a write to a closed connection return EPIPE instead of raising SIGPIPE.
      // A short count is normal, so the loop goes on from `sent`.
      ssize_t count = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        sent += static_cast<std::size_t>(count);
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!Wait(POLLOUT)) return false;
      } else {
        return Lost(errno);
      }
    }
    return true;
  }

  // Reads until `into` holds `length` bytes, never more.
  bool ReadUpTo(std::string& into, std::size_t length) {
    while (into.size() < length) {
      char chunk[512];
      // Asking only for what is missing leaves later bytes in the socket, where they belong to the
      // server's stream. When `into` already holds `length` bytes, nothing is read.
      const std::size_t want = std::min(sizeof chunk, length - into.size());
      ssize_t count = recv(fd_, chunk, want, MSG_DONTWAIT);
      if (count > 0) {
        into.append(chunk, static_cast<std::size_t>(count));
      } else if (count == 0) {
        failure_ = Fail("the proxy closed the connection");
        return false;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (!Wait(POLLIN)) return false;
      } else {
        return Lost(errno);
      }
    }
    return true;
  }

  // Meaningful only after Send or ReadUpTo has returned false; before that it holds the default
  // result, which reads as success.
  SocksResult Failure() const { return failure_; }

 private:
  // The clock is read again before each slice, so a wait ends at the deadline however often poll
  // times out or is interrupted.
  bool Wait(short events) {
    for (;;) {
      const int64_t left = deadlineMs_ - SocksClockMs();
      if (left <= 0) {
        failure_ = Fail("no answer from the proxy within " + std::to_string(kProxyAnswerMs / 1000) + " seconds");
        return false;
      }
      pollfd entry{fd_, events, 0};
      int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
      // An error or hang-up also counts as ready: the caller's next send or recv then reports it.
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return Lost(errno);
    }
  }

  bool Lost(int error) {
    failure_ = Fail(std::strerror(error));
    return false;
  }

  // Borrowed: the exchange never closes it, on failure either.
  int fd_;
  int64_t deadlineMs_;
  SocksResult failure_;
};

// The CONNECT request's address: an IPv4 or IPv6 address as its bytes, anything else as a name.
std::string RequestAddress(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    return std::string(1, static_cast<char>(kAddressIpv4)) + std::string(reinterpret_cast<char*>(bytes), 4);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    return std::string(1, static_cast<char>(kAddressIpv6)) + std::string(reinterpret_cast<char*>(bytes), 16);
  }
  // The length goes into one byte, so the host must be at most 255 bytes, as SocksRequestProblem
  // has checked. "example.org" becomes 3, 11 and its 11 characters.
  return std::string(1, static_cast<char>(kAddressName)) + static_cast<char>(host.size()) + text;
}

}  // namespace

int64_t SocksClockMs() { return TestClock() ? TestClock()() : SteadyClockMs(); }

void SetSocksClockForTesting(std::function<int64_t()> clock) { TestClock() = std::move(clock); }

SocksReply ReadSocksReply(std::string_view bytes) {
  SocksReply reply;
  if (bytes.size() < 4) return reply;
  const auto byte = [&](std::size_t at) { return static_cast<uint8_t>(bytes[at]); };
  if (byte(0) != kVersion || byte(1) > kLastReplyCode) {
    reply.state = SocksReply::State::kNotSocks5;
    return reply;
  }
  if (byte(1) != 0) {
    // A refusal says all there is in its code; what follows it is not needed.
    reply.state = SocksReply::State::kRefused;
    reply.code = byte(1);
    return reply;
  }
  std::size_t addressLength = 0;
  switch (byte(3)) {
    case kAddressIpv4: addressLength = 4; break;
    case kAddressIpv6: addressLength = 16; break;
    case kAddressName:
      if (bytes.size() < 5) {
        // A name's length is in the fifth byte, so the full size cannot be known before that byte
        // is read.
        reply.length = 5;
        return reply;
      }
      // The length byte itself counts as part of the address.
      addressLength = 1 + byte(4);
      break;
    default:
      reply.state = SocksReply::State::kNotSocks5;
      return reply;
  }
  // Four header bytes, the address and a two-byte port: 10 for IPv4, 22 for IPv6, 18 for a name of
  // 11 bytes. With fewer bytes held, the state stays kNeedMore and this is the size to read up to.
  reply.length = 4 + addressLength + 2;
  if (bytes.size() >= reply.length) reply.state = SocksReply::State::kConnected;
  return reply;
}

std::string SocksReplyReason(uint8_t code) {
  static constexpr const char* kReasons[] = {
      "general failure",  "connection not allowed by the proxy's rules", "network unreachable",
      "host unreachable", "connection refused",                          "TTL expired",
      "command not supported", "address type not supported",
  };
  const std::string text = code >= 1 && code <= kLastReplyCode ? kReasons[code - 1] : "unknown reply";
  return text + " (SOCKS5 reply " + std::to_string(code) + ")";
}

std::string SocksRequestProblem(const tcpdrv::Proxy& proxy, std::string_view host) {
  auto fits = [](const std::string& field) { return !field.empty() && field.size() <= tcpdrv::kMaxProxyFieldBytes; };
  // Both empty means no log-in. Otherwise both must fit, so a user without a password is a problem
  // too.
  if (!(proxy.user.empty() && proxy.password.empty()) && !(fits(proxy.user) && fits(proxy.password))) {
    return "the proxy user name or password is not 1 to 255 bytes long";
  }
  if (host.size() > tcpdrv::kMaxProxyFieldBytes) return "the name is longer than 255 bytes";
  return {};
}

SocksResult SocksConnect(int fd, const tcpdrv::Proxy& proxy, std::string_view host, uint16_t port, int64_t startMs) {
  if (std::string problem = SocksRequestProblem(proxy, host); !problem.empty()) return Fail(problem);
  Exchange exchange(fd, startMs + kProxyAnswerMs);
  // Testing the user is enough, since the check above lets a user through only with a password.
  const bool login = !proxy.user.empty();
  std::string greeting{static_cast<char>(kVersion)};
  // Version, number of methods, then the methods: 5, 2, 0, 2 with a log-in and 5, 1, 0 without.
  if (login) greeting += {2, static_cast<char>(kMethodNone), static_cast<char>(kMethodLogin)};
  else greeting += {1, static_cast<char>(kMethodNone)};
  std::string answer;
  if (!exchange.Send(greeting) || !exchange.ReadUpTo(answer, 2)) return exchange.Failure();
  const auto method = static_cast<uint8_t>(answer[1]);
  if (answer[0] != kVersion) return NotSocks5();
  if (method == kNoAcceptableMethod) return Refuse("the proxy accepts none of the log-in methods offered");
  // A proxy that picks the log-in when it was not offered is not following the protocol.
  if (method != kMethodNone && !(login && method == kMethodLogin)) return NotSocks5();

  if (method == kMethodLogin) {
    std::string request{static_cast<char>(kLoginVersion)};
    request += static_cast<char>(proxy.user.size());
    request += proxy.user;
    request += static_cast<char>(proxy.password.size());
    request += proxy.password;
    // ReadUpTo counts the bytes already held, so the old answer must go or nothing new would be
    // read.
    answer.clear();
    if (!exchange.Send(request) || !exchange.ReadUpTo(answer, 2)) return exchange.Failure();
    if (answer[0] != kLoginVersion) return NotSocks5();
    if (answer[1] != 0) return Refuse("the proxy refused the user name or password");
  }

  // The brace list keeps the reserved zero as a byte of the string; a string literal would end at
  // it.
  std::string request{static_cast<char>(kVersion), static_cast<char>(kCommandConnect), 0};
  request += RequestAddress(host);
  // High byte first: port 443 goes out as 1, 187.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  answer.clear();
  if (!exchange.Send(request)) return exchange.Failure();
  // The first pass sees no bytes and asks for 4; an IPv4 reply then asks for 10, a name for 5 and
  // then its full size. Each request exceeds what is held, so every round makes progress or fails.
  for (;;) {
    const SocksReply reply = ReadSocksReply(answer);
    switch (reply.state) {
      case SocksReply::State::kConnected: return {};
      case SocksReply::State::kRefused: return Fail(SocksReplyReason(reply.code));
      case SocksReply::State::kNotSocks5: return NotSocks5();
      case SocksReply::State::kNeedMore: break;
    }
    if (!exchange.ReadUpTo(answer, reply.length)) return exchange.Failure();
  }
}

}  // namespace platform
