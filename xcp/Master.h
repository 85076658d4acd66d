#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/Result.h"
#include "xcp/PacketCodec.h"
#include "xcp/ResponseSlot.h"
#include "xcp/Responses.h"
#include "xcp/Transport.h"

namespace q7::xcp {

struct MasterOptions {
  // T1..T7 in ms (index 0 is T1). T1: commands, SYNCH, CONNECT mode 0;
  // T6: CONNECT in other modes; T7: pause before a busy retry and between
  // CONNECT attempts in mode 1.
  std::array<std::uint64_t, 7> timeoutsMs{1000, 1000, 1000, 1000, 1000, 1000, 200};
  std::int32_t synchRetries = 2;    // repeats after SYNCH; also extra SYNCH attempts
  std::int32_t connectAttempts = 3; // below 1: no limit
  std::int32_t busyRetries = 20;    // resends after ERR_CMD_BUSY / ERR_PGM_ACTIVE
  bool useShortUpload = true;
};

struct MasterStats {
  std::uint64_t commandsSent = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t errorResponses = 0;
  std::uint64_t lateResponses = 0;
  std::uint64_t events = 0;
  std::uint64_t dtos = 0;
  // RES or ERR packets while this master had no command outstanding, nor one
  // whose answer could still come: answers to another master's commands.
  std::uint64_t foreignResponses = 0;
};

// What the master does not handle itself. Called on the transport's receive thread.
class IMasterListener {
public:
  virtual ~IMasterListener() = default;
  // eventCode is -2 when the packet holds only the PID.
  virtual void onEvent(int eventCode, Bytes packet, const PacketTime& time) {
    (void)eventCode;
    (void)packet;
    (void)time;
  }
  virtual void onServiceRequest(std::uint8_t requestCode, Bytes packet) {
    (void)requestCode;
    (void)packet;
  }
  virtual void onBusEvent(const hal::BusEvent& event) { (void)event; }
  // A response or error packet to a command this master did not send: with
  // no command outstanding and none whose answer was still owed. Another
  // master talks to the slave.
  virtual void onForeignResponse(Bytes packet, const PacketTime& time) {
    (void)packet;
    (void)time;
  }
};

// Whether the error is that of a command whose wait on EV_CMD_PENDING
// Master::endPendingWaits() ended: the slave answered, but never finished.
bool isEndedPendingWait(const Error& error);

// The master side of one XCP session over one transport. One command at a
// time (the transaction mutex); responses, events and DTOs arrive on the
// transport's receive thread.
class Master : private IPacketSink {
public:
  // Proof that the caller holds this master's transaction mutex, which keeps
  // other commands of the master out: lockTransactions() makes one, and the
  // mutex is free again when it goes. Operations that need the mutex held
  // take one; the others take the mutex themselves.
  class Transaction {
  public:
    Transaction(Transaction&&) = default;
    Transaction& operator=(Transaction&&) = default;

  private:
    friend class Master;
    Transaction(const Master& master, std::mutex& mutex) : master_(&master), lock_(mutex) {}
    const Master* master_;
    std::unique_lock<std::mutex> lock_;
  };

  // Runs with the transaction held, before a command is repeated.
  using BeforeRepeat = std::function<Result<void>(Transaction&)>;
  using Acceptance = ResponseSlot::Acceptance;

  Master(ITransport& transport, const MasterOptions& options);
  // Stops the transport and detaches from it; sends no DISCONNECT.
  ~Master() override;
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  // Starts the transport when needed and sends CONNECT until an answer comes
  // or connectAttempts are used up.
  Result<ConnectInfo> connect(std::uint8_t mode);
  Result<void> disconnect();
  Result<StatusInfo> getStatus();
  Result<CommModeInfo> getCommModeInfo();
  ConnectInfo connectInfo() const;
  const MasterOptions& options() const { return options_; }
  MasterStats statistics() const;
  bool isConnected() const { return connected_.load(); }
  // Takes the slave as gone without a word to it: commands that need a
  // connection fail at once and disconnect() sends no DISCONNECT, until the
  // next connect(). For an owner that found the link lost, so it never waits
  // out the timeouts of a slave that cannot answer.
  void forgetConnection() { connected_.store(false); }
  // Success when connected, else notOpen "XCP slave not connected".
  Result<void> requireConnected() const;
  // Stops the transport; a later connect() starts it again.
  void stopTransport();
  // Swaps the DTO sink; when it returns, the old sink gets no further call.
  // Must not be called from inside onDto.
  void setDtoSink(IDtoSink* sink);
  void setListener(IMasterListener* listener) { listener_.store(listener); }

  // Makes the transaction in progress and every later one fail at once with
  // code `closed` ("CONNECT: cancelled", ...), until clearCancel(). Any thread;
  // an owner that stops calls it first, so it never waits on a silent slave.
  void cancel();
  void clearCancel();
  bool isCancelled() const;

  // From now on EV_CMD_PENDING extends no wait beyond the command's own
  // timeout, and a wait it has extended past that ends now: the command fails
  // (code `timeout`) with "the ECU kept answering EV_CMD_PENDING to NAME for
  // N s" and is not repeated. For an owner that stops: a slave still gets its
  // timeout to answer, but one that only ever answers pending cannot hold the
  // stop. Any thread; calls nest, each undone by one allowPendingWaits().
  void endPendingWaits();
  void allowPendingWaits();
  // endPendingWaits() for its lifetime: around the commands of a stop.
  class PendingWaitsEnded {
  public:
    explicit PendingWaitsEnded(Master& master) : master_(master) { master_.endPendingWaits(); }
    ~PendingWaitsEnded() { master_.allowPendingWaits(); }
    PendingWaitsEnded(const PendingWaitsEnded&) = delete;
    PendingWaitsEnded& operator=(const PendingWaitsEnded&) = delete;

