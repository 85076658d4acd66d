#include "xcp/ResponseSlot.h"

#include <algorithm>
#include <cstring>

#include "xcp/Names.h"

namespace q7::xcp {

namespace {

// How long after a command gave up its answer may still come: a slave held
// up (a debugger, a stopped process) answers what queued up when it goes on.
constexpr auto kLateAnswerWindow = std::chrono::seconds(10);

} // namespace

bool ResponseSlot::isSynchAnswer(Bytes packet) {
  return packet.size() >= 2 && packet[0] == pidError && packet[1] == kErrCmdSynch;
}

void ResponseSlot::open(const Expectation& expectation) {
  state_ = State::waiting;
  expected_ = expectation;
  doubtful_ = false;
  refusedError_ = -1;
  owedSynchAnswersInWait_ = 0;
}

ResponseSlot::State ResponseSlot::offer(Bytes packet, Clock::time_point now) {
  if (packet.empty()) return State::foreign;
  expire(now);
  const bool synchAnswer = isSynchAnswer(packet);
  const bool owedSynchAnswer = synchAnswer && takeOwedSynchAnswer();
  if (owedSynchAnswer && state_ == State::waiting) ++owedSynchAnswersInWait_;
  if (state_ == State::waiting && !owedSynchAnswer) {
    // While an earlier command's answer may still come, a response that is
    // too short for the waiting command's answer is that one.
    const bool owed = commandAnswerOwed();
    const bool fits = !owed || packet[0] == pidError || packet.size() >= expected_.minAnswerLength;
    if (fits && (!expected_.accept || (*expected_.accept)(packet))) {
      const std::size_t length = std::min(packet.size(), answer_.data.size());
      std::memcpy(answer_.data.data(), packet.data(), length);
      answer_.length = static_cast<std::uint8_t>(length);
      state_ = State::taken;
      doubtful_ = owed && expected_.confirmWhenOwed;
      if (doubtful_) {
        confirming_ = true;
        answersBesideDoubtful_ = 0;
      }
      return State::taken;
    }
    if (packet[0] == pidError) refusedError_ = packet.size() >= 2 ? packet[1] : kErrGeneric;
  }
  // Every answer from the doubtful one's taking on counts, also one that
  // came before the check began or while no command waited.
  if (confirming_ && !synchAnswer) ++answersBesideDoubtful_;
  // The late answer of a command that gave up, or one that came while a
  // command waits (a second answer, one the command refuses): this
  // master's own, as far as it can tell.
  if (takeOwedAnswer() || owedSynchAnswer || state_ != State::idle || confirming_) return State::late;
  return State::foreign;
}

void ResponseSlot::close() {
  state_ = State::idle;
  expected_.accept = nullptr;
}

void ResponseSlot::abandon(Clock::time_point now) {
  const bool synch = expected_.synch;
  close();
  ++answersOwed_;
  lastOwedAt_ = now;
  if (synch) {
    // Owed SYNCH answers came during this wait and then the slave kept
    // quiet for all of it: what did not come was lost (a slave that
    // restarted or dropped one), and none is owed any more, this one's
    // neither. Otherwise every later SYNCH would take its own answer for an
    // owed one, for good.
    if (owedSynchAnswersInWait_ > 0) synchAnswersOwed_ = 0;
    else ++synchAnswersOwed_;
  }
  resynchNeeded_ = true;
}

bool ResponseSlot::endConfirmation() {
  const bool alone = answersBesideDoubtful_ == 0;
  confirming_ = false;
  answersBesideDoubtful_ = 0;
  return alone;
}

std::uint32_t ResponseSlot::answersOwed(Clock::time_point now) {
  expire(now);
  return answersOwed_;
}

void ResponseSlot::expire(Clock::time_point now) {
  if (now - lastOwedAt_ <= kLateAnswerWindow) return;
  answersOwed_ = 0;
  synchAnswersOwed_ = 0;
}

bool ResponseSlot::takeOwedAnswer() {
  if (answersOwed_ == 0) return false;
  --answersOwed_;
  return true;
}

bool ResponseSlot::takeOwedSynchAnswer() {
  if (synchAnswersOwed_ == 0) return false;
  --synchAnswersOwed_;
  return true;
}

} // namespace q7::xcp
