#pragma once

// Links between a master and a slave that a test puts in the way, as a
// network or a gateway on the way would: every packet of the slave passes a
// script that says when it goes on (held back, sent twice, dropped). What
// goes on leaves in order, as from a relay on one thread: a packet held back
// holds back those behind it; a CanRelay may instead send each frame at its
// own time, as a slave that answers out of turn would. The master's packets
// pass unchanged.
//
// UdpRelay: the master talks to the relay's port on 127.0.0.1, the relay to
// the slave's; a rewriting one may also change, join, cut or repeat the
// slave's datagrams, LEN and CTR included. CanRelay: the master on one virtual CAN bus, the slave on
// another (each channel name of the virtual CAN library is a bus of its
// own), the relay on both; it needs the virtual CAN library loaded
// (setVirtualCanBus) before it is built.
//
// Header only: CanRelay needs q7_platform.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/PcanAdapter.h"

namespace q7::test {

// One delay for each copy to send; none drops the packet.
using RelayDelays = std::vector<std::chrono::milliseconds>;

// How a relay hands on what it holds back.
enum class RelayOrder {
  inOrder, // each at its time or right after the one before
  byTime,  // each at its own time: one held back lets those behind it pass
};

// Hands items on in order, each at its time or right after the one before
// (or, RelayOrder::byTime, each at its own time).
template <typename Item>
class InOrderDelayLine {
public:
  using Clock = std::chrono::steady_clock;
  // spacing: the least time between two items sent, so items held back
  // drain one by one instead of all at once.
  explicit InOrderDelayLine(std::function<void(const Item&)> send,
                            std::chrono::milliseconds spacing = std::chrono::milliseconds(0),
                            RelayOrder order = RelayOrder::inOrder)
      : send_(std::move(send)), spacing_(spacing), order_(order), thread_([this] { run(); }) {}
  ~InOrderDelayLine() { stop(); }
  // Ends the sending thread, dropping what it still holds; an owner calls it
  // before it closes what send writes to.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  InOrderDelayLine(const InOrderDelayLine&) = delete;
  InOrderDelayLine& operator=(const InOrderDelayLine&) = delete;

  void push(Item item, std::chrono::milliseconds delay) {
    {
      std::lock_guard lock(mutex_);
      Clock::time_point due = Clock::now() + delay;
      if (order_ == RelayOrder::byTime) {
        const auto later = std::find_if(queue_.begin(), queue_.end(), [due](const auto& held) { return held.first > due; });
        queue_.emplace(later, due, std::move(item));
      } else {
        if (due < lastDue_ + spacing_) due = lastDue_ + spacing_;
        lastDue_ = due;
        queue_.emplace_back(due, std::move(item));
      }
    }
    wake_.notify_all();
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < queue_.front().first) {
        wake_.wait_until(lock, queue_.front().first);
        continue;
      }
      Item item = std::move(queue_.front().second);
      queue_.pop_front();
      lock.unlock();
      send_(item);
      lock.lock();
    }
  }

  std::function<void(const Item&)> send_;
  std::chrono::milliseconds spacing_;
  RelayOrder order_;
  Clock::time_point lastDue_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<Clock::time_point, Item>> queue_;
  bool quit_ = false;
  std::thread thread_; // last: runs on the members above
};

class UdpRelay {
public:
  using Datagram = std::vector<std::uint8_t>;
  // Sees every datagram of the slave, LEN and CTR included.
  using Script = std::function<RelayDelays(const Datagram& datagram)>;
  // The same, and says what goes on in its place: none, one or more
  // datagrams, each after its delay.
  struct Relayed {
    Datagram datagram;
    std::chrono::milliseconds delay{0};
  };
  using Rewrite = std::function<std::vector<Relayed>(const Datagram& datagram)>;

