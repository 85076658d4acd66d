// What a measurement's counts make of the data the ECU sent and we lost.
#include <gtest/gtest.h>

#include "session/DataLosses.h"

namespace q7::session {
namespace {

TEST(DataLosses, OnlyDataTheEcuSentCounts) {
  SessionStats stats;
  // The ECU's own missed cycles, DTOs of lists this client did not set up,
  // copies the network made and the recording's own drops lose nothing the
  // ECU sent for this client.
  stats.daq.missedCycles = 7;
  stats.daq.badPids = 3;
  stats.daq.overloads = 2;
  stats.link.duplicates = 4;
  stats.writer.recordsDropped = 5;
  // Empty CAN frames carry no DTO, and records missing across an overrun
  // need not have been sent: the overrun itself is what is counted.
  stats.link.emptyFrames = 800;
  stats.daq.missingAcrossOverruns = 800;
  EXPECT_TRUE(dataLosses(stats).empty());

  stats.link.lostPackets = 109;
  stats.daq.shortDtos = 1;
  stats.link.malformedDatagrams = 2;
  const std::vector<DataLoss> expected{{DataLoss::Kind::lostPackets, 109, false},
                                       {DataLoss::Kind::malformedDatagrams, 2, false},
                                       {DataLoss::Kind::shortDtos, 1, false}};
  EXPECT_EQ(dataLosses(stats), expected);
  EXPECT_EQ(dataLossesText(expected), "109 packets lost on the way, 2 malformed datagrams, 1 short DTO");
  EXPECT_EQ(dataLossesText({{DataLoss::Kind::lostOdts, 200000, true}, {DataLoss::Kind::badFrames, 1, false}}),
            "at least 200000 ODTs lost, 1 bad frame");

  // The packets the receive buffer's drops held are no losses on the way:
  // only those the CTR skipped beside them.
  SessionStats udp;
  udp.link.kernelDrops = 6420;
  udp.link.lostInKernelDrops = 6420 * 29;
  udp.link.lostPackets = 6420 * 29 + 5;
  EXPECT_EQ(dataLossesText(dataLosses(udp)),
            "5 packets lost on the way, 6420 datagrams the receive buffer had no room for");

  // An overrun of the CAN adapter lost frames nobody counted; records the
  // ECU could not send are lost to its overload, not cycles it missed.
  SessionStats can;
  can.link.receiveOverruns = 1;
  can.daq.recordsLostInOverload = 5;
  can.listsWithoutRecord = 1;
  EXPECT_EQ(dataLossesText(dataLosses(can)), "1 DAQ list without any record, 1 overrun of the CAN adapter's receive "
                                             "queue, 5 records the ECU could not send (overload)");
}

// How far each count of a list's lost records is known.
TEST(DataLosses, ARecordCountSaysHowFarItIsKnown) {
  EXPECT_EQ(lostRecordsText(5, xcp::LossCount::exact), "5 records");
  EXPECT_EQ(lostRecordsText(1, xcp::LossCount::exact), "1 record");
  EXPECT_EQ(lostRecordsText(12, xcp::LossCount::about), "about 12 records");
  EXPECT_EQ(lostRecordsText(800, xcp::LossCount::upTo), "an unknown number of records, up to 800");
  EXPECT_EQ(lostRecordsText(0, xcp::LossCount::unknown), "an unknown number of records");
  EXPECT_EQ(listLossCause(xcp::LossStretch::Cause::overrun), "the CAN adapter's receive queue overran meanwhile");
  EXPECT_EQ(listLossCause(xcp::LossStretch::Cause::packetsLost), "packets lost on the way");
}

} // namespace
} // namespace q7::session
