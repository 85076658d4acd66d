#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "a2l/Model.h"
#include "a2l/SignalSpec.h"
#include "platform/CanDevice.h"
#include "platform/CanFrame.h"
#include "platform/Result.h"
#include "session/ChannelPool.h"
#include "session/ConsoleLog.h"
#include "session/MeasurementPlan.h"
#include "session/SessionConfig.h"
#include "session/SessionLink.h"
#include "xcp/CanTransport.h"
#include "xcp/DaqInfo.h"
#include "xcp/Master.h"
#include "xcp/SerialTransport.h"
#include "xcp/Transport.h"

namespace q7::session {

enum class SessionState : std::uint8_t { disconnected = 0, connected = 1, measuring = 2, reconnecting = 3, failed = 4 };

// "disconnected", "connected", "measuring", "reconnecting", "failed"; "?" else.
const char* stateName(SessionState state);

// "the ECU ended the XCP session at 4.203 s": the reason of a loss that the
// ECU told itself (EV_SESSION_TERMINATED), seconds after the start of DAQ.
std::string ecuEndedSessionText(double seconds);

// Receives every state change of a session, on the thread that makes it: the
// owner's for connect, disconnect, start and stop, the "q7-supervisor" thread
// for losses, reconnections and failures.
class ISessionListener {
public:
  virtual ~ISessionListener() = default;
  virtual void onStateChanged(SessionState state, const std::string& message) = 0;
  // Something the session met and went on after, already in the process log:
  // a failed reconnect attempt, DAQ capabilities it could not read. On the
  // thread that met it, as the state changes.
  virtual void onWarning(const std::string& message) { (void)message; }
};

// One ECU's XCP session: its A2L file, transport, master, console and DAQ
// measurement. The owner calls connect, disconnect, the value operations and
// the measurement operations from one thread at a time.
class Session : private xcp::IDaqRecordSink,
                private xcp::ITextSink,
                private xcp::IMasterListener,
                private xcp::IForeignDtoListener {
public:
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a shared CAN channel, sends CONNECT and reads the DAQ capabilities
  // (a failure there is only logged). Refused while a measurement runs: its
  // supervisor reconnects on its own and reads the DAQ capabilities. While
  // connected and not measuring, a supervisor thread watches the ECU as a
  // measurement's does: an ECU that stops answering is lost ("connection
  // lost: ..."), and the reconnect policy runs.
  Result<xcp::ConnectInfo> connect();
  // Stops a measurement, sends DISCONNECT (errors ignored) and frees a serial
  // port; a CAN channel stays open with its identifiers claimed.
  void disconnect();

  void setListener(ISessionListener* listener) { listener_.exchange(listener); }
  // Any thread: from now on a command of this session that the slave only
  // answers with EV_CMD_PENDING ends at its own timeout, and one it has kept
  // waiting longer ends at once, until resumeWaits(). For an owner whose user
  // asks to stop while another of its threads waits in a command.
  void interruptWaits();
  void resumeWaits();

  SessionState state() const { return state_.load(); }
  const SessionConfig& config() const { return config_; }
  const a2l::A2lFile& a2l() const { return a2l_; }
  // The console, also on links that carry no text.
  std::shared_ptr<ConsoleLog> console() const { return console_; }
  // The console on a serial link, else empty.
  std::shared_ptr<ConsoleLog> consoleLog() const { return isSerial() ? console_ : nullptr; }
  LinkKind linkKind() const { return link_.kind; }
  bool isUdp() const { return link_.kind == LinkKind::udp; }
  bool isSerial() const { return link_.kind == LinkKind::serial; }
  // The CAN interface, "serial:" + port, or "udp:" + host + ":" + port.
  const std::string& linkName() const { return link_.name; }
  // The link name without its "serial:" or "udp:".
  const std::string& linkAddress() const { return link_.address; }
  // On a serial link, else null and 0.
  xcp::SerialTransport* serialTransport() const { return link_.serial; }
  std::uint32_t serialBaud() const { return link_.serialBaud; }
  struct CanIds {
    hal::CanId cmd;
    hal::CanId res;
  };
  CanIds xcpCanIds() const { return {link_.canConfig.cmdId, link_.canConfig.resId}; }
  xcp::Master& master() { return *master_; }
  const std::optional<xcp::DaqInfo>& daqInfo() const { return daqInfo_; }
  // Why daqInfo() is empty although the slave has the DAQ resource.
  const std::optional<Error>& daqInfoError() const { return daqInfoError_; }
  bool hasMeasurement() const { return measurement_ != nullptr; }

  // Values by name; see SessionValues.cpp.
  Result<SignalSpec> resolveSignal(std::string_view name);
  Result<double> readValue(std::string_view name);
  // The formatted value with " " and the unit, unless a verbal table; a raw
  // value outside its verbal table is marked as such.
  Result<std::string> readText(std::string_view name);
  // Writes a number or verbal text within the limits; a characteristic is
  // read back and compared.
  Result<void> write(std::string_view name, std::string_view valueText, bool allowMeasurement);
  // What write checks before it writes (the name, whether it may be written,
  // the value and its limits, with the ECU's current bytes read), without
  // writing: a caller that writes several values checks them all first.
  Result<void> checkWrite(std::string_view name, std::string_view valueText, bool allowMeasurement);
  // A line of text to an ECU on a serial line; kept in the console as sent.
  Result<void> sendText(std::string_view line);

  // DAQ measurement; see SessionMeasurement.cpp.
  Result<MeasurementPlan> planMeasurement(const MeasurementOptions& options);
  Result<MeasurementPlan> startMeasurement(MeasurementOptions options);
  Result<void> stopMeasurement();
  std::vector<storage::GroupInfo> recordingGroups(const MeasurementPlan& plan, const std::string& ecu) const;
  SessionStats statistics() const;

  // The shortest heartbeat and reconnect interval the supervisor uses, so a
  // configured 0 cannot make it spin.
  static constexpr std::int64_t kMinSupervisorPeriodMs = 10;

private:
  struct Measurement;
  friend Result<std::unique_ptr<Session>> createSession(SessionConfig config, ChannelPool& pool);

  explicit Session(SessionConfig config);

  void setState(SessionState state, const std::string& message);
  void tellListener(const std::string& warning);
  // The refusal of a measurement without DAQ capabilities.
  Error noDaqError() const;
  // A CONNECT without an answer on CAN, with what the channel and the A2L
  // tell of the likely cause: a bus error state, or CAN FD against classic.
  Error explainSilentCan(Error error) const;
  Result<void> startDaq();
  // The slave's DAQ capabilities, with the A2L's events when it reports none.
  Result<xcp::DaqInfo> queryDaqCapabilities();
  // The bytes a write of the value would download, checked as write says.
  struct EncodedWrite {
    SignalSpec spec;
    std::vector<std::uint8_t> bytes;
  };
  Result<EncodedWrite> encodeWrite(std::string_view name, std::string_view valueText, bool allowMeasurement);
  // The estimated load of these DAQ lists on the link (none on UDP), and the
  // refusal of a load that, with that of the other ECUs on the link, goes
  // above the configured limit.
  xcp::BusLoad estimateLinkLoad(const xcp::DaqPlan& daq, const xcp::DaqInfo& info) const;
  Result<void> checkLinkLoad(double own, double others) const;
  void onRecord(const xcp::DaqRecord& record) override;
  void onRecordDropped(std::uint16_t daqList, std::uint64_t hostNs) override;
  // Another master on the slave; see SessionOtherMaster.cpp. On the
  // transport's receive thread.
  void onForeignResponse(xcp::Bytes packet, const xcp::PacketTime& time) override;
  void onForeignDto(const std::string& what, std::uint64_t hostNs) override;
  // From now on the running measurement takes no values, and the supervisor
  // ends it with `cause`; the first cause counts (true for it). Under
  // watchMutex_.
  bool stopTakingValues(Measurement& m, const std::string& cause);
  // The supervisor's end of a measurement that stopped taking values: the
  // slave is another master's now, so nothing more is said to it.
  void failForOtherMaster(const std::string& cause);
  // Outages; see SessionOutages.cpp. beginOutage on the supervisor at a
  // loss, recordDuringOutage for the first record after it (receive
  // thread), outagesReconnected when the supervisor reconnected, and
  // endOutagesAtStop at the stop: data missing for longer than staleAfterNs
  // with the link still down are one more outage.
  void beginOutage();
  void recordDuringOutage(Measurement& m, std::int64_t recordNs);
  void outagesReconnected(Measurement& m);
  void endOutagesAtStop(Measurement& m, std::int64_t stopNs, std::int64_t staleAfterNs);
  // A decoder for the lists the slave has now, handing its records where the
  // live one does; for a new stream of the same lists after an outage, so
  // that no missed cycle is counted across it.
  std::unique_ptr<xcp::DaqDecoder> makeDecoder(const Measurement& m);
  void installDecoder(std::unique_ptr<xcp::DaqDecoder> decoder);
  void onText(std::string_view text, std::uint64_t hostNs) override;
  void onNotice(std::string_view line, std::uint64_t hostNs) override;
  // The period of the fastest cyclic list of the running plan in ns, when
  // one has a known cycle.
  std::optional<std::uint64_t> shortestListPeriodNs() const;
  // The record-counter check when the heartbeat spans at least four periods
  // of the fastest cyclic list, else the GET_STATUS check.
  bool usesRecordCounter() const;
  enum class Check { recordCounter, status, idle };
  void supervise(Check check);
  // The supervisor gives the ECU up: no DTO is taken from it after this.
  void endFailed(const std::string& message);
  // Tells what the live decoder found about the slave's clock (time stamps
  // that wrap too soon to join its lists); true when it told something.
  bool tellClockNotice(Measurement& m);
  // Runs the reconnect policy after a loss: into the running measurement, or
  // back to connected when none runs. True when the ECU is back.
  bool reconnect();
  // The supervisor of a connected ECU while nothing is measured.
  void startIdleWatch();
  void stopIdleWatch();
  // Asks the supervisor thread that runs to end, and joins it.
  void stopSupervisor(std::thread& thread);
  // After a reconnection's CONNECT: reads the DAQ capabilities, and when they
  // or the ECU's limits differ from those the running DAQ lists were planned
  // for, plans the lists again. A failed query is returned (the attempt is
  // retried); signals that do not fit the new limits fill `unfit` with why.
  Result<void> followNewLimits(const xcp::ConnectInfo& connected, std::string& unfit);
  // Waits up to ms on the supervisor's wake-up, which another master's
  // packets also end; true when a stop was asked.
  bool waitForStop(std::int64_t ms);
  // When another master's packets stopped the values: fails the session and
  // says so; true then.
  bool endedByOtherMaster();
  bool stopRequested();
  // Before a measurement whose ECU was taken as lost ends: a bounded stop of
  // DAQ and DISCONNECT, so that an ECU still alive does not stream on.
  void quietLostSlave();
  // Names each list that fell silent while the others went on, once: the
  // supervisor every heartbeat, and the stop.
  void tellSilentLists();
  // At the stop: the silent lists' stretches and the link's losses, into the recording.
  void keepLossesInRecording(Measurement& m, std::int64_t stopNs);
  // What the link lost while the measurement ran, with the packets its
  // decoders (whose sum is `daq`) found it lost beyond its own count. Under
  // the measurement's decodersMutex.
  LinkLossStats measuredLinkLosses(const Measurement& m, const xcp::DaqDecoderStats& daq) const;

  SessionConfig config_;
  a2l::A2lFile a2l_;
  SessionLink link_;
  std::shared_ptr<ConsoleLog> console_;
  std::unique_ptr<xcp::Master> master_;
  std::optional<xcp::DaqInfo> daqInfo_;
  // Why daqInfo_ is empty although the slave has the DAQ resource.
  std::optional<Error> daqInfoError_;
  std::map<std::string, SignalSpec, std::less<>> signalCache_;
  std::unique_ptr<Measurement> measurement_;
  // The measurement that packets of another master stop, from when DAQ runs
  // until the stop begins; the receive thread finds it under the mutex.
  std::mutex watchMutex_;
  Measurement* watched_ = nullptr;
  std::atomic<SessionState> state_{SessionState::disconnected};
  std::atomic<ISessionListener*> listener_{nullptr};
  std::atomic<bool> waitsInterrupted_{false};
  SessionStats lastStats_;
  std::int64_t connectedNs_ = 0; // steady clock, of the last connect
  // The stop request of the one supervisor thread that runs: the
  // measurement's, or idleWatch_ while connected and not measuring.
  std::mutex supervisorMutex_;
  std::condition_variable supervisorWakeup_;
  bool supervisorStop_ = false;
  std::thread idleWatch_;
};

// Builds a session from a configuration, with CAN channels from the pool.
// Does not talk to the ECU. The A2L reader's warnings stay in a2l().warnings
// for the owner to report, who knows under which name the ECU goes.
Result<std::unique_ptr<Session>> createSession(SessionConfig config, ChannelPool& pool);
// As createSession with a pool of its own (an empty factory: PCAN channels),
// which the session outlives.
Result<std::unique_ptr<Session>> createStandaloneSession(SessionConfig config, ChannelFactory factory = {});

} // namespace q7::session
