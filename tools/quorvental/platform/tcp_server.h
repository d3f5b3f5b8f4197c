// The sockets of serve: a listener that takes connections without waiting,
// and the clients it gives, written without waiting, so that one slow client
// never holds up the rest. Their system calls are in platform/posix/ and
// platform/win32/ (tcp_server.cpp).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_TCP_SERVER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_TCP_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::cli {

class TcpClient {
 public:
  explicit TcpClient(std::string name) : name_(std::move(name)) {}
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  virtual ~TcpClient() = default;

  // Sends what the connection takes of `data` now: the bytes taken (0 when
  // it takes none), or -1 with `error` set when the client has gone.
  virtual int64_t SendSome(const uint8_t* data, size_t size, std::string* error) = 0;
  // "address:port" of the client.
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  virtual ~TcpListener() = default;

  // A client that has connected, or null when none waits (with `error` set
  // when taking one failed).
  virtual std::unique_ptr<TcpClient> Accept(std::string* error) = 0;
  // Waits, with no time limit, until a client waits to be taken, one of
  // `writers` (clients this listener gave) can take more bytes, Wake is
  // called or a request to stop comes (as CatchInterrupt takes one); at once
  // when one of those came since the last wait. One thread at a time waits.
  virtual void Wait(const std::vector<TcpClient*>& writers) = 0;
  // Ends the wait in progress, or else the next; safe from any thread.
  virtual void Wake() = 0;
  // The port listened on (the one the system chose for port 0).
  virtual uint16_t port() const = 0;
};

// Listens on `address` (an IPv4 or IPv6 address, or a name) and `port`;
// null with `error` set when it cannot, and `in_use` when another program
// has the port.
std::unique_ptr<TcpListener> ListenTcp(const std::string& address, uint16_t port, bool* in_use,
                                       std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_TCP_SERVER_H_
