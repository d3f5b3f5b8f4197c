// The stream hub with clients of its own making: each gets the source's
// bytes from its connect on, the summary counts what each got, and clients
// that have gone are forgotten.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "live/stream_hub.h"

namespace qv::cli {
namespace {

// What one client does with what it is sent.
struct Peer {
  bool reads = true;  // takes every byte; else takes none
  bool left = false;  // its sends fail, as for a closed connection
  uint64_t got = 0;
};

class FakeClient final : public TcpClient {
 public:
  explicit FakeClient(std::shared_ptr<Peer> peer) : TcpClient("peer"), peer_(std::move(peer)) {}
  int64_t SendSome(const uint8_t*, size_t size, std::string* error) override {
    if (peer_->left) {
      *error = "Connection reset by peer";
      return -1;
    }
    if (!peer_->reads) return 0;
    peer_->got += size;
    return static_cast<int64_t>(size);
  }

 private:
  std::shared_ptr<Peer> peer_;
};

class FakeListener final : public TcpListener {
 public:
  explicit FakeListener(std::deque<std::shared_ptr<Peer>>* waiting) : waiting_(waiting) {}
  std::unique_ptr<TcpClient> Accept(std::string*) override {
    if (waiting_->empty()) return nullptr;
    auto client = std::make_unique<FakeClient>(waiting_->front());
    waiting_->pop_front();
    return client;
  }
  uint16_t port() const override { return 1; }
  void Wait(const std::vector<TcpClient*>&) override {}
  void Wake() override {}

 private:
  std::deque<std::shared_ptr<Peer>>* waiting_;
};

TEST(StreamHub, EachClientGetsAndIsCountedFromItsConnectOnAndThoseGoneAreForgotten) {
  std::deque<std::shared_ptr<Peer>> waiting;
  StreamHub hub(std::make_unique<FakeListener>(&waiting), 40);
  std::vector<uint8_t> bytes(100);
  auto early = std::make_shared<Peer>(), late = std::make_shared<Peer>(),
       leaving = std::make_shared<Peer>(), stuck = std::make_shared<Peer>();
  stuck->reads = false;

  waiting = {early, stuck};
  hub.Serve();
  hub.Feed(bytes.data(), 30);  // stuck falls 30 behind
  waiting = {late, leaving};
  hub.Serve();
  hub.Feed(bytes.data(), 20);  // stuck is 50 behind: dropped
  EXPECT_EQ(hub.connected(), 3u);
  leaving->left = true;
  hub.Feed(bytes.data(), 50);
  EXPECT_EQ(hub.connected(), 2u);  // the one that left, and the one dropped, are gone

  hub.Close(std::chrono::milliseconds(0));
  EXPECT_EQ(hub.connected(), 0u);
  EXPECT_EQ(early->got, 100u);
  EXPECT_EQ(late->got, 70u);
  EXPECT_EQ(leaving->got, 20u);
  HubTotals totals = hub.totals();
  EXPECT_EQ(totals.bytes, 100u);
  EXPECT_EQ(totals.served, 190u);
  EXPECT_EQ(totals.clients, 4u);
  EXPECT_EQ(totals.dropped, 1u);
  EXPECT_EQ(totals.bytes_unsent, 100u);  // 50 owed when dropped, 50 fed after
}

// A listener whose wait lasts until Wake, and whose clients come from
// another thread: the hub's thread takes them and sends, the test feeds.
class WakingListener final : public TcpListener {
 public:
  void Connect(std::shared_ptr<Peer> peer) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(peer));
    woken_ = true;
    wake_.notify_one();
  }
  std::unique_ptr<TcpClient> Accept(std::string*) override {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return nullptr;
    auto client = std::make_unique<FakeClient>(waiting_.front());
    waiting_.pop_front();
    return client;
  }
  uint16_t port() const override { return 1; }
  void Wait(const std::vector<TcpClient*>&) override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    wake_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Peer>> waiting_;
  bool woken_ = false;
};

TEST(StreamHub, ItsThreadTakesClientsWhileTheSourceFeeds) {
  auto owned = std::make_unique<WakingListener>();
  WakingListener& listener = *owned;
  StreamHub hub(std::move(owned), 1 << 20);
  hub.Start(nullptr);
  auto peer = std::make_shared<Peer>();
  listener.Connect(peer);
  while (hub.connected() == 0) std::this_thread::yield();
  std::vector<uint8_t> bytes(100);
  for (int i = 0; i < 10; ++i) hub.Feed(bytes.data(), bytes.size());
  hub.Close(std::chrono::milliseconds(1000));
  EXPECT_EQ(peer->got, 1000u);
  EXPECT_EQ(hub.totals().served, 1000u);
}

}  // namespace
}  // namespace qv::cli
