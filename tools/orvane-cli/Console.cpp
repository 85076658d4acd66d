#include "tools/orvane-cli/Console.h"

#include <variant>

#include "a2l/DataType.h"

namespace q7::tools {

Console::Console(std::FILE* outStream, std::FILE* errStream) : out(outStream), err(errStream) {}

void Console::onStateChanged(session::SessionState state, const std::string& message) {
  if (message.empty()) return;
  std::fprintf(err, "** %s: %s\n", session::stateName(state), message.c_str());
}

void Console::startPrinting(const session::MeasurementPlan* measurementPlan, std::uint64_t every) {
  std::lock_guard<std::mutex> lock(mutex);
  plan = measurementPlan;
  printEvery = every;
}

std::string formatSignalValue(const session::PlannedSignal& signal, std::span<const std::uint8_t> record) {
  const std::size_t size = a2l::dataTypeSize(signal.spec.dataType);
  // A short record decodes as NaN rather than reading past its end.
  std::span<const std::uint8_t> bytes;
  if (signal.recordOffset <= record.size())
    bytes = record.subspan(signal.recordOffset, std::min(size, record.size() - signal.recordOffset));
  const a2l::Conversion& conversion = signal.spec.conversion;
  std::string text = signal.spec.name + "=" + conversion.format(signal.spec.rawValue(bytes));
  const bool verbal = std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator);
  if (!verbal && !conversion.spec.unit.empty()) text += " " + conversion.spec.unit;
  return text;
}

void Console::onRecord(const xcp::DaqRecord& record) {
  std::lock_guard<std::mutex> lock(mutex);
  std::uint64_t& count = counts[record.daqList];
  if (!haveFirstTime) {
    haveFirstTime = true;
    firstTimeNs = static_cast<std::int64_t>(record.timeNs);
  }
  if (printEvery == 0) return;
  const std::uint64_t taken = count++;
  if (taken % printEvery != 0 || plan == nullptr) return;
  const double seconds =
      static_cast<double>(static_cast<std::int64_t>(record.timeNs - static_cast<std::uint64_t>(firstTimeNs))) / 1e9;
  std::string line;
  char time[32];
  std::snprintf(time, sizeof time, "%10.3f", seconds);
  line = time;
  for (const session::PlannedSignal& signal : plan->signals) {
    if (signal.daqList != record.daqList) continue;
    line += "  ";
    line += formatSignalValue(signal, record.data);
  }
  line += "\n";
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

} // namespace q7::tools
