/*
 * Drives the slave's data acquisition commands byte by byte and checks the replies, the tables
 * inside the engine and the DTOs it sends. A command goes through h.run, which returns the reply;
 * an event goes through processEvent, whose packets land in the recording transmitter. The order
 * of calls matters: allocate lists, then ODTs, then entries, set the pointer, write the entries,
 * set the list mode, and only then start. A reply begins with 0xFF on success and with 0xFE plus
 * an error code on refusal.
 */
#include "sim/tests/EngineHarness.h"

#include <gtest/gtest.h>

namespace q7::sim::test {
namespace {

// The address goes out lowest byte first: 0x10020 becomes 20 00 01 00. The defaults for bit offset
// and extension are accepted by the slave, while an offset of 0x00 or an extension of 1 is
// refused.
Bytes writeDaq(std::uint8_t size, std::uint32_t address, std::uint8_t bitOffset = 0xFF, std::uint8_t ext = 0) {
  return {0xE1, bitOffset, size, ext, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

Bytes listMode(std::uint8_t mode, std::uint8_t list, std::uint8_t event, std::uint8_t prescaler) {
  return {0xE0, mode, list, 0, event, 0, prescaler, 0};
}

const Bytes kOk{0xFF};

// Codes as the tests below meet them: 0x11 list is running, 0x21 command too short, 0x22 parameter
// out of range, 0x24 address outside the memory, 0x29 wrong sequence, 0x2A list cannot run as
// configured, 0x30 no room left.
Bytes error(std::uint8_t code) { return {0xFE, code}; }

// Each test starts connected and without lists. configureList can be called again within one test,
// because it begins by freeing all lists, even a running one.
class SlaveDaq : public testing::Test {
protected:
  // One list with one ODT of the given entry sizes at 0x10000, 0x10010, ...
  void configureList(const std::vector<std::uint8_t>& sizes, std::uint8_t mode = 0x10, std::uint8_t event = 0,
                     std::uint8_t prescaler = 1) {
    ASSERT_EQ(h.run({0xD6}), kOk);
    ASSERT_EQ(h.run({0xD5, 0, 1, 0}), kOk);
    ASSERT_EQ(h.run({0xD4, 0, 0, 0, 1}), kOk);
    ASSERT_EQ(h.run({0xD3, 0, 0, 0, 0, static_cast<std::uint8_t>(sizes.size())}), kOk);
    ASSERT_EQ(h.run({0xE2, 0, 0, 0, 0, 0}), kOk);
    // Setting the pointer once is enough for all entries, since each accepted write moves it to
    // the next.
    for (std::size_t i = 0; i < sizes.size(); ++i)
      ASSERT_EQ(h.run(writeDaq(sizes[i], 0x10000 + 0x10 * static_cast<std::uint32_t>(i))), kOk);
    ASSERT_EQ(h.run(listMode(mode, 0, event, prescaler)), kOk);
  }

  void SetUp() override { h.connect(); }

  EngineHarness h; // classic CAN: MAX_CTO 8, MAX_DTO 8, 2-byte timestamps
  RecordingTransmitter tx;
};

TEST_F(SlaveDaq, AllocationFollowsItsSequence) {
  EXPECT_EQ(h.run({0xD4, 0, 0, 0, 1}), error(0x29)) << "ALLOC_ODT before ALLOC_DAQ";
  EXPECT_EQ(h.run({0xD3, 0, 0, 0, 0, 1}), error(0x29)) << "ALLOC_ODT_ENTRY before ALLOC_ODT";
  EXPECT_EQ(h.run({0xD5, 0, 17, 0}), error(0x30));
  EXPECT_EQ(h.run({0xD5, 0, 16, 0}), kOk);
  EXPECT_EQ(h.run({0xD5, 0, 2, 0}), kOk) << "a repeated ALLOC_DAQ replaces the count";
  EXPECT_EQ(h.run({0xD5, 0, 2}), error(0x21));
  EXPECT_EQ(h.run({0xD4, 0, 2, 0, 1}), error(0x22)) << "list not allocated";
  // 100 ODTs here leave 24 of the 124 that all lists share, so 25 more are refused below and 24
  // are taken.
  EXPECT_EQ(h.run({0xD4, 0, 0, 0, 100}), kOk);
  EXPECT_EQ(h.run({0xD4, 0, 0, 0, 1}), error(0x22)) << "list already has ODTs";
  EXPECT_EQ(h.run({0xD5, 0, 2, 0}), error(0x29)) << "ALLOC_DAQ after ALLOC_ODT";
  EXPECT_EQ(h.run({0xD4, 0, 1, 0, 25}), error(0x30));
  EXPECT_EQ(h.run({0xD4, 0, 1, 0, 24}), kOk);
  EXPECT_EQ(h.run({0xD3, 0, 1, 0, 24, 1}), error(0x22)) << "ODT number beyond the list";
  EXPECT_EQ(h.run({0xD3, 0, 1, 0, 23, 1}), kOk);
  EXPECT_EQ(h.run({0xD3, 0, 1, 0, 23, 1}), error(0x22)) << "second ALLOC_ODT_ENTRY for one ODT";
  EXPECT_EQ(h.run({0xD4, 0, 1, 0, 1}), error(0x29)) << "ALLOC_ODT after ALLOC_ODT_ENTRY";
  // One entry exists already, so these two commands bring the total to 511: two more are refused,
  // one more fills the 512.
  EXPECT_EQ(h.run({0xD3, 0, 0, 0, 0, 255}), kOk);
  EXPECT_EQ(h.run({0xD3, 0, 0, 0, 1, 255}), kOk);
  EXPECT_EQ(h.run({0xD3, 0, 0, 0, 2, 2}), error(0x30)) << "512 entries at most";
  EXPECT_EQ(h.run({0xD3, 0, 0, 0, 2, 1}), kOk);
  EXPECT_EQ(h.run({0xD3, 0, 0, 0, 3, 0}), kOk) << "zero entries are accepted";
  EXPECT_EQ(h.engine.entryCount, 512);
  // The reply carries 2 lists and 3 events; the refused commands above did not change the list
  // count.
  EXPECT_EQ(hex(h.run({0xDA})), "FF 53 02 00 03 00 00 00");
}

TEST_F(SlaveDaq, FirstPidOfASecondList) {
  ASSERT_EQ(h.run({0xD5, 0, 2, 0}), kOk);
  ASSERT_EQ(h.run({0xD4, 0, 0, 0, 100}), kOk);
  ASSERT_EQ(h.run({0xD4, 0, 1, 0, 24}), kOk);
  // List 0 owns PIDs 0 to 99, so list 1 starts at 100 = 0x64.
  EXPECT_EQ(hex(h.run({0xDE, 2, 1, 0})), "FF 64");
  EXPECT_EQ(hex(h.run({0xDE, 2, 0, 0})), "FF 00");
}

TEST_F(SlaveDaq, WriteDaqChecks) {
  EXPECT_EQ(h.run(writeDaq(4, 0x10000)), error(0x29)) << "no DAQ pointer";
  configureList({4});
  ASSERT_EQ(h.run({0xE2, 0, 0, 0, 0, 0}), kOk);
  EXPECT_EQ(h.run({0xE1, 0xFF, 4, 0, 0, 0, 1}), error(0x21));
  EXPECT_EQ(h.run(writeDaq(4, 0x10000, 0x00)), error(0x22)) << "bit offset";
  EXPECT_EQ(h.run(writeDaq(4, 0x10000, 0xFF, 1)), error(0x22)) << "address extension";
  EXPECT_EQ(h.run(writeDaq(0, 0x10000)), error(0x22));
  EXPECT_EQ(h.run(writeDaq(8, 0x10000)), error(0x22)) << "entries hold 7 bytes at most";
  EXPECT_EQ(h.run(writeDaq(4, 0x1003E)), error(0x24)) << "outside the memory";
  // The refused writes above left the pointer on entry 0, so this one still lands there and then
  // moves the pointer past the single entry.
  EXPECT_EQ(h.run(writeDaq(2, 0x10020)), kOk);
  EXPECT_EQ(h.run(writeDaq(2, 0x10020)), error(0x29)) << "past the last entry";
  EXPECT_EQ(h.engine.entries[0].address, 0x10020u);
  EXPECT_EQ(h.engine.entries[0].size, 2);
}

TEST_F(SlaveDaq, RunningListRefusesChanges) {
  configureList({4});
  ASSERT_EQ(h.run({0xE2, 0, 0, 0, 0, 0}), kOk);
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(h.run({0xE2, 0, 0, 0, 0, 0}), error(0x11));
  EXPECT_EQ(h.run(listMode(0x10, 0, 0, 1)), error(0x11));
  // The pointer set before the start must not let the running list grow.
  EXPECT_EQ(h.run(writeDaq(7, 0x10000)), error(0x11));
  EXPECT_EQ(h.engine.entries[0].size, 4);
  EXPECT_EQ(hex(h.run({0xFD})), "FF 40 00 00 00 00");
}

TEST_F(SlaveDaq, ListModeChecksAndReport) {
  configureList({4});
  EXPECT_EQ(h.run({0xE0, 0x10, 0, 0, 0, 0, 1}), error(0x21));
  EXPECT_EQ(h.run(listMode(0x20, 0, 0, 1)), error(0x22)) << "PID off";
  EXPECT_EQ(h.run(listMode(0x02, 0, 0, 1)), error(0x22)) << "STIM";
  EXPECT_EQ(h.run(listMode(0x01, 0, 0, 1)), error(0x22)) << "alternating";
  EXPECT_EQ(h.run(listMode(0x10, 0, 0, 0)), error(0x22)) << "prescaler 0";
  EXPECT_EQ(h.run(listMode(0x10, 0, 3, 1)), error(0x22)) << "event 3 of three";
  EXPECT_EQ(h.run(listMode(0x10, 1, 0, 1)), error(0x22)) << "list 1 of one";
  // The bit 0x04 is dropped, so the report shows 0x10. Selecting adds 0x01; starting removes it
  // and adds 0x40, which gives 0x50.
  EXPECT_EQ(h.run({0xE0, 0x10 | 0x04, 0, 0, 2, 0, 5, 7}), kOk) << "other mode bits are ignored";
  EXPECT_EQ(hex(h.run({0xDF, 0, 0, 0})), "FF 10 00 00 02 00 05 07");
  ASSERT_EQ(h.run({0xDE, 2, 0, 0}), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(hex(h.run({0xDF, 0, 0, 0})), "FF 11 00 00 02 00 05 07");
  ASSERT_EQ(h.run({0xDD, 1}), kOk);
  EXPECT_EQ(hex(h.run({0xDF, 0, 0, 0})), "FF 50 00 00 02 00 05 07");
  EXPECT_EQ(h.run({0xDF, 0, 1, 0}), error(0x22));
  EXPECT_EQ(h.run({0xDF, 0, 0}), error(0x21));
}

TEST_F(SlaveDaq, StartChecksTheDtoLength) {
  configureList({5});
  EXPECT_EQ(h.run({0xDE, 3, 0, 0}), error(0x22));
  EXPECT_EQ(h.run({0xDE, 1, 1, 0}), error(0x22));
  EXPECT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00})) << "PID + 2-byte timestamp + 5 bytes = 8";
  // 1 + 2 + 6 = 9 bytes exceed MAX_DTO 8, and selecting is refused just as starting is.
  configureList({6});
  EXPECT_EQ(h.run({0xDE, 1, 0, 0}), error(0x2A));
  EXPECT_EQ(h.run({0xDE, 2, 0, 0}), error(0x2A));
  configureList({6}, 0x00);
  EXPECT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00})) << "without timestamp 7 bytes fit";
  ASSERT_EQ(h.run({0xD6}), kOk);
  ASSERT_EQ(h.run({0xD5, 0, 1, 0}), kOk);
  EXPECT_EQ(h.run({0xDE, 1, 0, 0}), error(0x2A)) << "a list without ODTs";
}

