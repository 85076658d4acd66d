// q7-vcan: lists PCAN channels, sends frames and dumps what a channel
// receives, in candump notation. A tool for tests and for looking at the
// virtual bus; it goes through PcanAdapter like the programs do.

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/CanFrame.h"
#include "platform/PcanAdapter.h"

namespace {

// Set by the signal handlers and by the receive thread after the last frame.
std::atomic<bool> stopRequested{false};
// A signal handler may touch an atomic only when it is lock-free, so a platform that needed a lock
// here fails to build instead of risking a deadlock at Ctrl-C.
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");
// Sets the flag and nothing else. The loop in dump polls it every 10 ms and closes the channel on
// the main thread, where locks and I/O are allowed.
void requestStop(int) { stopRequested = true; }

// The bus tests match this text on standard error, for example "bus state: warning", so a change
// of wording must be made there too.
const char* stateName(q7::hal::BusState state) {
  switch (state) {
  case q7::hal::BusState::errorActive: return "error active";
  case q7::hal::BusState::warning: return "warning";
  case q7::hal::BusState::errorPassive: return "error passive";
  case q7::hal::BusState::busOff: return "bus off";
  default: return "none";
  }
}

// Prints frames on standard output and bus events on standard error.
class Printer : public q7::hal::IFrameSink {
public:
  explicit Printer(std::uint64_t limit) : limit_(limit) {}

  // A batch may hold more frames than the limit leaves. With a limit of 3, two frames printed and
  // a batch of four, one more is printed, the other three are dropped and the stop is requested.
  void onFrames(std::span<const q7::hal::CanFrame> frames) override {
    for (const auto& frame : frames) {
      if (limit_ != 0 && printed_ >= limit_) break;
      std::printf("%s\n", q7::hal::formatFrame(frame).c_str());
      ++printed_;
    }
    // Output to a pipe is block buffered, so without the flush a program reading it would see
    // nothing until the buffer fills or the tool exits.
    std::fflush(stdout);
    if (limit_ != 0 && printed_ >= limit_) stopRequested = true;
  }

