// Another master on the same slave: a second tool on a shared CAN bus sends
// its own CONNECT, FREE_DAQ and ALLOC commands, and its DAQ lists replace
// this client's in the slave. Its answers reach this client as responses to
// commands it never sent, and its DTOs carry PIDs this client never set up,
// or PIDs of this client's lists with other contents. Such a stream cannot
// be decoded as this client's data: once such packets keep coming, the
// measurement stops taking values and says why, and nothing more is sent to
// a slave that now serves the other. One of them alone (a copy of an
// answer, a DTO of a list the slave ran once more) is a stray: counted, and
// the measurement goes on.
#include "platform/Logger.h"
#include "session/SessionMeasurement.h"

namespace q7::session {

namespace {

const char* const kOtherMaster = ": another master may be using this ECU";

// So many packets of another master within this time are another master at
// work: its configuration of the slave takes a dozen commands, its lists
// send every cycle.
constexpr std::int64_t kAnotherMasterWithinNs = 1'000'000'000;

} // namespace

bool Session::Measurement::foreignPacketsKeepComing(std::uint64_t hostNs) {
  foreignArrivals[foreignPackets % foreignArrivals.size()] = static_cast<std::int64_t>(hostNs);
  ++foreignPackets;
  if (foreignPackets < foreignArrivals.size()) return false;
  const std::int64_t oldest = foreignArrivals[foreignPackets % foreignArrivals.size()];
  return static_cast<std::int64_t>(hostNs) - oldest <= kAnotherMasterWithinNs;
}

void Session::onForeignResponse(xcp::Bytes, const xcp::PacketTime& time) {
  const std::string cause = std::string("responses to commands this client did not send") + kOtherMaster;
  {
    std::lock_guard lock(watchMutex_);
    Measurement* m = watched_;
    if (m == nullptr) return; // not measuring: the master counts it
    m->foreignResponses.fetch_add(1);
    // A stream that began with unknown PIDs (lists the slave runs by itself)
    // was never this client's alone; its values go on.
    bool clean = true;
    {
      std::lock_guard decoders(m->decodersMutex);
      if (!m->decoders.empty()) clean = m->decoders.back()->statistics().badPids == 0;
    }
    if (!m->foreignPacketsKeepComing(time.hostNs) || !clean) return;
    if (!stopTakingValues(*m, cause)) return;
  }
  logger()->warn("{}", cause);
  tellListener(cause);
}

void Session::onForeignDto(const std::string& what, std::uint64_t hostNs) {
  const std::string cause = "DTOs of DAQ lists this client did not set up (" + what + ")" + kOtherMaster;
  {
    std::lock_guard lock(watchMutex_);
    if (watched_ == nullptr || !watched_->foreignPacketsKeepComing(hostNs)) return;
    if (!stopTakingValues(*watched_, cause)) return;
  }
  logger()->warn("{}", cause);
  tellListener(cause);
}

bool Session::stopTakingValues(Measurement& m, const std::string& cause) {
  {
    std::lock_guard lock(m.mutex);
    if (!m.stoppedBy.empty()) return false;
    m.stoppedBy = cause;
  }
  m.valuesStopped.store(true);
  // Under the supervisor's mutex, so that its wait cannot miss the change.
  {
    std::lock_guard lock(supervisorMutex_);
  }
  supervisorWakeup_.notify_all();
  return true;
}

void Session::failForOtherMaster(const std::string& cause) {
  // No DAQ stop and no DISCONNECT: either would end the other master's
  // measurement, whose lists the slave runs now.
  master_->forgetConnection();
  endFailed("measurement stopped, no values taken any more: " + cause);
}

} // namespace q7::session
