#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/PcanApi.h"
#include "platform/WakeupEvent.h"

namespace q7::hal {

// One PCAN-Basic channel in classic or CAN FD mode. Made by
// PcanAdapter::openChannel; the receive thread "rx-<name>" waits on the
// library's receive descriptor and a stop descriptor and hands frames to the
// sink in batches of at most maxBatch.
class PcanChannel : public ICanChannel {
public:
  // api: the function table to use; null takes the process's (pcanApi()) at open.
  PcanChannel(CanChannelConfig config, pcan::TPCANHandle handle, const PcanApi* api = nullptr);
  ~PcanChannel() override;
  PcanChannel(const PcanChannel&) = delete;
  PcanChannel& operator=(const PcanChannel&) = delete;

  void setFrameSink(IFrameSink* sink) override { sink_ = sink; }
  Result<void> open() override;
  void close() override;
  bool isOpen() const override { return open_; }
  Result<void> send(const CanFrame& frame) override;
  const std::string& name() const override { return config_.interfaceName; }
  BusState busState() const override { return busState_.load(); }
  CanChannelStats statistics() const override;

  // The controller state a status word tells.
  static BusState stateOfStatus(pcan::TPCANStatus status);

private:
  void receiveLoop(int receiveFd);
  bool readOne(CanFrame& frame, pcan::TPCANStatus& status, bool& isFrame);
  // True when the pass ended on an empty queue.
  bool readPass(std::vector<CanFrame>& batch);
  void deliver(std::vector<CanFrame>& batch);
  void reportOverrun(std::vector<CanFrame>& batch);
  void pollStatus();
  void report(const BusEvent& event);

  CanChannelConfig config_;
  pcan::TPCANHandle handle_;
  const PcanApi* fixedApi_;  // from the constructor, may be null
  const PcanApi* api_ = nullptr;
  IFrameSink* sink_ = nullptr;
  bool open_ = false;
  bool deviceError_ = false; // receive thread only
  std::unique_ptr<platform::WakeupEvent> stopEvent_;
  std::thread receiveThread_;
  std::atomic<BusState> busState_{BusState::none};

  std::atomic<std::uint64_t> rxFrames_{0};
  std::atomic<std::uint64_t> txFrames_{0};
  std::atomic<std::uint64_t> rxOverruns_{0};
  std::atomic<std::uint64_t> busOffEvents_{0};
  std::atomic<std::uint64_t> txErrors_{0};
};

} // namespace q7::hal
