// Another master on the same slave: a second tool on a shared CAN bus sends
// its own CONNECT, FREE_DAQ and ALLOC commands, and its DAQ lists replace
// this client's in the slave. Its answers reach this client as responses to
// commands it never sent, and its DTOs carry PIDs this client never set up,
// or PIDs of this client's lists with other contents. Such a stream cannot
// be decoded as this client's data: the measurement stops taking values and
// says why, and nothing more is sent to a slave that now serves the other.
#include "platform/Logger.h"
#include "session/SessionMeasurement.h"

namespace q7::session {

namespace {

const char* const kOtherMaster = ": another master may be using this ECU";

} // namespace

void Session::onForeignResponse(xcp::Bytes, const xcp::PacketTime&) {
  bool first = false;
  {
    std::lock_guard lock(watchMutex_);
    Measurement* m = watched_;
    if (m == nullptr) return; // not measuring: the master counts it
    first = m->foreignResponses.fetch_add(1) == 0;
    // A stream that began with unknown PIDs (lists the slave runs by itself)
    // was never this client's alone; its values go on.
    bool clean = true;
    {
      std::lock_guard decoders(m->decodersMutex);
      if (!m->decoders.empty()) clean = m->decoders.back()->statistics().badPids == 0;
    }
    if (clean) stopTakingValues(*m, std::string("a response to a command this client did not send") + kOtherMaster);
  }
  if (!first) return;
  const std::string warning = std::string("a response to a command this client did not send") + kOtherMaster;
  logger()->warn("{}", warning);
  tellListener(warning);
}

void Session::onForeignDto(const std::string& what) {
  const std::string cause = "DTOs of DAQ lists this client did not set up (" + what + ")" + kOtherMaster;
  {
    std::lock_guard lock(watchMutex_);
    if (watched_ == nullptr) return;
    stopTakingValues(*watched_, cause);
  }
  logger()->warn("{}", cause);
  tellListener(cause);
}

void Session::stopTakingValues(Measurement& m, const std::string& cause) {
  {
    std::lock_guard lock(m.mutex);
    if (!m.stoppedBy.empty()) return;
    m.stoppedBy = cause;
  }
  m.valuesStopped.store(true);
  // Under the supervisor's mutex, so that its wait cannot miss the change.
  {
    std::lock_guard lock(supervisorMutex_);
  }
  supervisorWakeup_.notify_all();
}

void Session::failForOtherMaster(const std::string& cause) {
  // No DAQ stop and no DISCONNECT: either would end the other master's
  // measurement, whose lists the slave runs now.
  master_->forgetConnection();
  endFailed("measurement stopped, no values taken any more: " + cause);
}

} // namespace q7::session
