#pragma once
// What the displays and the signal browser need of the App: what they read
// of it (the project, the catalogue, the viewed recording, the measurement's
// values) and what they post to it (log lines, device requests). The App
// implements it; nothing of the displays reaches the App another way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbench/catalogue/Catalogue.h"
#include "workbench/project/Project.h"
#include "workbench/shell/LogLine.h"

namespace q7::storage {
class Recording;
}
namespace q7::dock {
class Dock;
}

namespace q7::gui {

class DisplayHost {
public:
  // The newest DAQ value of a measured signal: none when no record came yet.
  struct MeasuredValue {
    std::optional<double> value;
    std::string text;
  };

  // ---- what the displays read ----
  // The open project: its settings, the chosen events.
  virtual Project& projectRecord() = 0;
  virtual const Project& projectRecord() const = 0;
  // The recording the view shows: the running measurement's own while it is
  // live, one opened for viewing, or none.
  virtual storage::Recording* viewedRecording() const = 0;
  virtual bool recordingIsLive() const = 0;
  // The catalogue as the browser shows it (live sources, then the viewed
  // recording's), and lookups in it.
  virtual const std::vector<CatalogSource>& shownSources() const = 0;
  virtual const CatalogEntry* findCatalogEntry(const std::string& name) const = 0;
  // The live ECU or bus a qualified name belongs to; none for a recording's own.
  virtual const CatalogSource* findSource(const std::string& name) const = 0;
  // The event a signal is sampled through: the project's choice, the A2L's, the ECU's default.
  virtual std::uint16_t eventOfSignal(const std::string& name) const = 0;
  // The DAQ value of a signal the running measurement measures; none when it measures no such signal.
  virtual std::optional<MeasuredValue> measuredValue(const std::string& name) = 0;
  // The number polling last read for a signal.
  virtual std::optional<double> polledValue(const std::string& name) = 0;
  // The page a new display goes to.
  virtual PageId currentPageId() const = 0;
  virtual dock::Dock& dockLayer() = 0;

  // ---- what the displays post ----
  // A line of the log pane; any thread that does not hold the App mutex.
  virtual void log(const std::string& text, LogLevel level = LogLevel::info) = 0;

protected:
  DisplayHost() = default;
  ~DisplayHost() = default;
  DisplayHost(const DisplayHost&) = default;
  DisplayHost& operator=(const DisplayHost&) = default;
};

} // namespace q7::gui
