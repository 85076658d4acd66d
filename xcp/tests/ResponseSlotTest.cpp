#include "xcp/ResponseSlot.h"

#include <gtest/gtest.h>

#include <vector>

using namespace q7::xcp;
using namespace std::chrono_literals;
using State = ResponseSlot::State;
using Packet = std::vector<std::uint8_t>;

namespace {

const Packet kStatusAnswer{0xFF, 0x11, 0x00, 0x00, 0x00, 0x00};
const Packet kUploadAnswer{0xFF, 0x01, 0x02, 0x03, 0x04};
const Packet kSynchAnswer{0xFE, 0x00};
const Packet kBareAnswer{0xFF};
const ResponseSlot::Acceptance kSynchOnly = ResponseSlot::isSynchAnswer;

class ResponseSlotTest : public ::testing::Test {
protected:
  State offer(const Packet& packet) { return slot.offer(packet, now); }
  // A command whose answer never came: it gave up, its answer is owed.
  void giveUp(bool synch = false) {
    ResponseSlot::Expectation expected;
    expected.synch = synch;
    slot.open(expected);
    slot.abandon(now);
  }

  ResponseSlot slot;
  ResponseSlot::Clock::time_point now = ResponseSlot::Clock::now();
};

} // namespace

// No command in the slot and none that gave up: every answer is another
// master's. A command's own answer is taken once; what comes after it is
// late until the command leaves, foreign after.
TEST_F(ResponseSlotTest, WaitingTakenAndForeign) {
  EXPECT_EQ(slot.state(), State::idle);
  EXPECT_EQ(offer(kStatusAnswer), State::foreign);
  EXPECT_EQ(offer({0xFE, 0x11}), State::foreign);

  slot.open({});
  EXPECT_EQ(slot.state(), State::waiting);
  EXPECT_EQ(offer(kStatusAnswer), State::taken);
  EXPECT_EQ(slot.state(), State::taken);
  EXPECT_EQ(Packet(slot.answer().bytes().begin(), slot.answer().bytes().end()), kStatusAnswer);
  EXPECT_FALSE(slot.answerDoubtful());
  EXPECT_EQ(offer(kBareAnswer), State::late) << "a second answer while the command is in the slot";
  slot.close();
  EXPECT_EQ(slot.state(), State::idle);
  EXPECT_EQ(offer(kBareAnswer), State::foreign);
  EXPECT_FALSE(slot.needsResynch());
}

// A command that gave up owes its answer: the next stray one is late, the
// one after foreign; the next command re-synchronises until a SYNCH is
// answered. Ten seconds after the last one gave up, nothing is owed.
TEST_F(ResponseSlotTest, LateAnswersOfCommandsThatGaveUp) {
  giveUp();
  EXPECT_EQ(slot.state(), State::idle);
  EXPECT_TRUE(slot.needsResynch());
  EXPECT_EQ(slot.answersOwed(now), 1u);
  EXPECT_EQ(offer(kStatusAnswer), State::late);
  EXPECT_EQ(offer(kStatusAnswer), State::foreign);
  slot.synchAnswered();
  EXPECT_FALSE(slot.needsResynch());

  giveUp();
  now += 11s;
  EXPECT_EQ(slot.answersOwed(now), 0u);
  EXPECT_EQ(offer(kStatusAnswer), State::foreign);
}

// What the waiting command refuses is late and leaves the slot waiting; so
// is, while an earlier answer is owed, a response too short to be its own
// (an error is never too short). Both take an owed answer off.
TEST_F(ResponseSlotTest, RefusedAnswersLeaveTheSlotWaiting) {
  const ResponseSlot::Acceptance noSynch = [](Bytes p) { return !ResponseSlot::isSynchAnswer(p); };
  ResponseSlot::Expectation expected;
  expected.accept = &noSynch;
  expected.minAnswerLength = kUploadAnswer.size();
  giveUp();
  giveUp();
  slot.open(expected);
  EXPECT_EQ(offer(kSynchAnswer), State::late);
  EXPECT_EQ(offer(kBareAnswer), State::late);
  EXPECT_EQ(slot.state(), State::waiting);
  EXPECT_EQ(slot.answersOwed(now), 0u);
  EXPECT_EQ(offer(kBareAnswer), State::taken) << "nothing owed: no length to tell";

  giveUp();
  slot.open(expected);
  EXPECT_EQ(offer({0xFE, 0x22}), State::taken);
}

