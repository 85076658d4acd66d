#pragma once

namespace q7::platform {

// A descriptor that poll() sees as readable once signalled: the stop event of
// receive threads that wait on sockets, serial ports or CAN descriptors.
class WakeupEvent {
public:
  WakeupEvent();
  ~WakeupEvent();
  WakeupEvent(const WakeupEvent&) = delete;
  WakeupEvent& operator=(const WakeupEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void signal();
  void clear();

private:
  int fd_ = -1;
};

} // namespace q7::platform
