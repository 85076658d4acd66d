// The master's packet routing and the decoding of what a slave answers. The
// input plays the slave: after each packet the master sends, the transport
// hands over the packets of one reply group from the input (responses,
// errors, events, service requests and DTOs in any order). The master then
// runs a session as the measurement session does: CONNECT, status, DAQ
// queries, memory transfer, DAQ configuration, start and stop. All timeouts
// are 0 ms, so a missing answer costs no waiting.
//
// Input: reply groups of packets "LEN BYTES..."; LEN 0 ends a group, LEN 255
// makes that send fail. When the input runs out the master is cancelled.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "xcp/DaqConfig.h"
#include "xcp/DaqDecoder.h"
#include "xcp/DaqPlanner.h"
#include "xcp/Master.h"

using namespace q7;

namespace {

class FuzzSlave : public xcp::ITransport {
public:
  explicit FuzzSlave(fuzz::FuzzInput& input) : input_(input) {}

  void setSink(xcp::IPacketSink* sink) override { sink_ = sink; }
  Result<void> start() override { return {}; }
  void stop() override {}
  std::uint64_t maxPacketSize() const override { return 255; }

  Result<void> send(xcp::Bytes packet) override {
    if (packet.empty() || packet.size() > 255) std::abort();
    if (input_.empty()) {
      if (master) master->cancel();
      return {};
    }
    for (;;) {
      const std::uint8_t length = input_.byte();
      if (length == 0) return {};
      if (length == 255) return Error{ErrorCode::ioError, "send failed"};
      const xcp::Bytes reply = input_.bytes(length);
      // Copied, so a read past the packet is caught.
      std::vector<std::uint8_t> copy(reply.begin(), reply.end());
      if (sink_) sink_->onPacket(xcp::Bytes(copy.data(), copy.size()), {++hostNs_, 0});
      if (input_.empty()) return {};
    }
  }

  xcp::Master* master = nullptr;

private:
  fuzz::FuzzInput& input_;
  xcp::IPacketSink* sink_ = nullptr;
  std::uint64_t hostNs_ = 0;
};

class CountingListener : public xcp::IMasterListener {
public:
  void onEvent(int eventCode, xcp::Bytes packet, const xcp::PacketTime&) override {
    if (eventCode < -2 || eventCode > 255 || packet.empty()) std::abort();
  }
  void onServiceRequest(std::uint8_t, xcp::Bytes packet) override {
    if (packet.empty()) std::abort();
  }
};

class RecordSink : public xcp::IDaqRecordSink {
public:
  void onRecord(const xcp::DaqRecord& record) override {
    for (const std::uint8_t b : record.data) checksum += b;
  }
  std::uint64_t checksum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  xcp::MasterOptions options;
  options.timeoutsMs.fill(0);
  options.synchRetries = 1;
  options.connectAttempts = 2;
  options.busyRetries = 3;
  const std::uint8_t setup = input.byte();
  options.useShortUpload = setup & 1;

  FuzzSlave slave(input);
  xcp::Master master(slave, options);
  slave.master = &master;
  CountingListener listener;
  master.setListener(&listener);

  if (!master.connect(setup >> 1 & 1).ok()) return 0;
  const xcp::ConnectInfo connection = master.connectInfo();
  (void)master.getStatus();
  (void)master.getCommModeInfo();

  const std::uint32_t address = 0x10000;
  if (auto uploaded = master.upload({address, 0}, setup >> 2 & 0x3F); uploaded.ok()) {
    if (uploaded.value().size() != (setup >> 2 & 0x3Fu)) std::abort();
  }
  const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  (void)master.download({address, 0}, xcp::Bytes(bytes, 2 + (setup >> 6)));

  auto daqInfo = xcp::queryDaqInfo(master);
  if (daqInfo.ok()) {
    const xcp::DaqInfo& info = daqInfo.value();
    std::vector<xcp::DaqSignal> signals;
    for (std::uint64_t i = 0; i < 6; ++i) {
      const std::uint16_t event = info.events.empty() ? 0 : info.events[i % info.events.size()].channel;
      signals.push_back({i, {address + static_cast<std::uint32_t>(4 * i), 0}, static_cast<std::uint8_t>(1 << (i % 3)),
                         event, 1});
    }
    xcp::DaqPlanOptions planOptions;
    planOptions.maxDto = connection.maxDto;
    if (auto plan = xcp::planDaq(signals, info, planOptions); plan.ok()) {
      if (auto firstPids = xcp::configureDaq(master, plan.value().lists, info); firstPids.ok()) {
        xcp::DaqDecoder decoder(plan.value(), info, firstPids.value());
        RecordSink records;
        decoder.setRecordSink(&records);
        master.setDtoSink(&decoder);
        (void)xcp::startDaq(master);
        (void)master.getStatus();
        (void)xcp::stopDaq(master);
        master.setDtoSink(nullptr);
      }
    }
  }
  (void)master.disconnect();
  (void)master.statistics();
  return 0;
}
