// Decoded DAQ records per second against q7-sim on UDP loopback: 16 lists on
// the "1ms" event carrying the simulator's whole ODT capacity (124 ODTs, 512
// entries of 7 bytes). Starts the q7-sim that lies beside this program.
//   q7-bench-daq [seconds]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessServices.h"
#include "tests/support/bench/BenchSupport.h"
#include "xcp/DaqConfig.h"
#include "xcp/DaqDecoder.h"
#include "xcp/Master.h"
#include "xcp/UdpTransport.h"

using namespace q7::xcp;
using namespace std::chrono_literals;

namespace {

// Measures by difference: main connects to the simulator, configures the lists that fullLoad
// builds, and routes DTOs from the master through a DaqDecoder into a CountingSink. The decoder's
// statistics are read before and after a timed sleep, and the rates and faults printed are the
// growth between the two. The decoder needs the first PIDs that configuring returns, and it is
// attached before the DAQ starts so that it sees the first DTOs.
constexpr int kLists = 16;
constexpr int kOdts = 124;    // the simulator's limit over all lists
constexpr int kEntries = 512; // likewise
constexpr std::uint8_t kEntrySize = 7;
constexpr std::uint32_t kImageBase = 0x10000;
constexpr int kExtraSignals = 1024; // makes the image 44 + 4096 bytes
// 16 lists times 1000 cycles a second; it does not follow kLists by itself.
constexpr double kGoalRecordsPerSecond = 16000;

// The count carries no other data with it, so relaxed order is enough.
class CountingSink : public IDaqRecordSink {
public:
  void onRecord(const DaqRecord&) override { records.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<std::uint64_t> records{0};
};

// Deals the ODTs out round robin: with 124 over 16 lists, lists 0 to 11 get 8 ODTs and lists 12 to
// 15 get 7. Their records are then 33 entries (231 bytes) and 29 entries (203 bytes), together the
// 512 entries.
std::vector<DaqList> fullLoad(std::uint16_t event) {
  std::vector<DaqList> lists(kLists);
  const std::uint32_t imageBytes = 44 + 4 * kExtraSignals;
  int entry = 0;
  for (int odt = 0; odt < kOdts; ++odt) {
    DaqList& list = lists[static_cast<std::size_t>(odt % kLists)];
    // 512 / 124 is 4, remainder 16: the first 16 ODTs carry 5 entries (35 bytes), the others 4 (28
    // bytes).
    const int entries = kEntries / kOdts + (odt < kEntries % kOdts ? 1 : 0);
    Odt o;
    for (int e = 0; e < entries; ++e, ++entry) {
      // The modulus keeps a whole entry inside the image: the highest offset possible is 4132,
      // whose 7 bytes end at 4139 of 4140.
      const std::uint32_t offset = static_cast<std::uint32_t>(entry * kEntrySize) % (imageBytes - kEntrySize);
      // The record size so far is this entry's place in the record, so it must be read before it
      // grows; it runs on across the ODTs of a list.
      o.entries.push_back({{kImageBase + offset, 0}, kEntrySize, static_cast<std::uint16_t>(list.recordSize)});
      list.recordSize = static_cast<std::uint16_t>(list.recordSize + kEntrySize);
      o.size = static_cast<std::uint16_t>(o.size + kEntrySize);
    }
    list.odts.push_back(o);
  }
  for (DaqList& list : lists) {
    list.event = event;
    list.prescaler = 1;
    list.timestamped = true;
  }
  return lists;
}

int fail(const char* what, const q7::Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.text().c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [SECONDS]\n"
                "Starts the q7-sim beside this program, measures 16 DAQ lists on its \"1ms\" event over\n"
                "UDP loopback for SECONDS (default 5) and prints the records and DTOs per second\n"
                "against their goals.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  // Declared before sim, so it is destroyed after it: the simulator's error file lies in it.
  const q7::bench::TempDir folder;
  q7::bench::SimOnUdp sim(q7::platform::executablePath().parent_path() / "q7-sim",
                          {"--signals", std::to_string(kExtraSignals)}, folder / "q7-sim.err");
  if (sim.port() == 0) return 1;

  UdpTransport transport(UdpTransportConfig{"127.0.0.1", sim.port(), 255});
  Master master(transport, MasterOptions{});
  auto connected = master.connect(0);
  if (!connected.ok()) return fail("CONNECT", connected.error());
  auto info = queryDaqInfo(master);
  if (!info.ok()) return fail("DAQ information", info.error());
  // Points into info's events, so info must stay unchanged while it is used.
  const DaqEvent* fast = nullptr;
  for (const auto& event : info.value().events)
    if (event.name == "1ms") fast = &event;
  if (!fast) {
    std::fprintf(stderr, "the simulator has no \"1ms\" event\n");
    return 1;
  }

  DaqPlan plan;
  plan.lists = fullLoad(fast->channel);
  auto firstPids = configureDaq(master, plan.lists, info.value());
  if (!firstPids.ok()) return fail("DAQ configuration", firstPids.error());
  DaqDecoder decoder(plan, info.value(), firstPids.value());
  CountingSink sink;
  decoder.setRecordSink(&sink);
  master.setDtoSink(&decoder);

  if (auto started = startDaq(master); !started.ok()) return fail("START_STOP_SYNCH", started.error());
  // Records of this time fall before the first snapshot and are not counted.
  std::this_thread::sleep_for(500ms); // let the socket buffers reach their steady state
  const auto before = decoder.statistics();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = decoder.statistics();
  // The time really elapsed, since a sleep may overrun what was asked.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  (void)stopDaq(master);
  // The decoder is destroyed before the master, which must not keep a pointer to it.
  master.setDtoSink(nullptr);
  (void)master.disconnect();

  const double records = static_cast<double>(after.records - before.records) / elapsed;
  const double dtos = static_cast<double>(after.dtos - before.dtos) / elapsed;
  std::printf("DAQ decoding, %d lists on \"1ms\", %d ODTs, %d entries of %u bytes, %.1f s:\n", kLists, kOdts,
              kEntries, kEntrySize, elapsed);
  std::printf("  records/s        %10.0f   (goal %.0f: every list every millisecond)\n", records,
              kGoalRecordsPerSecond);
  std::printf("  DTOs/s           %10.0f   (goal %d)\n", dtos, kOdts * 1000);
  std::printf("  simulator overloads (DTOs it could not send, flagged in the next PID): %llu\n",
              static_cast<unsigned long long>(after.overloads - before.overloads));
  std::printf("  lost ODTs %llu, sequence gaps %llu, missed cycles %llu, bad PIDs %llu, short DTOs %llu\n",
              static_cast<unsigned long long>(after.lostOdts - before.lostOdts),
              static_cast<unsigned long long>(after.sequenceGaps - before.sequenceGaps),
              static_cast<unsigned long long>(after.missedCycles - before.missedCycles),
              static_cast<unsigned long long>(after.badPids - before.badPids),
              static_cast<unsigned long long>(after.shortDtos - before.shortDtos));
  // A goal missed shows only in the printed figures, not in the exit status.
  return 0;
}
