#include "session/DataLosses.h"

#include <algorithm>

namespace q7::session {

namespace {

struct Words {
  const char* one;
  const char* many;
};

Words wordsOf(DataLoss::Kind kind) {
  switch (kind) {
  case DataLoss::Kind::lostPackets: return {"packet lost on the way", "packets lost on the way"};
  case DataLoss::Kind::malformedDatagrams: return {"malformed datagram", "malformed datagrams"};
  case DataLoss::Kind::badFrames: return {"bad frame", "bad frames"};
  case DataLoss::Kind::lostOdts: return {"ODT lost", "ODTs lost"};
  case DataLoss::Kind::shortDtos: return {"short DTO", "short DTOs"};
  case DataLoss::Kind::listsWithoutRecord: return {"DAQ list without any record", "DAQ lists without any record"};
  }
  return {"loss", "losses"};
}

} // namespace

std::vector<DataLoss> dataLosses(const SessionStats& stats) {
  std::vector<DataLoss> losses;
  const auto add = [&losses](DataLoss::Kind kind, std::uint64_t count) {
    if (count != 0) losses.push_back({kind, count, false});
  };
  add(DataLoss::Kind::lostPackets, stats.link.lostPackets);
  add(DataLoss::Kind::malformedDatagrams, stats.link.malformedDatagrams);
  add(DataLoss::Kind::badFrames, stats.link.badFrames);
  // ODTs the link lost are among its lost packets already.
  add(DataLoss::Kind::lostOdts, stats.daq.lostOdts - std::min(stats.daq.lostOdtsOnLink, stats.daq.lostOdts));
  add(DataLoss::Kind::shortDtos, stats.daq.shortDtos);
  add(DataLoss::Kind::listsWithoutRecord, stats.listsWithoutRecord);
  return losses;
}

std::string dataLossesText(const std::vector<DataLoss>& losses) {
  std::string text;
  for (const DataLoss& loss : losses) {
    const Words words = wordsOf(loss.kind);
    if (!text.empty()) text += ", ";
    text += (loss.atLeast ? "at least " : "") + std::to_string(loss.count) + " " +
            (loss.count == 1 ? words.one : words.many);
  }
  return text;
}

} // namespace q7::session
