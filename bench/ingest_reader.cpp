// The ceiling for the ingest benchmark (bench/ingest.py): a plain reader that registers, reads
// 1024 bytes at a time, cuts lines at CR and answers PING with PONG, and does nothing else.
//   build/ingest_reader PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kReadSize = 1024;

// One send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
// a closed peer into a false return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ingest_reader PORT\n", stderr);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("ingest_reader: connect");
    return 1;
  }
  if (!SendAll(fd, "NICK :reader\r\nUSER reader 0 0 :plain reader\r\n")) return 1;
  std::string pending;
  char buffer[kReadSize];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // With "PING a\r\nPI" pending, the CR at 6 gives the line "PING a" and start becomes 7.
    for (std::size_t cr; (cr = pending.find('\r', start)) != std::string::npos; start = cr + 1) {
      std::string_view line(pending.data() + start, cr - start);
      // The cut is at CR alone, so the LF of the previous line's ending leads this one, even when
      // it came in a later read.
      if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
      if (line.starts_with("PING ")) {
        if (!SendAll(fd, "PONG " + std::string(line.substr(5)) + "\r\n")) return 1;
      }
    }
    // Erased only after the loop, because line points into pending; the unfinished tail, "\nPI"
    // above, waits for the next read.
    pending.erase(0, start);
  }
}
