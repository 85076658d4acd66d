#pragma once
// What the displays and the signal browser need of the App: what they read
// of it (the project, the catalogue, the viewed recording, the measurement's
// values) and what they post to it (log lines, device requests). The App
// implements it; nothing of the displays reaches the App another way.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/Session.h"
#include "workbench/catalogue/Catalogue.h"
#include "workbench/gui/FileDialog.h"
#include "workbench/project/Project.h"
#include "workbench/ui/LogLine.h"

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
    std::int64_t receivedNs = 0; // when its newest record came (steady clock); 0 when none did
  };
  // What polling read, as the values and bars displays copy it each frame:
  // the value texts with the time each was read, and the numbers of the
  // bars, or the error of a number's failed read.
  struct PolledTexts {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::int64_t> readNs; // steady clock
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> numberErrors; // "ERR " and the read's error
  };
  // A page as a display's window and menu see it.
  struct PageView {
    PageId id = 0;
    std::string title;
    bool shown = false; // drawn in this frame
  };

  // ---- what the displays read ----
  // The open project: its settings, the chosen events.
  virtual Project& projectRecord() = 0;
  virtual const Project& projectRecord() const = 0;
  virtual bool isMeasuring() const = 0;
  // The recording the view shows: the running measurement's own while it is
  // live, one opened for viewing, or none.
  virtual storage::Recording* viewedRecording() const = 0;
  // The same, for reads on other threads that may outlast the view of it.
  virtual std::shared_ptr<storage::Recording> sharedRecording() const = 0;
  virtual bool recordingIsLive() const = 0;
  // The view moves with the newest data of the viewed recording: the live
  // one, or one another program still writes; its newest time, in seconds
  // since its start.
  virtual bool recordingGrows() const = 0;
  virtual double newestRecordingSeconds() const = 0;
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
  virtual PolledTexts copyPolled() = 0;
  // The state of every ECU and bus the workspace holds, by name.
  virtual const std::map<std::string, session::SessionState>& deviceStates() const = 0;
  // The state of an ECU or bus; disconnected for a name the workspace does not hold.
  virtual session::SessionState deviceStateOf(const std::string& source) const = 0;
  // A measured bus that delivered no frame for a while.
  virtual bool busIsSilent(const std::string& bus) const = 0;
  // The ECUs and buses of the project, without the viewed recording's sources.
  virtual const std::vector<CatalogSource>& liveSources() const = 0;
  // The page a new display goes to, and every page in order.
  virtual PageId currentPageId() const = 0;
  virtual std::vector<PageView> pageViews() const = 0;
  virtual dock::Dock& dockLayer() = 0;
  virtual FileDialog& fileDialogs() = 0;
  // Frames drawn since the start, which the test options count.
  virtual std::int32_t framesDrawn() const = 0;

  // ---- what the displays post ----
  // A line of the log pane; any thread that does not hold the App mutex.
  virtual void log(const std::string& text, LogLevel level = LogLevel::info) = 0;
  // Requests the worker carries out.
  virtual void postConnect(const std::string& name) = 0;
  virtual void postDisconnect(const std::string& name) = 0;
  virtual void postSendText(const std::string& ecu, const std::string& line) = 0;
  virtual void postRemoveEcu(const std::string& name) = 0;
  virtual void postWrite(const std::string& name, const std::string& value, bool allowMeasurement) = 0;
  // The ECU or bus editor, opened on a source of the catalogue.
  virtual void openEcuEditor(const CatalogSource* source) = 0;
  virtual void openBusEditor(const CatalogSource* source) = 0;

protected:
  DisplayHost() = default;
  ~DisplayHost() = default;
  DisplayHost(const DisplayHost&) = default;
  DisplayHost& operator=(const DisplayHost&) = default;
};

} // namespace q7::gui