  UdpRelay(std::uint16_t slavePort, Script script)
      : UdpRelay(slavePort, Rewrite([script = std::move(script)](const Datagram& datagram) {
          std::vector<Relayed> relayed;
          for (const auto delay : script(datagram)) relayed.push_back({datagram, delay});
          return relayed;
        })) {}
  UdpRelay(std::uint16_t slavePort, Rewrite rewrite)
      : rewrite_(std::move(rewrite)), toMaster_([this](const Datagram& d) {
          std::lock_guard lock(masterMutex_);
          if (masterLength_ != 0)
            ::sendto(masterSide_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&master_), masterLength_);
        }) {
    masterSide_ = boundSocket(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(masterSide_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    slaveSide_ = boundSocket(0);
    sockaddr_in slave{};
    slave.sin_family = AF_INET;
    slave.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    slave.sin_port = htons(slavePort);
    ::connect(slaveSide_, reinterpret_cast<sockaddr*>(&slave), sizeof slave);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    quit_ = true;
    thread_.join();
    toMaster_.stop();
    ::close(masterSide_);
    ::close(slaveSide_);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Where the master sends to.
  std::uint16_t port() const { return port_; }

private:
  static int boundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }

  void run() {
    Datagram buffer(65536);
    while (!quit_) {
      pollfd waits[2] = {{masterSide_, POLLIN, 0}, {slaveSide_, POLLIN, 0}};
      if (::poll(waits, 2, 20) <= 0) continue;
      if (waits[0].revents & POLLIN) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(masterSide_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (n > 0) {
          {
            std::lock_guard lock(masterMutex_);
            master_ = from;
            masterLength_ = fromLength;
          }
          (void)::send(slaveSide_, buffer.data(), static_cast<std::size_t>(n), 0);
        }
      }
      if (waits[1].revents & POLLIN) {
        const ssize_t n = ::recv(slaveSide_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          for (Relayed& relayed : rewrite_(Datagram(buffer.begin(), buffer.begin() + n)))
            toMaster_.push(std::move(relayed.datagram), relayed.delay);
        }
      }
    }
  }

  Rewrite rewrite_;
  int masterSide_ = -1;
  int slaveSide_ = -1;
  std::uint16_t port_ = 0;
  std::mutex masterMutex_;
  sockaddr_storage master_{};
  socklen_t masterLength_ = 0;
  std::atomic<bool> quit_{false};
  InOrderDelayLine<Datagram> toMaster_;
  std::thread thread_; // last: runs on the members above
};

class CanRelay {
public:
  // Sees every frame of the slave's channel.
  using Script = std::function<RelayDelays(const hal::CanFrame& frame)>;
  // Sees every frame of the master's channel before it goes on.
  using Observer = std::function<void(const hal::CanFrame& frame)>;

  // Both channels at 500 kbit/s, classic CAN. spacing: the least time
  // between two frames to the master, which go in order unless `order`
  // says byTime (and then spacing does not apply).
  CanRelay(const std::string& masterChannel, const std::string& slaveChannel, Script script, Observer observer = {},
           std::chrono::milliseconds spacing = std::chrono::milliseconds(0), RelayOrder order = RelayOrder::inOrder)
      : script_(std::move(script)), observer_(std::move(observer)), masterSink_(*this, true), slaveSink_(*this, false),
        toMaster_([this](const hal::CanFrame& frame) { (void)master_->send(frame); }, spacing, order) {
    master_ = open(masterChannel);
    slave_ = open(slaveChannel);
    if (master_ && slave_) {
      master_->setFrameSink(&masterSink_);
      slave_->setFrameSink(&slaveSink_);
      opened_ = master_->open().ok() && slave_->open().ok();
    }
  }
  ~CanRelay() {
    if (slave_) slave_->close();
    toMaster_.stop();
    if (master_) master_->close();
  }
  CanRelay(const CanRelay&) = delete;
  CanRelay& operator=(const CanRelay&) = delete;

  bool opened() const { return opened_; }

private:
  class Sink : public hal::IFrameSink {
  public:
    Sink(CanRelay& relay, bool fromMaster) : relay_(relay), fromMaster_(fromMaster) {}
    void onFrames(std::span<const hal::CanFrame> frames) override {
      for (hal::CanFrame frame : frames) {
        frame.hostTimeNs = 0;
        frame.deviceTimeNs = 0;
        if (fromMaster_) {
          if (relay_.observer_) relay_.observer_(frame);
          (void)relay_.slave_->send(frame);
        } else {
          for (const auto delay : relay_.script_(frame)) relay_.toMaster_.push(frame, delay);
        }
      }
    }

  private:
    CanRelay& relay_;
    bool fromMaster_;
  };

  static std::unique_ptr<hal::ICanChannel> open(const std::string& name) {
    hal::CanChannelConfig config;
    config.interfaceName = name;
    config.nominal = hal::CanBitTiming{500000, 0};
    auto channel = hal::pcanAdapter().openChannel(config);
    return channel ? std::move(channel).value() : nullptr;
  }

  Script script_;
  Observer observer_;
  Sink masterSink_;
  Sink slaveSink_;
  std::unique_ptr<hal::ICanChannel> master_;
  std::unique_ptr<hal::ICanChannel> slave_;
  bool opened_ = false;
  // Stopped before the master's channel it sends on is closed.
  InOrderDelayLine<hal::CanFrame> toMaster_;
};

} // namespace q7::test
