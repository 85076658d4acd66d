/*
 * Turns incoming records into text lines and keeps slow output away from the thread that delivers
 * them. onRecord picks and copies records into a queue under the mutex; printLoop swaps the whole
 * queue out, then formats and writes it with the mutex released. The time zero has to be set
 * before startPrinting, because each line's seconds are fixed when it is queued. After a failed
 * write the printer thread ends, and stopPrinting still has to join it.
 */
#include "tools/orvane-cli/Console.h"

#include <cerrno>
#include <variant>

#include "a2l/DataType.h"
#include "platform/NumberFormat.h"
#include "platform/Result.h"
#include "platform/ThreadName.h"
#include "tools/orvane-cli/StopFlag.h"

namespace q7::tools {

Console::Console(std::FILE* outStream, std::FILE* errStream) : out(outStream), err(errStream) {}

// Joins the printer, since destroying a std::thread that is still joinable terminates the process.
Console::~Console() { stopPrinting(); }

void Console::onStateChanged(session::SessionState state, const std::string& message) {
  if (message.empty()) return;
  std::fprintf(err, "** %s: %s\n", session::stateName(state), message.c_str());
}

void Console::startPrinting(const session::MeasurementPlan* measurementPlan, std::uint64_t every) {
  std::lock_guard<std::mutex> lock(mutex);
  plan = measurementPlan;
  printEvery = every;
  if (plan != nullptr && printEvery != 0 && !printer.joinable()) {
    printerStop = false;
    printer = std::thread([this] { printLoop(); });
  }
}

void Console::stopPrinting() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    printerStop = true;
    // With zero here onRecord queues nothing more, so the printer can empty the queue and end.
    printEvery = 0;
  }
  queued.notify_all();
  // Joined without the mutex, which the printer needs to take the last lines. The plan is cleared
  // only afterwards, because printLoop reads it unlocked.
  if (printer.joinable()) printer.join();
  std::lock_guard<std::mutex> lock(mutex);
  plan = nullptr;
}

bool Console::outputFailed() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failed;
}

std::string Console::outputError() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failure;
}

std::uint64_t Console::linesLeftOut() const {
  std::lock_guard<std::mutex> lock(mutex);
  return leftOut;
}

std::optional<double> Console::lastRecordSeconds() const {
  std::lock_guard<std::mutex> lock(mutex);
  if (!haveFirstTime) return std::nullopt;
  // As the time column computes it, so the two always agree.
  const std::uint64_t sinceFirst = static_cast<std::uint64_t>(lastTimeNs) - static_cast<std::uint64_t>(firstTimeNs);
  // Subtracting unsigned and casting back keeps a time before the zero negative: zero 5000000000
  // and last 4500000000 give -0.5.
  return static_cast<double>(static_cast<std::int64_t>(sinceFirst)) / 1e9;
}

void Console::setTimeOrigin(std::int64_t originNs) {
  std::lock_guard<std::mutex> lock(mutex);
  // Also replaces the zero taken from a record that arrived earlier.
  firstTimeNs = originNs;
  haveOrigin = true;
}

void appendSignalValue(std::string& text, const session::PlannedSignal& signal, std::span<const std::uint8_t> record) {
  const std::size_t size = a2l::dataTypeSize(signal.spec.dataType);
  // A short record decodes as NaN rather than reading past its end.
  std::span<const std::uint8_t> bytes;
  // A 4-byte signal at offset 4 of a 6-byte record gets 2 bytes; an offset past the end leaves the
  // span empty.
  if (signal.recordOffset <= record.size())
    bytes = record.subspan(signal.recordOffset, std::min(size, record.size() - signal.recordOffset));
  const a2l::Conversion& conversion = signal.spec.conversion;
  text += signal.spec.name;
  text += '=';
  text += conversion.format(signal.spec.rawValue(bytes));
  const bool verbal = std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator);
  if (!verbal && !conversion.spec.unit.empty()) {
    text += ' ';
    text += conversion.spec.unit;
  }
}

void appendRecordLine(std::string& text, const session::MeasurementPlan& plan, std::uint16_t daqList,
                      double seconds, std::span<const std::uint8_t> record) {
  platform::appendFixed(text, seconds, 3, 10);
  for (const session::PlannedSignal& signal : plan.signals) {
    // A signal's offset applies only to records of its own list.
    if (signal.daqList != daqList) continue;
    text += "  ";
    appendSignalValue(text, signal, record);
  }
  text += '\n';
}

void Console::onRecord(const xcp::DaqRecord& record) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::uint64_t& count = counts[record.daqList];
    if (!haveFirstTime) {
      haveFirstTime = true;
      if (!haveOrigin) firstTimeNs = static_cast<std::int64_t>(record.timeNs);
    }
    // Kept up to date even while printing is off, so lastRecordSeconds covers unprinted records
    // too.
    lastTimeNs = static_cast<std::int64_t>(record.timeNs);
    if (printEvery == 0) return;
    const std::uint64_t taken = count++;
    // Counted per list from 0: with printEvery 100 the 1st, 101st and 201st records are printed. A
    // line left out below still counts, so the rhythm holds.
    if (taken % printEvery != 0 || plan == nullptr || failed) return;
    if (lines.size() >= kMaxQueuedLines) {
      ++leftOut;
      return;
    }
    const double seconds =
        static_cast<double>(static_cast<std::int64_t>(record.timeNs - static_cast<std::uint64_t>(firstTimeNs))) / 1e9;
    lines.push_back(QueuedLine{record.daqList, seconds, std::vector<std::uint8_t>(record.data.begin(), record.data.end())});
  }
  queued.notify_one();
}

// Call without the mutex: the failure path locks it.
bool Console::writeOut(const std::string& text) {
  errno = 0;
  // The flush makes an error show up in this call instead of staying hidden in the stream's
  // buffer.
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) return true;
  const int error = errno != 0 ? errno : EIO;
  std::lock_guard<std::mutex> lock(mutex);
  failure = errnoError(ErrorCode::ioError, error, "cannot write the output").message;
  return false;
}

void Console::printLoop() {
  platform::setThreadName("cli-printer");
  // A stop signal must not cut a write short: that would end the output.
  blockStopSignalsInThisThread();
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    queued.wait(lock, [this] { return printerStop || !lines.empty(); });
    if (lines.empty()) return; // stopped, and everything is printed
    std::deque<QueuedLine> batch;
    // Empties the queue at once, so onRecord has its full capacity again during the write.
    batch.swap(lines);
    const session::MeasurementPlan* current = plan;
    if (current == nullptr) continue;
    lock.unlock();
    std::string text;
    for (const QueuedLine& line : batch) appendRecordLine(text, *current, line.daqList, line.seconds, line.data);
    const bool written = writeOut(text);
    lock.lock();
    if (!written) {
      failed = true;
      lines.clear();
      return;
    }
  }
}

} // namespace q7::tools
