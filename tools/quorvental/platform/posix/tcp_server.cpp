#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/stop_wakes.h"

namespace qv::cli {
namespace {

std::string NameOf(const sockaddr_storage& address) {
  char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                  port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "a client";
  }
  if (address.ss_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
  return std::string(host) + ":" + port;
}

class SocketClient final : public TcpClient {
 public:
  SocketClient(int fd, std::string name) : TcpClient(std::move(name)), fd_(fd) {}
  int fd() const { return fd_; }
  ~SocketClient() override { close(fd_); }

  int64_t SendSome(const uint8_t* data, size_t size, std::string* error) override {
    ssize_t n = 0;
    do {
      // MSG_NOSIGNAL: a client that has gone is an error here, not SIGPIPE.
      n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *error = std::strerror(errno);
    return -1;
  }

 private:
  const int fd_;
};

// Reads every byte waiting in the wake pipe.
void Drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

// Its wake is a pipe, which a stop writes to as well (platform/stop_wakes.h).
// The pipe stays open until the process ends: a stop signal may be writing
// to it as the listener goes, and a closed pipe's descriptor could by then
// be another file's (or a write to it raise SIGPIPE).
class SocketListener final : public TcpListener {
 public:
  SocketListener(int fd, uint16_t port) : fd_(fd), port_(port) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    if (wake_[1] >= 0) AddStopWake(wake_[1]);
  }
  ~SocketListener() override {
    if (wake_[1] >= 0) DropStopWake(wake_[1]);
    close(fd_);
  }

  void Wait(const std::vector<TcpClient*>& writers) override {
    std::vector<pollfd> waits{{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (TcpClient* client : writers)
      waits.push_back({static_cast<SocketClient*>(client)->fd(), POLLOUT, 0});
    // Without a pipe there is nothing to wake the wait: it looks again soon.
    int timeout = wake_[0] >= 0 ? -1 : 100;
    if (poll(waits.data(), waits.size(), timeout) > 0 && (waits[1].revents & POLLIN) != 0)
      Drain(wake_[0]);
  }

  void Wake() override {
    if (wake_[1] >= 0) (void)!write(wake_[1], "", 1);
  }

  std::unique_ptr<TcpClient> Accept(std::string* error) override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd =
        accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        *error = std::strerror(errno);
      }
      return nullptr;
    }
    return std::make_unique<SocketClient>(fd, NameOf(address));
  }
  uint16_t port() const override { return port_; }

 private:
  const int fd_;
  const uint16_t port_;
  int wake_[2] = {-1, -1};  // the pipe that ends a wait: its read end, its write end
};

uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace

std::unique_ptr<TcpListener> ListenTcp(const std::string& address, uint16_t port, bool* in_use,
                                       std::string* error) {
  *in_use = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* addresses = nullptr;
  std::string service = std::to_string(port);
  if (int failed = getaddrinfo(address.c_str(), service.c_str(), &hints, &addresses); failed != 0) {
    *error = failed == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failed);
    return nullptr;
  }
  int fd = -1, why = 0;
  for (addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      why = errno;
      continue;
    }
    // A port that an earlier server left in TIME_WAIT may be taken again;
    // one that a program listens on may not.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 16) != 0) {
      why = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    *in_use = why == EADDRINUSE;
    *error = std::strerror(why);
    return nullptr;
  }
  return std::make_unique<SocketListener>(fd, BoundPort(fd));
}

}  // namespace qv::cli
