#pragma once
// Adding an ECU or a bus, or replacing one by a new entry, with the old one
// put back when the new one cannot be added.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/Result.h"
#include "workbench/ui/LogLine.h"

namespace q7::gui {

// What replacing needs of one kind of device, on the worker.
template <typename Entry> struct DeviceOperations {
  const char* kind;                                                        // "ECU" or "bus"
  std::function<std::optional<Entry>(const std::string& name)> find;       // the entry the workspace holds
  std::function<std::optional<std::size_t>(const std::string& name)> position; // its place in the list
  std::function<void(const std::string& name, std::size_t position)> place;  // moves it there
  std::function<Result<void>(const std::string& name)> remove;
  std::function<Result<std::string>(const Entry& entry)> add;              // the name the workspace gave
  std::function<void(const std::string& text, LogLevel level)> log;
};

// Adds `entry`, or replaces the device named `replaces` by it: the old one is
// removed first, so that the new one may take its name. Returns the text the
// editor shows; empty on success. Every failure is logged behind the kind,
// also one of putting the old device back, which then is gone for good.
// The device put in place of the old one, or the old one put back, takes
// the old one's place in the list, as in the project file.
template <typename Entry>
std::string addOrReplaceDevice(const DeviceOperations<Entry>& device, const Entry& entry,
                               const std::string& replaces) {
  const std::string prefix = std::string(device.kind) + ": ";
  std::optional<Entry> old;
  std::optional<std::size_t> oldPosition;
  if (!replaces.empty()) old = device.find(replaces);
  if (old) oldPosition = device.position(replaces);
  if (old) {
    if (Result<void> removed = device.remove(replaces); !removed) {
      const std::string text = replaces + ": " + removed.error().text();
      device.log(prefix + text, LogLevel::error);
      return text;
    }
  }
  Result<std::string> added = device.add(entry);
  if (added) {
    if (oldPosition) device.place(added.value(), *oldPosition);
    return {};
  }
  const std::string text = added.error().text();
  device.log(prefix + text, LogLevel::error);
  if (old) {
    if (Result<std::string> restored = device.add(*old); !restored)
      device.log(prefix + replaces + " could not be put back: " + restored.error().text() +
                     " - it is no longer in the project",
                 LogLevel::error);
    else if (oldPosition)
      device.place(restored.value(), *oldPosition);
  }
  return text;
}

} // namespace q7::gui