  void onBusEvent(const q7::hal::BusEvent& event) override {
    switch (event.kind) {
    case q7::hal::BusEventKind::stateChanged: std::fprintf(stderr, "bus state: %s\n", stateName(event.state)); break;
    case q7::hal::BusEventKind::rxOverrun: std::fprintf(stderr, "receive overrun\n"); break;
    case q7::hal::BusEventKind::deviceError: std::fprintf(stderr, "device error: 0x%X\n", event.code); break;
    }
    std::fflush(stderr);
  }

private:
  std::uint64_t limit_;
  std::uint64_t printed_ = 0; // receive thread only
};

// A dataBitrate of 0 means that -d was not given; makeChannel then leaves the data timing unset.
struct ChannelOptions {
  std::string name;
  std::uint32_t bitrate = 0;
  std::uint32_t dataBitrate = 0;
  bool fd = false;
  bool listenOnly = false;
};

// CLI11 keeps references to these fields and fills them while it parses, so the options object
// must outlive the parse. The ones in main do.
void addChannelOptions(CLI::App& command, ChannelOptions& options) {
  command.add_option("channel", options.name, "PCAN channel, e.g. PCAN_USBBUS1")->required();
  command.add_option("-b,--bitrate", options.bitrate, "Nominal bit rate in bit/s")->required();
  command.add_option("-d,--data-bitrate", options.dataBitrate, "CAN FD data bit rate in bit/s");
  command.add_flag("--fd", options.fd, "CAN FD");
  command.add_flag("--listen-only", options.listenOnly, "Receive only");
}

q7::Result<std::unique_ptr<q7::hal::ICanChannel>> makeChannel(const ChannelOptions& options) {
  q7::hal::CanChannelConfig config;
  config.interfaceName = options.name;
  config.fd = options.fd;
  config.nominal = q7::hal::CanBitTiming{options.bitrate, 0};
  if (options.dataBitrate != 0) config.data = q7::hal::CanBitTiming{options.dataBitrate, 0};
  config.listenOnly = options.listenOnly;
  // This makes the channel object without opening it, which lets dump attach its sink before
  // open(). A name the library does not offer is reported by open(), not here.
  return q7::hal::pcanAdapter().openChannel(config);
}

int list() {
  auto channels = q7::hal::pcanAdapter().listChannels();
  if (!channels) {
    std::fprintf(stderr, "error: %s\n", channels.error().text().c_str());
    return 1;
  }
  for (const auto& channel : channels.value())
    std::printf("%s (%s)\n", channel.name.c_str(), channel.description.c_str());
  return 0;
}

int send(const ChannelOptions& options, const std::vector<std::string>& texts) {
  // Parsing all the texts before opening the channel means that a typo in the last one keeps the
  // earlier ones off the bus as well.
  std::vector<q7::hal::CanFrame> frames;
  for (const auto& text : texts) {
    auto frame = q7::hal::parseFrame(text);
    if (!frame) {
      std::fprintf(stderr, "error: %s\n", frame.error().text().c_str());
      return 1;
    }
    frames.push_back(frame.value());
  }
  auto channel = makeChannel(options);
  if (!channel) {
    std::fprintf(stderr, "error: %s\n", channel.error().text().c_str());
    return 1;
  }
  if (auto opened = channel.value()->open(); !opened) {
    std::fprintf(stderr, "error: %s\n", opened.error().text().c_str());
    return 1;
  }
  // The first failure ends the run with exit code 1; frames sent before it stay sent.
  for (const auto& frame : frames) {
    if (auto sent = channel.value()->send(frame); !sent) {
      std::fprintf(stderr, "error: %s\n", sent.error().text().c_str());
      return 1;
    }
  }
  return 0;
}

int dump(const ChannelOptions& options, std::uint64_t count) {
  auto channel = makeChannel(options);
  if (!channel) {
    std::fprintf(stderr, "error: %s\n", channel.error().text().c_str());
    return 1;
  }
  Printer printer(count);
  // The sink is attached before open(), so the first frames and bus events already have somewhere
  // to go.
  channel.value()->setFrameSink(&printer);
  if (auto opened = channel.value()->open(); !opened) {
    std::fprintf(stderr, "error: %s\n", opened.error().text().c_str());
    return 1;
  }
  // Printed only after open() succeeded. The tests wait for this line before they send, because a
  // frame goes just to nodes registered at that moment.
  std::fprintf(stderr, "listening on %s\n", options.name.c_str());
  std::fflush(stderr);
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The printer is declared after the channel and so is destroyed before it. Closing here means
  // that the channel is no longer open when its sink goes away.
  channel.value()->close();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app("q7-vcan - list PCAN channels, send and dump CAN frames (candump notation)");
  app.require_subcommand(1);
  auto* listCommand = app.add_subcommand("list", "List the channels the library offers");
  ChannelOptions sendOptions;
  std::vector<std::string> frames;
  // The example is run by the tests as it is written here.
  auto* sendCommand = app.add_subcommand(
      "send", "Send frames, e.g. q7-vcan send PCAN_USBBUS1 -b 500000 --fd -d 2000000 123#112233 18DAF110##1AABB 7E0#R8");
  addChannelOptions(*sendCommand, sendOptions);
  sendCommand->add_option("frames", frames, "Frames in candump notation")->required();
  ChannelOptions dumpOptions;
  std::uint64_t count = 0;
  auto* dumpCommand = app.add_subcommand("dump", "Print received frames until Ctrl-C");
  addChannelOptions(*dumpCommand, dumpOptions);
  dumpCommand->add_option("-n,--count", count, "Stop after this many frames (0: no limit)");
  // Returns from main on a parse error and also for --help, which exits with 0.
  CLI11_PARSE(app, argc, argv);

  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  if (listCommand->parsed()) return list();
  if (sendCommand->parsed()) return send(sendOptions, frames);
  if (dumpCommand->parsed()) return dump(dumpOptions, count);
  return 1;
}