TEST_F(SlaveDaq, SynchStartsAndStopsSelectedLists) {
  configureList({2});
  EXPECT_EQ(h.run({0xDD}), error(0x22));
  EXPECT_EQ(h.run({0xDD, 3}), error(0x22));
  ASSERT_EQ(h.run({0xDE, 2, 0, 0}), (Bytes{0xFF, 0x00}));
  // Mode 0 stops all lists, 1 starts the selected ones and 2 stops them; 1 and 2 also clear the
  // selection they act on.
  EXPECT_EQ(h.run({0xDD, 0}), kOk);
  EXPECT_TRUE(h.engine.daqLists[0].selected) << "stop all keeps the selection";
  EXPECT_EQ(h.run({0xDD, 1}), kOk);
  EXPECT_TRUE(h.engine.daqLists[0].running);
  EXPECT_FALSE(h.engine.daqLists[0].selected);
  EXPECT_EQ(h.run({0xDD, 2}), kOk);
  EXPECT_TRUE(h.engine.daqLists[0].running) << "stop selected with none selected";
  ASSERT_EQ(h.run({0xDE, 2, 0, 0}), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(h.run({0xDD, 2}), kOk);
  EXPECT_FALSE(h.engine.daqLists[0].running);
  EXPECT_FALSE(h.engine.daqLists[0].selected);
  EXPECT_EQ(h.run({0xDD, 0}), kOk);
}

TEST_F(SlaveDaq, SynchChecksSelectedListsAgain) {
  configureList({1, 1});
  ASSERT_EQ(h.run({0xDE, 2, 0, 0}), (Bytes{0xFF, 0x00}));
  // Grown after the selection: PID + timestamp + 7 + 1 bytes no longer fit 8.
  ASSERT_EQ(h.run({0xE2, 0, 0, 0, 0, 0}), kOk);
  // Writing is still allowed, as the list is selected but not running. That is why the start has
  // to check the length again.
  ASSERT_EQ(h.run(writeDaq(7, 0x10000)), kOk);
  EXPECT_EQ(h.run({0xDD, 1}), error(0x2A));
  EXPECT_FALSE(h.engine.daqLists[0].running);
  EXPECT_TRUE(h.engine.daqLists[0].selected);
}

TEST_F(SlaveDaq, InformationCommands) {
  EXPECT_EQ(hex(h.run({0xDA})), "FF 53 00 00 03 00 00 00");
  EXPECT_EQ(hex(h.run({0xD9})), "FF 01 07 01 07 62 01 00");
  h.engine.daqClock = 0x12345678;
  EXPECT_EQ(hex(h.run({0xDC})), "FF 00 00 00 78 56 34 12");
  EXPECT_EQ(hex(h.run({0xD7, 0, 0, 0})), "FF 00 01 03 01 06 00");
  EXPECT_EQ(h.engine.mta, 0xFFFF0000u);
  EXPECT_EQ(h.run({0xD7, 0, 3, 0}), error(0x22));
  EXPECT_EQ(h.run({0xD7, 0, 0}), error(0x21));
  // A 4-byte timestamp turns the 0x62 of the reply into 0x64: the low digit is its size.
  EngineHarness udp(255, 1024, 4);
  udp.connect();
  EXPECT_EQ(hex(udp.run({0xD9})), "FF 01 07 01 07 64 01 00");
}

TEST_F(SlaveDaq, DtoCarriesPidTimestampAndEntries) {
  // 1 + 2 + 2 + 3 = 8 bytes fill the DTO exactly. The sampled memory bytes hold their own offsets,
  // so 10 11 12 comes from 0x10010.
  configureList({2, 3});
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  h.engine.processEvent(1, 7, tx);
  EXPECT_TRUE(tx.sent.empty()) << "another event";
  h.engine.processEvent(0, 0x00012345, tx);
  ASSERT_EQ(tx.sent.size(), 1u);
  EXPECT_EQ(hex(tx.sent[0]), "00 45 23 00 01 10 11 12") << "timestamp wraps at 2 bytes";
  // Entries are read when the event occurs, so a change made after the start appears in the next
  // DTO.
  h.memory.bytes()[0x10] = 0xAB;
  h.engine.processEvent(0, 1, tx);
  EXPECT_EQ(hex(tx.sent[1]), "00 01 00 00 01 AB 11 12");
}

TEST_F(SlaveDaq, UnreadableEntriesSampleAsZeros) {
  configureList({2, 3}, 0x00);
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  // 17 bytes remain. The second entry needs offsets 0x10 to 0x12 and only 0x10 is left; it samples
  // as three zeros, not as a partial value.
  h.memory.bytes().resize(0x11);
  h.engine.processEvent(0, 0, tx);
  ASSERT_EQ(tx.sent.size(), 1u);
  EXPECT_EQ(hex(tx.sent[0]), "00 00 01 00 00 00");
}

TEST_F(SlaveDaq, PrescalerSendsEveryNthEvent) {
  configureList({1}, 0x00, 0, 3);
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  std::vector<int> sentAt;
  for (int t = 0; t < 9; ++t) {
    const auto before = tx.sent.size();
    h.engine.processEvent(0, static_cast<std::uint32_t>(t), tx);
    if (tx.sent.size() > before) sentAt.push_back(t);
  }
  // The list skips two events and sends on the third, so with prescaler 3 the first DTO comes at t
  // = 2.
  EXPECT_EQ(sentAt, (std::vector<int>{2, 5, 8}));
}

TEST_F(SlaveDaq, OverloadFlagsOnlyTheNextDto) {
  // Two lists with two ODTs each on event 0.
  ASSERT_EQ(h.run({0xD5, 0, 2, 0}), kOk);
  ASSERT_EQ(h.run({0xD4, 0, 0, 0, 2}), kOk);
  // The ODTs of both lists must exist before the first ALLOC_ODT_ENTRY, which closes ODT
  // allocation.
  ASSERT_EQ(h.run({0xD4, 0, 1, 0, 2}), kOk);
  for (std::uint8_t list = 0; list < 2; ++list)
    for (std::uint8_t odt = 0; odt < 2; ++odt) {
      ASSERT_EQ(h.run({0xD3, 0, list, 0, odt, 1}), kOk);
      ASSERT_EQ(h.run({0xE2, 0, list, 0, odt, 0}), kOk);
      ASSERT_EQ(h.run(writeDaq(1, 0x10000)), kOk);
    }
  for (std::uint8_t list = 0; list < 2; ++list) {
    ASSERT_EQ(h.run(listMode(0, list, 0, 1)), kOk);
    // Only the first byte is compared, because the second is the list's first PID: 0 for list 0, 2
    // for list 1.
    ASSERT_EQ(h.run({0xDE, 2, list, 0}).at(0), 0xFF);
  }
  ASSERT_EQ(h.run({0xDD, 1}), kOk);

  tx.refuseNext = 1;
  h.engine.processEvent(0, 0, tx);
  // List 0 loses both ODTs (the rest of a list is skipped), list 1 goes out
  // with the flag on its first DTO only.
  ASSERT_EQ(tx.sent.size(), 2u);
  // 0x82 is PID 2 with the overload flag 0x80.
  EXPECT_EQ(tx.sent[0][0], 0x82);
  EXPECT_EQ(tx.sent[1][0], 0x03);
  // The two lost DTOs count as one overload, since the second was never tried.
  EXPECT_EQ(h.engine.overloadCount, 1u);
  h.engine.processEvent(0, 1, tx);
  ASSERT_EQ(tx.sent.size(), 6u);
  EXPECT_EQ(tx.sent[2][0], 0x00);
}

TEST_F(SlaveDaq, NoDtoOutgrowsMaxDto) {
  configureList({5});
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  // Even a table changed behind the commands' back never yields a DTO past
  // MAX_DTO.
  h.engine.entries[0].size = 7;
  // 1 + 2 + 7 = 10 bytes exceed MAX_DTO 8, so the DTO is dropped, not cut.
  h.engine.processEvent(0, 0, tx);
  EXPECT_TRUE(tx.sent.empty());
}

TEST_F(SlaveDaq, FreeDaqAndDisconnectStopEverything) {
  configureList({1});
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  ASSERT_EQ(h.run({0xD6}), kOk);
  h.engine.processEvent(0, 0, tx);
  EXPECT_TRUE(tx.sent.empty());
  EXPECT_EQ(h.run({0xE2, 0, 0, 0, 0, 0}), error(0x22));
  EXPECT_EQ(h.run(writeDaq(1, 0x10000)), error(0x29)) << "the pointer is gone";
  configureList({1});
  ASSERT_EQ(h.run({0xDE, 1, 0, 0}), (Bytes{0xFF, 0x00}));
  ASSERT_EQ(h.run({0xFE}), kOk);
  // A new connection must not bring back the list that ran before the disconnect.
  h.connect();
  h.engine.processEvent(0, 0, tx);
  EXPECT_TRUE(tx.sent.empty());
}

} // namespace
} // namespace q7::sim::test
