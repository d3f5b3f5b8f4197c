/*
 * Passes one source's bytes to many connections through a backlog for each. Feed appends and sends
 * what it can at once; the hub's thread, or a caller of Serve, accepts clients and sends the rest.
 * Both work on the client list under one mutex. A client that is finished is only marked as gone,
 * and Forget erases it after the loops over the list are done. Close joins the thread first and
 * then serves on the caller's thread until the backlogs are empty or time is up.
 */
#include "live/stream_hub.h"

#include <algorithm>
#include <thread>

#include "platform/system.h"
#include "util/report.h"

namespace qv::cli {

struct StreamHub::Client {
  std::unique_ptr<TcpClient> connection;
  std::vector<uint8_t> backlog;  // bytes not yet taken, from `sent` on
  size_t sent = 0;
  uint64_t got = 0;   // bytes the client took
  bool gone = false;  // closed by the client, or dropped

  size_t waiting() const { return backlog.size() - sent; }
};

StreamHub::StreamHub(std::unique_ptr<TcpListener> listener, size_t max_behind)
    : listener_(std::move(listener)), max_behind_(max_behind) {}

StreamHub::~StreamHub() {
  // Destroying a std::thread that is still joinable would end the program. After Close the thread
  // is joined, so a second Close does not run on the released listener.
  if (thread_.joinable()) Close(std::chrono::milliseconds(0));
}

void StreamHub::Start(std::function<void()> on_stop) {
  thread_ = std::thread([this, on_stop = std::move(on_stop)] { Run(on_stop); });
}

void StreamHub::Run(const std::function<void()>& on_stop) {
  bool stop_told = false;
  while (!closing_.load()) {
    Serve();
    if (!stop_told && Interrupted()) {
      stop_told = true;
      // Runs on the hub's thread without the mutex, so it may call Feed or totals, but not Close,
      // which would join the thread it runs on.
      if (on_stop) on_stop();
    }
    std::vector<TcpClient*> writers;
    {
      // The lock ends before the wait, so Feed can go on while this thread sleeps.
      std::lock_guard lock(mutex_);
      for (auto& client : clients_) {
        if (!client->gone && client->waiting() > 0) writers.push_back(client->connection.get());
      }
    }
    // Only this thread removes clients: those in `writers` outlive the wait.
    listener_->Wait(writers);
  }
}

void StreamHub::Feed(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  totals_.bytes += size;
  bool changed = false;  // a backlog to wait on, or a client gone
  for (auto& client : clients_) {
    if (client->gone) continue;
    // New bytes go behind those already waiting and everything is sent from the front, which keeps
    // the stream in order.
    client->backlog.insert(client->backlog.end(), data, data + size);
    if (!Flush(*client)) {
      changed = true;
    } else if (client->waiting() > max_behind_) {
      // The limit is tested after sending, so only what the connection refused counts: with a
      // limit of 100, 100 bytes waiting are allowed and 101 are not.
      Drop(*client, fmt::format("it fell more than {} bytes behind", max_behind_));
      changed = true;
    } else if (client->waiting() > 0) {
      changed = true;
    }
  }
  // The hub's thread waits for the connections to take more, and removes
  // the clients that have gone; without it, they are removed here.
  if (!thread_.joinable()) {
    Forget();
  } else if (changed) {
    listener_->Wake();
  }
}

void StreamHub::Serve() {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string error;
    std::unique_ptr<TcpClient> connection = listener_->Accept(&error);
    if (!connection) {
      // No connection and no error means that nobody else is waiting to connect.
      if (!error.empty()) Warn("a client could not connect: {}", error);
      break;
    }
    fmt::print(stderr, "quorvental: client {} connected\n", connection->name());
    auto client = std::make_unique<Client>();
    client->connection = std::move(connection);
    clients_.push_back(std::move(client));
    ++totals_.clients;
  }
  for (auto& client : clients_) {
    if (!client->gone) Flush(*client);
  }
  Forget();
}

// Flush, Drop and Forget expect the caller to hold the mutex; taking it again here would deadlock.
bool StreamHub::Flush(Client& client) {
  while (client.waiting() > 0) {
    std::string error;
    int64_t n =
        client.connection->SendSome(client.backlog.data() + client.sent, client.waiting(), &error);
    if (n < 0) {
      fmt::print(stderr, "quorvental: client {} has gone ({}); it got {}\n",
                 client.connection->name(), error, Counted(client.got, "byte"));
      client.gone = true;
      return false;
    }
    // The connection takes no more for now; the rest stays in the backlog for a later call.
    if (n == 0) break;
    client.sent += static_cast<size_t>(n);
    client.got += static_cast<uint64_t>(n);
  }
  // Sent bytes leave the backlog once they are most of it, so that it never
  // moves much more than it holds.
  if (client.sent > 0 && client.sent >= client.waiting()) {
    // With 600 bytes sent and 400 waiting, 400 are moved to the front; with 300 sent and 700
    // waiting, nothing moves yet.
    client.backlog.erase(client.backlog.begin(),
                         client.backlog.begin() + static_cast<std::ptrdiff_t>(client.sent));
    client.sent = 0;
  }
  return true;
}

void StreamHub::Drop(Client& client, const std::string& why) {
  client.gone = true;
  ++totals_.dropped;
  totals_.bytes_unsent += client.waiting();
  // Lets totals() work out what the client misses from now on, without keeping the client.
  fed_at_drops_ += totals_.bytes;
  fmt::print(stderr, "quorvental: dropped client {}: {}; {} bytes it was owed are dropped\n",
             client.connection->name(), why, client.waiting());
}

void StreamHub::Forget() {
  std::erase_if(clients_, [this](const std::unique_ptr<Client>& client) {
    // The count moves into the totals as the client is erased, so totals() sees it exactly once.
    if (client->gone) totals_.served += client->got;
    return client->gone;
  });
}

void StreamHub::Close(std::chrono::milliseconds linger) {
  if (thread_.joinable()) {
    // Set before the wake, so that the woken thread finds it at its loop test.
    closing_.store(true);
    listener_->Wake();
    thread_.join();
  }
  auto deadline = std::chrono::steady_clock::now() + linger;
  for (;;) {
    Serve();
    bool waiting = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& client : clients_) waiting = waiting || (!client->gone && client->waiting() > 0);
    }
    // A linger of zero still gives each client one attempt to send before it is dropped.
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
  // Serve uses the listener, so it must not be called after this.
  listener_.reset();
}

HubTotals StreamHub::totals() const {
  std::lock_guard lock(mutex_);
  HubTotals totals = totals_;
  // A client dropped at 1000 bytes with 300 waiting has missed 300 + (1 * 1500 - 1000) = 800 bytes
  // once the source reaches 1500.
  totals.bytes_unsent += totals_.dropped * totals_.bytes - fed_at_drops_;
  for (const auto& client : clients_) totals.served += client->got;
  return totals;
}

size_t StreamHub::connected() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace qv::cli
