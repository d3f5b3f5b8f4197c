#include "live/stream_hub.h"

#include <algorithm>
#include <thread>

#include "util/report.h"

namespace qv::cli {

struct StreamHub::Client {
  std::unique_ptr<TcpClient> connection;
  std::vector<uint8_t> backlog;  // bytes not yet taken, from `sent` on
  size_t sent = 0;
  uint64_t fed_before = 0;      // the hub's bytes before the client connected
  uint64_t unsent_at_drop = 0;  // its backlog when it was dropped
  uint64_t fed_at_drop = 0;
  bool gone = false;  // closed by the client, or dropped
  bool dropped = false;

  size_t waiting() const { return backlog.size() - sent; }
};

StreamHub::StreamHub(std::unique_ptr<TcpListener> listener, size_t max_behind)
    : listener_(std::move(listener)), max_behind_(max_behind) {}

StreamHub::~StreamHub() = default;

void StreamHub::Feed(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  totals_.bytes += size;
  for (auto& client : clients_) {
    if (client->gone) continue;
    client->backlog.insert(client->backlog.end(), data, data + size);
    if (!Flush(*client)) continue;
    if (client->waiting() > max_behind_) {
      Drop(*client, fmt::format("it fell more than {} bytes behind", max_behind_));
    }
  }
  Forget();
}

void StreamHub::Serve() {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string error;
    std::unique_ptr<TcpClient> connection = listener_->Accept(&error);
    if (!connection) {
      if (!error.empty()) Warn("a client could not connect: {}", error);
      break;
    }
    fmt::print(stderr, "quorvental: client {} connected\n", connection->name());
    auto client = std::make_unique<Client>();
    client->connection = std::move(connection);
    client->fed_before = totals_.bytes;
    clients_.push_back(std::move(client));
    ++totals_.clients;
  }
  for (auto& client : clients_) {
    if (!client->gone) Flush(*client);
  }
  Forget();
}

bool StreamHub::Flush(Client& client) {
  while (client.waiting() > 0) {
    std::string error;
    int64_t n =
        client.connection->SendSome(client.backlog.data() + client.sent, client.waiting(), &error);
    if (n < 0) {
      fmt::print(stderr, "quorvental: client {} has gone ({}); it got {} bytes\n",
                 client.connection->name(), error,
                 totals_.bytes - client.fed_before - client.waiting());
      client.gone = true;
      return false;
    }
    if (n == 0) break;
    client.sent += static_cast<size_t>(n);
  }
  // Sent bytes leave the backlog once they are most of it, so that it never
  // moves much more than it holds.
  if (client.sent > 0 && client.sent >= client.waiting()) {
    client.backlog.erase(client.backlog.begin(),
                         client.backlog.begin() + static_cast<std::ptrdiff_t>(client.sent));
    client.sent = 0;
  }
  return true;
}

void StreamHub::Drop(Client& client, const std::string& why) {
  client.gone = client.dropped = true;
  client.unsent_at_drop = client.waiting();
  client.fed_at_drop = totals_.bytes;
  fmt::print(stderr, "quorvental: dropped client {}: {}; {} bytes it was owed are dropped\n",
             client.connection->name(), why, client.unsent_at_drop);
}

// Closes the connections of clients that have gone; a dropped one's count
// of bytes it did not get grows with every byte fed after it went.
void StreamHub::Forget() {
  for (auto& client : clients_) {
    if (!client->gone || !client->connection) continue;
    client->connection.reset();
    std::vector<uint8_t>().swap(client->backlog);
  }
}

void StreamHub::Close(std::chrono::milliseconds linger) {
  auto deadline = std::chrono::steady_clock::now() + linger;
  for (;;) {
    Serve();
    bool waiting = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& client : clients_) waiting = waiting || (!client->gone && client->waiting() > 0);
    }
    if (!waiting || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(mutex_);
  for (auto& client : clients_) {
    if (!client->gone && client->waiting() > 0) {
      Drop(*client, "it did not take the last bytes in time");
    }
    client->gone = true;
  }
  Forget();
  listener_.reset();
}

HubTotals StreamHub::totals() const {
  std::lock_guard lock(mutex_);
  HubTotals totals = totals_;
  for (const auto& client : clients_) {
    if (!client->dropped) continue;
    ++totals.dropped;
    totals.bytes_unsent += client->unsent_at_drop + (totals_.bytes - client->fed_at_drop);
  }
  return totals;
}

}  // namespace qv::cli
