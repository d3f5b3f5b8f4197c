// One source's bytes handed to every TCP client, each from the moment it
// connected. What a client's connection does not take at once waits in a
// backlog of its own; a client whose backlog passes the limit is dropped, so
// that a slow one never holds up the source or the others. Once started, a
// thread of the hub's own takes clients as they connect and sends backlogs
// as their connections take more, waiting on the sockets in between: a
// silent source costs no wake-ups. Clients that have gone (a send failed)
// are removed on that thread, or by Serve when none runs.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_STREAM_HUB_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_STREAM_HUB_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_server.h"

namespace qv::cli {

struct HubTotals {
  uint64_t bytes = 0;         // bytes of the source handed out
  uint64_t served = 0;        // bytes the clients got, each its own
  uint64_t clients = 0;       // clients that connected
  uint64_t dropped = 0;       // clients dropped as too slow
  uint64_t bytes_unsent = 0;  // bytes those clients did not get
};

class StreamHub {
 public:
  StreamHub(std::unique_ptr<TcpListener> listener, size_t max_behind);
  ~StreamHub();

  // Starts the hub's thread; `on_stop` runs on it once a request to stop
  // (as CatchInterrupt takes one) has come.
  void Start(std::function<void()> on_stop);
  // Hands the source's next bytes to every client; safe from any thread.
  void Feed(const uint8_t* data, size_t size);
  // Takes the clients that have connected, sends what waits for them and
  // removes those that have gone: one look, as the hub's thread takes.
  void Serve();
  // Ends the hub's thread, sends what waits for at most `linger`, then
  // closes every connection.
  void Close(std::chrono::milliseconds linger);
  HubTotals totals() const;
  // Clients connected now; those that have gone are forgotten.
  size_t connected() const;

 private:
  struct Client;
  // Sends what waits for `client`; false when it has gone or is dropped.
  bool Flush(Client& client);
  void Drop(Client& client, const std::string& why);
  // Removes the clients that have gone, their counts kept in the totals.
  void Forget();
  // The hub's thread: a look, then a wait on the sockets, until Close.
  void Run(const std::function<void()>& on_stop);

  std::unique_ptr<TcpListener> listener_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  const size_t max_behind_;
  mutable std::mutex mutex_;  // guards what follows
  std::vector<std::unique_ptr<Client>> clients_;
  HubTotals totals_;  // but for what the clients still connected got
  // The source's bytes when each dropped client went, summed: each dropped
  // client's unsent bytes grow with every byte fed after it went.
  uint64_t fed_at_drops_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_STREAM_HUB_H_