// An answer taken while an earlier command's is owed may be that one: it is
// doubtful, and any other answer from its taking to the end of the check
// says so, whether it came in the same wait, while no command waited or
// while the SYNCH behind it waited. An ERR_CMD_SYNCH does not count.
TEST_F(ResponseSlotTest, ADoubtfulAnswerIsConfirmedOnlyAlone) {
  enum class Beside { nothing, inTheSameWait, whileNoneWaits, whileTheSynchWaits, onlyTheSynchAnswer };
  struct Case {
    const char* what;
    Beside beside;
    bool alone;
  };
  const Case cases[] = {
      {"nothing beside it", Beside::nothing, true},
      {"the other in the same wait", Beside::inTheSameWait, false},
      {"the other after the wait, before the SYNCH", Beside::whileNoneWaits, false},
      {"the other while the SYNCH waits", Beside::whileTheSynchWaits, false},
      {"only the SYNCH's answer", Beside::onlyTheSynchAnswer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResponseSlot s;
    ResponseSlot::Expectation upload;
    upload.minAnswerLength = kUploadAnswer.size();
    upload.confirmWhenOwed = true;
    s.open({});
    s.abandon(now);
    s.synchAnswered();
    s.open(upload);
    EXPECT_EQ(s.offer(kUploadAnswer, now), State::taken);
    EXPECT_TRUE(s.answerDoubtful());
    if (c.beside == Beside::inTheSameWait) {
      EXPECT_EQ(s.offer(kUploadAnswer, now), State::late);
    }
    s.close();
    if (c.beside == Beside::whileNoneWaits) {
      EXPECT_EQ(s.offer(kUploadAnswer, now), State::late);
    }
    ResponseSlot::Expectation synch;
    synch.synch = true;
    synch.accept = &kSynchOnly;
    s.open(synch);
    if (c.beside == Beside::whileTheSynchWaits) {
      EXPECT_EQ(s.offer(kUploadAnswer, now), State::late);
    }
    EXPECT_EQ(s.offer(kSynchAnswer, now), State::taken);
    s.close();
    s.synchAnswered();
    EXPECT_EQ(s.endConfirmation(), c.alone);
    // The check is over: a stray answer now is foreign unless one is owed.
    EXPECT_EQ(s.offer(kUploadAnswer, now), c.alone ? State::late : State::foreign);
  }
  // A command that does not ask for the check takes the answer as it is.
  giveUp();
  slot.open({});
  EXPECT_EQ(offer(kUploadAnswer), State::taken);
  EXPECT_FALSE(slot.answerDoubtful());
}

// While a SYNCH that gave up is owed, an ERR_CMD_SYNCH is its late answer,
// not that of the SYNCH waiting now. A SYNCH that then hears nothing at all
// takes what was owed as lost.
TEST_F(ResponseSlotTest, ALateSynchAnswerIsNotTheWaitingSynchsOwn) {
  ResponseSlot::Expectation synch;
  synch.synch = true;
  giveUp(true);
  slot.open(synch);
  EXPECT_EQ(offer(kSynchAnswer), State::late);
  EXPECT_EQ(offer(kSynchAnswer), State::taken);
  slot.close();

  giveUp(true);
  slot.open(synch);
  EXPECT_EQ(offer(kSynchAnswer), State::late);
  slot.abandon(now); // heard its owed one, then nothing
  slot.open(synch);
  EXPECT_EQ(offer(kSynchAnswer), State::taken);
}
