// Processor time of the client's receive path on UDP per DAQ record: the
// transport's thread, the master's routing and the decoder, fed by a sender
// thread on loopback at a fixed rate. The receive thread's own processor
// time (user and system) is read from within it, so neither the sender nor
// other load on the machine counts. Each DTO is one record (4-byte time
// stamp, 40 bytes of data) of a list on an event without a cycle time.
//   q7-bench-udp-receive [SECONDS]

#include <sys/socket.h>

#include <netinet/in.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xcp/DaqDecoder.h"
#include "xcp/Master.h"
#include "xcp/UdpTransport.h"

using namespace q7::xcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kDataBytes = 40;
constexpr std::size_t kDtoBytes = 1 + 4 + kDataBytes; // PID, time stamp, data
constexpr std::uint64_t kTickNs = 1000;
constexpr double kWarmupShare = 0.1; // of each run's records, before the clock starts

double threadCpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts records; at the first record after the warm-up it reads the
// receive thread's processor time and keeps that thread's clock, which the
// main thread reads again once every record came.
class TimingSink : public IDaqRecordSink {
public:
  explicit TimingSink(std::uint64_t warmup) : warmup_(warmup) {}
  void onRecord(const DaqRecord&) override {
    const std::uint64_t n = records_.load(std::memory_order_relaxed) + 1;
    if (n == warmup_) {
      pthread_getcpuclockid(pthread_self(), &clock_);
      startCpu_ = threadCpuSeconds(clock_);
    }
    records_.store(n, std::memory_order_release);
  }
  std::uint64_t records() const { return records_.load(std::memory_order_acquire); }
  // Processor time since the warm-up's end, and the records in it.
  double cpuSeconds() const { return records() > warmup_ ? threadCpuSeconds(clock_) - startCpu_ : 0; }
  std::uint64_t timedRecords() const { return records() > warmup_ ? records() - warmup_ : 0; }

private:
  const std::uint64_t warmup_;
  std::atomic<std::uint64_t> records_{0};
  clockid_t clock_{};
  double startCpu_ = 0;
};

DaqInfo slaveDaq() {
  DaqInfo info;
  info.timestampSupported = true;
  info.timestampSize = 4;
  info.timestampTickNs = kTickNs;
  info.maxDaq = 1;
  info.maxEventChannel = 1;
  DaqEvent event;
  event.channel = 0;
  event.name = "fast";
  event.cycleNs = 0; // as the fast slaves send: no cycle time
  info.events.push_back(event);
  return info;
}

DaqPlan oneList() {
  DaqPlan plan;
  DaqList list;
  list.event = 0;
  list.timestamped = true;
  Odt odt;
  odt.entries.push_back({{0x1000, 0}, static_cast<std::uint8_t>(kDataBytes), 0});
  odt.size = kDataBytes;
  list.odts.push_back(odt);
  list.recordSize = kDataBytes;
  plan.lists.push_back(list);
  return plan;
}

// A UDP socket on 127.0.0.1 that plays the slave's DAQ: datagrams of
// `perDatagram` DTOs, paced to `recordsPerSecond`.
class Sender {
public:
  Sender() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Sender() { ::close(socket_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  std::uint16_t port() const { return port_; }

  // Waits for the master's first datagram, whose sender gets the DTOs.
  bool answerTo() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    std::uint8_t buffer[512];
    if (::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length) <= 0) return false;
    return ::connect(socket_, reinterpret_cast<sockaddr*>(&peer), length) == 0;
  }

  void send(std::uint64_t records, std::size_t perDatagram, double recordsPerSecond) {
    std::vector<std::uint8_t> datagram;
    const auto begin = std::chrono::steady_clock::now();
    for (std::uint64_t sent = 0; sent < records;) {
      const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() *
                         recordsPerSecond;
      if (static_cast<double>(sent) >= due) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      datagram.clear();
      for (std::size_t i = 0; i < perDatagram && sent < records; ++i, ++sent) {
        std::uint8_t dto[kDtoBytes] = {0x00};
        const auto stamp = static_cast<std::uint32_t>(timestamp_);
        std::memcpy(dto + 1, &stamp, 4);
        for (std::size_t b = 0; b < kDataBytes; ++b) dto[5 + b] = static_cast<std::uint8_t>(counter_ + b);
        timestamp_ += 10;
        appendEthernetFrame(datagram, Bytes(dto, sizeof dto), counter_++);
      }
      (void)::send(socket_, datagram.data(), datagram.size(), 0);
    }
  }

private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t counter_ = 0;
  std::uint64_t timestamp_ = 0;
};

struct Run {
  double recordsPerSecond;
  std::size_t perDatagram;
};

struct Figures {
  double microsPerRecord = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

Figures measure(const Run& run, double seconds) {
  const auto records = static_cast<std::uint64_t>(run.recordsPerSecond * seconds);
  Sender sender;
  UdpTransport transport(UdpTransportConfig{"127.0.0.1", sender.port(), 255});
  Master master(transport, MasterOptions{});
  DaqDecoder decoder(oneList(), slaveDaq(), {0});
  TimingSink sink(static_cast<std::uint64_t>(static_cast<double>(records) * kWarmupShare));
  decoder.setRecordSink(&sink);
  master.setDtoSink(&decoder);
  Figures figures;
  if (!transport.start().ok()) return figures;
  const std::uint8_t hello[] = {0xFF, 0x00};
  (void)transport.send(Bytes(hello, sizeof hello));
  if (!sender.answerTo()) return figures;
  sender.send(records, run.perDatagram, run.recordsPerSecond);
  // What is on its way still comes; what the kernel dropped never will.
  for (std::uint64_t before = ~0ull; before != sink.records();) {
    before = sink.records();
    std::this_thread::sleep_for(200ms);
  }
  // While the receive thread, whose clock it is, still runs.
  if (sink.timedRecords() > 0)
    figures.microsPerRecord = sink.cpuSeconds() * 1e6 / static_cast<double>(sink.timedRecords());
  transport.stop();
  master.setDtoSink(nullptr);
  figures.sent = records;
  figures.received = sink.records();
  return figures;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    const std::string option = argv[1];
    std::printf("usage: %s [SECONDS]\n"
                "Sends DTOs to the UDP transport on loopback for SECONDS (default 3) at 100 k and\n"
                "1 M records/s and prints the processor time of the receive path per record\n"
                "(transport, master, decoder), the median of three runs each.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const Run runs[] = {{100e3, 1}, {100e3, 29}, {1e6, 29}};
  std::printf("UDP receive path, one record a DTO of %zu bytes, %.1f s a run:\n", kDtoBytes, seconds);
  for (const Run& run : runs) {
    std::vector<Figures> tries;
    for (int i = 0; i < 3; ++i) tries.push_back(measure(run, seconds));
    std::sort(tries.begin(), tries.end(),
              [](const Figures& a, const Figures& b) { return a.microsPerRecord < b.microsPerRecord; });
    const Figures& median = tries[1];
    std::printf("  %5.0f k records/s, %2zu DTO%s a datagram: %6.3f us CPU a record (goal: at most the cost "
                "before the CTR was followed); %llu of %llu came\n",
                run.recordsPerSecond / 1e3, run.perDatagram, run.perDatagram == 1 ? "" : "s", median.microsPerRecord,
                static_cast<unsigned long long>(median.received), static_cast<unsigned long long>(median.sent));
  }
  return 0;
}
