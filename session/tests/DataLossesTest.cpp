// What a measurement's counts make of the data the ECU sent and we lost.
#include <gtest/gtest.h>

#include "session/DataLosses.h"
#include "session/StatisticsText.h"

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

// The packets in datagrams the receive buffer had no room for are exact only
// where the datagrams that came tell how many one holds: else the summary's
// lost packets and the data missing line say "about" or "at least", also
// when several ECUs' counts are summed.
TEST(DataLosses, PacketsInReceiveBufferDropsSayHowFarTheyAreKnown) {
  using Certainty = xcp::UdpCounterFollower::Certainty;
  struct Case {
    Certainty certainty;
    const char* summary;
    const char* missing;
  };
  const Case cases[] = {
      {Certainty::exact, ", lost packets 585,",
       "5 packets lost on the way, 20 datagrams the receive buffer had no room for"},
      {Certainty::about, ", lost packets about 585,",
       "5 packets lost on the way, 20 datagrams the receive buffer had no room for (about 580 packets)"},
      {Certainty::atLeast, ", lost packets at least 585,",
       "5 packets lost on the way, 20 datagrams the receive buffer had no room for (at least 580 packets)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.certainty));
    SessionStats one;
    one.link.kernelDrops = 20;
    one.link.lostInKernelDrops = 580;
    one.link.lostPackets = 585;
    one.link.malformedDatagrams = 1; // a count after lost packets
    one.link.lostCertainty = c.certainty;
    EXPECT_NE(countsText(one).find(c.summary), std::string::npos) << countsText(one);
    EXPECT_EQ(dataLossesText(dataLosses(one)), std::string(c.missing) + ", 1 malformed datagram");

    // Summed with an exact ECU's, the total is as sure as the least sure.
    SessionStats sum;
    SessionStats exact;
    exact.link.lostPackets = 1;
    addEcuCounts(sum, exact);
    addEcuCounts(sum, one);
    EXPECT_EQ(sum.link.lostCertainty, c.certainty);
  }
}

} // namespace
} // namespace q7::session
