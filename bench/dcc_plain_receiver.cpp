// The reference receiver of the DCC receive benchmark: connects to a sender, reads at most
// 1024 bytes at a time, appends them to a file and acknowledges each chunk with the running
// total (4 bytes, most significant first), until the sender closes.
//   dcc_plain_receiver PORT OUTPUT-FILE        (the sender is on 127.0.0.1)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  constexpr std::size_t kChunk = 1024;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (out < 0 || fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("dcc_plain_receiver");
    return 1;
  }
  uint32_t total = 0;
  char buffer[kChunk];
  for (;;) {
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    if (write(out, buffer, static_cast<std::size_t>(count)) != count) return 1;
    total += static_cast<uint32_t>(count);
    const unsigned char ack[4] = {static_cast<unsigned char>(total >> 24), static_cast<unsigned char>(total >> 16),
                                  static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
    if (send(fd, ack, sizeof ack, MSG_NOSIGNAL) != sizeof ack) break;
  }
  close(fd);
  return close(out) == 0 ? 0 : 1;
}
