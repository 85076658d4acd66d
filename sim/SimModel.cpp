#include "sim/SimModel.h"

#include <utility>

namespace q7::sim {

namespace {
Error outsideMemory() { return Error{ErrorCode::invalidArgument, "address outside ECU memory"}; }
} // namespace

SimModel::SimModel(Options options, std::vector<SimEvent> events)
    : options_(options), events_(std::move(events)) {}

SimModel::SimModel(SimModel&& other) noexcept {
  std::lock_guard lock(other.imageMutex_);
  options_ = other.options_;
  events_ = std::move(other.events_);
  signals_ = std::move(other.signals_);
  image_ = std::move(other.image_);
  stepValues_ = std::move(other.stepValues_);
}

std::size_t SimModel::addSignal(SimSignal signal) {
  std::lock_guard lock(imageMutex_);
  const std::size_t size = typeSize(signal.type);
  const std::size_t offset = (image_.size() + size - 1) / size * size;
  image_.resize(offset + size, 0);
  signal.address = options_.baseAddress + static_cast<std::uint32_t>(offset);
  signals_.push_back(std::move(signal));
  setValueUnlocked(signals_.back(), signals_.back().initialValue);
  return signals_.size() - 1;
}

const SimSignal* SimModel::find(std::string_view name) const {
  for (const auto& signal : signals_)
    if (signal.name == name) return &signal;
  return nullptr;
}

bool SimModel::contains(std::uint32_t address, std::size_t n) const {
  if (address < options_.baseAddress) return false;
  const std::size_t offset = address - options_.baseAddress;
  return offset <= image_.size() && n <= image_.size() - offset;
}

std::size_t SimModel::imageSize() const {
  std::lock_guard lock(imageMutex_);
  return image_.size();
}

Result<void> SimModel::read(std::uint32_t address, std::span<std::uint8_t> destination) const {
  std::lock_guard lock(imageMutex_);
  if (!contains(address, destination.size())) return outsideMemory();
  if (!destination.empty())
    std::copy_n(image_.begin() + (address - options_.baseAddress), destination.size(), destination.begin());
  return {};
}

Result<void> SimModel::write(std::uint32_t address, std::span<const std::uint8_t> source) {
  std::lock_guard lock(imageMutex_);
  if (!contains(address, source.size())) return outsideMemory();
  std::copy(source.begin(), source.end(), image_.begin() + (address - options_.baseAddress));
  return {};
}

double SimModel::value(const SimSignal& signal) const {
  std::lock_guard lock(imageMutex_);
  return valueUnlocked(signal);
}

void SimModel::setValue(const SimSignal& signal, double physical) {
  std::lock_guard lock(imageMutex_);
  setValueUnlocked(signal, physical);
}

double SimModel::valueUnlocked(const SimSignal& signal) const {
  const std::size_t offset = signal.address - options_.baseAddress;
  std::span<const std::uint8_t> bytes(image_);
  const double raw = decodeValue(signal.type, options_.motorola, bytes.subspan(offset));
  return raw * signal.factor + signal.offset;
}

void SimModel::setValueUnlocked(const SimSignal& signal, double physical) {
  const std::size_t offset = signal.address - options_.baseAddress;
  std::span<std::uint8_t> bytes(image_);
  encodeValue(signal.type, (physical - signal.offset) / signal.factor, options_.motorola, bytes.subspan(offset));
}

bool SimModel::eventDue(std::size_t eventIndex, std::uint64_t tick) const {
  if (eventIndex >= events_.size()) return false;
  const std::uint64_t cycle = events_[eventIndex].cycle == 0 ? 1 : events_[eventIndex].cycle;
  return tick % cycle == 0;
}

void SimModel::step(const SimContext& context) {
  std::lock_guard lock(imageMutex_);
  stepValues_.resize(signals_.size());
  for (std::size_t i = 0; i < signals_.size(); ++i) stepValues_[i] = valueUnlocked(signals_[i]);
  const SimContext view{context.time, context.tick, stepValues_};
  for (auto& signal : signals_) {
    if (signal.writable || !signal.generator) continue;
    if (signal.eventIndex < events_.size()) {
      const std::uint32_t cycle = events_[signal.eventIndex].cycle;
      if (cycle != 0 && context.tick % cycle != 0) continue;
    }
    setValueUnlocked(signal, signal.generator(view));
  }
}

} // namespace q7::sim
