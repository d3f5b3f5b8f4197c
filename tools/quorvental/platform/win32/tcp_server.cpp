/*
 * Serves TCP clients on Windows through sockets that do not block. ListenTcp starts Winsock, binds
 * a port and wraps it in a listener; Wait then sleeps in WSAPoll, Accept takes one client, and
 * SendSome hands a client what its connection can hold now. Wake and a request to stop end a wait
 * the same way, by a datagram to a socket that is polled with the rest. A wait does not say what
 * ended it, so the caller tries Accept and its pending sends again.
 */
#include "platform/tcp_server.h"
#include "platform/stop_wakes.h"
#include "platform/win32/winsock.h"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace qv::cli {
namespace {

std::string NameOf(const sockaddr_storage& address, int length) {
  char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "a client";
  }
  if (address.ss_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
  return std::string(host) + ":" + port;
}

bool SetNonBlocking(SOCKET s) {
  u_long yes = 1;
  return ioctlsocket(s, FIONBIO, &yes) == 0;
}

class SocketClient final : public TcpClient {
 public:
  SocketClient(SOCKET s, std::string name) : TcpClient(std::move(name)), socket_(s) {}
  SOCKET socket() const { return socket_; }
  ~SocketClient() override { closesocket(socket_); }

  int64_t SendSome(const uint8_t* data, size_t size, std::string* error) override {
    int n = send(socket_, reinterpret_cast<const char*>(data),
                 static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), 0);
    if (n != SOCKET_ERROR) return n;
    int why = WSAGetLastError();
    // A full send buffer is no failure: 0 tells the caller to keep the bytes and pass this client
    // to Wait as a writer.
    if (why == WSAEWOULDBLOCK) return 0;
    *error = SystemMessage(why);
    return -1;
  }

 private:
  const SOCKET socket_;
};

// A UDP socket on the loopback that sends to itself: what wakes a wait, as
// WSAPoll waits on sockets only.
SOCKET WakeSocket() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The order matters: bind with port 0 lets the system choose a port, getsockname learns it, and
  // connect makes it the target of a plain send and shuts out datagrams from other addresses.
  // Non-blocking mode lets the drain in Wait stop once the queue is empty.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || !SetNonBlocking(s)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Its wake, a stop's too (platform/stop_wakes.h), is a datagram to itself.
// The wake socket stays open until the process ends: the console's handler
// may be sending to it as the listener goes, and a closed socket's handle
// could by then be another's.
class SocketListener final : public TcpListener {
 public:
  SocketListener(SOCKET s, uint16_t port) : socket_(s), port_(port), wake_(WakeSocket()) {
    // With all stop slots taken, Wake still works but a request to stop does not end the wait.
    if (wake_ != INVALID_SOCKET) AddStopWake(static_cast<intptr_t>(wake_));
  }
  ~SocketListener() override {
    if (wake_ != INVALID_SOCKET) DropStopWake(static_cast<intptr_t>(wake_));
    closesocket(socket_);
  }

  void Wait(const std::vector<TcpClient*>& writers) override {
    // The listening socket is entry 0 and the wake socket, if there is one, entry 1, ahead of the
    // writers. Without it entry 1 may be a client, so the drain below tests wake_ before it looks
    // there.
    std::vector<WSAPOLLFD> waits{{socket_, POLLRDNORM, 0}};
    if (wake_ != INVALID_SOCKET) waits.push_back({wake_, POLLRDNORM, 0});
    for (TcpClient* client : writers)
      waits.push_back({static_cast<SocketClient*>(client)->socket(), POLLWRNORM, 0});
    // -1 waits without limit. With no wake socket nothing could end such a wait, so it returns
    // every 100 ms for the caller to look again.
    int timeout = wake_ != INVALID_SOCKET ? -1 : 100;
    if (WSAPoll(waits.data(), static_cast<ULONG>(waits.size()), timeout) > 0 &&
        wake_ != INVALID_SOCKET && (waits[1].revents & POLLRDNORM) != 0) {
      char bytes[64];
      // Takes all queued datagrams, so that several wakes end one wait and not the following ones
      // too.
      while (recv(wake_, bytes, sizeof bytes, 0) > 0) {
      }
    }
  }

  void Wake() override {
    // A datagram sent while nobody waits stays queued and ends the next wait at once. If the queue
    // is too full to take it, those already there do the same.
    if (wake_ != INVALID_SOCKET) send(wake_, "", 1, 0);
  }

  std::unique_ptr<TcpClient> Accept(std::string* error) override {
    sockaddr_storage address{};
    int length = sizeof address;
    SOCKET s = accept(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) {
      int why = WSAGetLastError();
      // No client waiting, or one that left before it was taken, gives null without an error;
      // other failures set it.
      if (why != WSAEWOULDBLOCK && why != WSAECONNRESET) *error = SystemMessage(why);
      return nullptr;
    }
    // SendSome relies on this: on a blocking socket one slow client would hold up the others.
    if (!SetNonBlocking(s)) {
      *error = SystemMessage(WSAGetLastError());
      closesocket(s);
      return nullptr;
    }
    return std::make_unique<SocketClient>(s, NameOf(address, length));
  }
  uint16_t port() const override { return port_; }

 private:
  const SOCKET socket_;
  const uint16_t port_;
  const SOCKET wake_;
};

// Asks the system, since a requested port of 0 is replaced by a free one at bind. The port is
// stored in network order: bytes 0x1F 0x90 give 8080. 0 means the query failed.
uint16_t BoundPort(SOCKET s) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace

std::unique_ptr<TcpListener> ListenTcp(const std::string& address, uint16_t port, bool* in_use,
                                       std::string* error) {
  *in_use = false;
  if (!StartWinsock(error)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* addresses = nullptr;
  std::string service = std::to_string(port);
  if (int failed = getaddrinfo(address.c_str(), service.c_str(), &hints, &addresses); failed != 0) {
    *error = SystemMessage(failed);
    return nullptr;
  }
  SOCKET s = INVALID_SOCKET;
  int why = 0;
  // Stops at the first address that can be listened on, so a name with both an IPv6 and an IPv4
  // address is served on one of them.
  for (addrinfo* a = addresses; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      why = WSAGetLastError();
      continue;
    }
    // Without it another program could bind the same port beside this one.
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || listen(s, 16) != 0 ||
        !SetNonBlocking(s)) {
      // Saved before closesocket can replace it.
      why = WSAGetLastError();
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(addresses);
  // A taken port can fail with WSAEADDRINUSE, or with WSAEACCES when its holder has it for
  // exclusive use, so both set in_use. The code is that of the last address that failed.
  if (s == INVALID_SOCKET) {
    *in_use = why == WSAEADDRINUSE || why == WSAEACCES;
    *error = SystemMessage(why);
    return nullptr;
  }
  return std::make_unique<SocketListener>(s, BoundPort(s));
}

}  // namespace qv::cli
