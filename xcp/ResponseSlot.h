#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "xcp/PacketCodec.h"
#include "xcp/Transport.h"

namespace q7::xcp {

// Decides for every response or error packet of the slave whether it is the
// answer of the command that waits, the late answer of one that gave up, or
// no answer of this master's at all. One place for it on every link: on CAN
// and on a serial line no counter tells answers apart, so the decision rests
// on what was sent and what is still owed, never on the order in which other
// packets (DTOs, events) came between. Not thread-safe: the master guards it
// with its response mutex.
class ResponseSlot {
public:
  using Clock = std::chrono::steady_clock;
  using Acceptance = std::function<bool(Bytes response)>;

  // The state of the command in the slot, and what an offered packet became.
  enum class State : std::uint8_t {
    idle,    // no command in the slot
    waiting, // a command was sent and waits for its answer
    taken,   // the answer of the waiting command
    late,    // the late answer of a command of this master's that gave up
    foreign, // no command of this master's waits for it nor gave up on it
  };

  // What the command in the slot takes as its answer.
  struct Expectation {
    bool synch = false;                 // the command is SYNCH
    const Acceptance* accept = nullptr; // refuses packets that cannot be its answer
    // While an earlier command's answer is owed, a shorter response is that one.
    std::size_t minAnswerLength = 0;
    // An answer taken while an earlier command's is owed may be that one:
    // it is doubtful until endConfirmation() says no other came beside it.
    bool confirmWhenOwed = false;
  };

  // An ERR_CMD_SYNCH: what SYNCH waits for.
  static bool isSynchAnswer(Bytes packet);

  // A command is sent: from now on its answer is waited for.
  void open(const Expectation& expectation);
  State offer(Bytes packet, Clock::time_point now);
  // idle, waiting or taken.
  State state() const { return state_; }
  const Cto& answer() const { return answer_; }
  // The answer taken came while an earlier command's answer was owed.
  bool answerDoubtful() const { return doubtful_; }
  // The error code of the last ERR packet the command in the slot (or the
  // last one there) refused; -1 when none came. SYNCH refuses every error
  // but ERR_CMD_SYNCH, so this tells a slave that answers SYNCH otherwise.
  int refusedErrorCode() const { return refusedError_; }
  // The command leaves the slot with its answer, or after a failed send.
  void close();
  // The command leaves the slot without its answer, which may still come:
  // the next command re-synchronises first.
  void abandon(Clock::time_point now);
  // A SYNCH was answered: the slave answers in order, so all it still owed
  // came before, and no re-synchronisation is needed.
  void synchAnswered() { resynchNeeded_ = false; }
  bool needsResynch() const { return resynchNeeded_; }
  // Ends the check of a doubtful answer (after the SYNCH behind it): true
  // when no other answer came from its taking until now, so it was its
  // command's own.
  bool endConfirmation();
  // Answers of commands that gave up that may still come, SYNCHs' included.
  std::uint32_t answersOwed(Clock::time_point now);

private:
  // Forgets what is owed once the last command that gave up is long past.
  void expire(Clock::time_point now);
  bool takeOwedAnswer();
  bool takeOwedSynchAnswer();
  // Whether a command's answer (not a SYNCH's, which no command takes) is owed.
  bool commandAnswerOwed() const { return answersOwed_ > synchAnswersOwed_; }

  State state_ = State::idle;
  Expectation expected_;
  Cto answer_;
  bool doubtful_ = false;
  int refusedError_ = -1;
  // From a doubtful answer's taking to endConfirmation(): the answers other
  // than ERR_CMD_SYNCH that came meanwhile, waited for or not.
  bool confirming_ = false;
  std::uint32_t answersBesideDoubtful_ = 0;
  // Commands that ended without their answer: so many stray responses are
  // taken as their late answers, within a while of the last one.
  std::uint32_t answersOwed_ = 0;
  Clock::time_point lastOwedAt_{};
  // Of those, the SYNCHs: the slave answers in order, so while any is owed
  // an ERR_CMD_SYNCH is its late answer, not that of the SYNCH waiting now.
  std::uint32_t synchAnswersOwed_ = 0;
  // Late ERR_CMD_SYNCHs taken off synchAnswersOwed_ while the slot waited.
  std::uint32_t owedSynchAnswersInWait_ = 0;
  bool resynchNeeded_ = false;
};

} // namespace q7::xcp