  private:
    Master& master_;
  };

  // Host time (ns) of the last packet of any kind from the slave; 0 before
  // the first.
  std::uint64_t lastReceivedNs() const { return lastReceivedNs_.load(std::memory_order_relaxed); }
  // Host time (ns) of the last EV_SESSION_TERMINATED; 0 when none came.
  std::uint64_t sessionTerminatedNs() const { return sessionTerminatedNs_.load(); }

  // Memory transfer; each holds the transaction mutex for its whole run.
  Result<std::vector<std::uint8_t>> upload(const Address& address, std::uint64_t size);
  Result<void> download(const Address& address, Bytes data);

  // --- Building blocks for command sequences. A sequence that must not be
  // interleaved with other commands (one that moves the MTA, or the DAQ
  // configuration) runs under one Transaction.
  Transaction lockTransactions() const { return Transaction(*this, transactionMutex_); }
  // One exchange without repetition; fails "timeout" when nothing came in time.
  // Responses that `accept` refuses are dropped as late.
  Result<Cto> transact(Transaction& held, const Cto& packet, std::uint64_t timeoutMs,
                       const Acceptance& accept = {});
  Result<void> synch();
  Result<void> synch(Transaction& held);
  // A command with the XCP timing rules: busy retries, SYNCH and repeat after
  // a timeout (beforeRepeat runs before each repeat). Returns the positive
  // response; an ERR packet becomes its error. timeoutIndex 0..6 picks T1..T7.
  Result<Cto> command(const Cto& packet, std::size_t timeoutIndex, const BeforeRepeat& beforeRepeat = {});
  Result<Cto> command(Transaction& held, const Cto& packet, std::size_t timeoutIndex,
                      const BeforeRepeat& beforeRepeat = {});
  // SET_MTA with T1; the response's content is not examined.
  Result<void> setMta(Transaction& held, const Address& address);

private:
  void onPacket(Bytes packet, const PacketTime& time) override;
  void onBusEvent(const hal::BusEvent& event) override;

  // Whether an answer just taken was its command's own, while an earlier
  // command's answer was owed: a SYNCH's ERR_CMD_SYNCH comes behind every
  // answer the slave sent before it, so any other response that comes from
  // the taking on means one of the two was that late answer. False then:
  // the answer taken is doubtful and the command goes again.
  Result<bool> confirmAnswer(Transaction& held);

  // *pendingEnded is set when endPendingWaits() ended a wait that
  // EV_CMD_PENDING had extended; such a failure is not repeated.
  // minAnswerLength: the shortest positive response the command can have,
  // below which a response that comes while an earlier command's answer is
  // owed is refused as that one. *doubtful is set when the response was
  // taken while such an answer was owed.
  Result<Cto> exchange(const Cto& packet, std::uint64_t timeoutMs, const Acceptance* accept,
                       bool* pendingEnded = nullptr, std::size_t minAnswerLength = 0, bool* doubtful = nullptr);
  // Ends the process when `held` is not a transaction of this master: a
  // command sent without the mutex would take another command's response.
  void checkHeld(const Transaction& held) const;
  // Sleeps ms unless cancelled first; false when cancelled.
  bool pause(std::uint64_t ms);
  // CONNECT attempts until an answer comes or the attempts are used up.
  Result<Cto> connectAttempts(const Cto& packet, std::uint8_t mode);
  bool needsResynch() const;

  ITransport& transport_;
  const MasterOptions options_;
  bool started_ = false; // guarded by transactionMutex_

  mutable std::mutex transactionMutex_;
  ConnectInfo connectInfo_;        // guarded by transactionMutex_
  bool shortUploadRefused_ = false; // guarded by transactionMutex_
  std::atomic<bool> connected_{false};

  // The response slot, between the receive thread and the one waiting thread.
  mutable std::mutex responseMutex_;
  std::condition_variable responseArrived_;
  ResponseSlot slot_;
  std::int32_t pendingCount_ = 0; // EV_CMD_PENDING seen; only compared for change
  bool cancelled_ = false;
  int pendingWaitsEnded_ = 0; // endPendingWaits() calls not yet undone

  std::atomic<IMasterListener*> listener_{nullptr};
  std::atomic<IDtoSink*> dtoSink_{nullptr};
  std::atomic<std::int32_t> dtosInFlight_{0};

  std::atomic<std::uint64_t> commandsSent_{0};
  std::atomic<std::uint64_t> timeouts_{0};
  std::atomic<std::uint64_t> errorResponses_{0};
  std::atomic<std::uint64_t> lateResponses_{0};
  std::atomic<std::uint64_t> events_{0};
  std::atomic<std::uint64_t> dtos_{0};
  std::atomic<std::uint64_t> foreignResponses_{0};
  std::atomic<std::uint64_t> lastReceivedNs_{0};
  std::atomic<std::uint64_t> sessionTerminatedNs_{0};
};

} // namespace q7::xcp
