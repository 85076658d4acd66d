#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/ConsoleLog.h"
#include "workbench/project/Project.h"
#include "xcp/DaqInfo.h"

namespace q7::a2l {
struct Module;
}
namespace q7::dbc {
struct Database;
}
namespace q7::session {
struct SignalSpec;
}

namespace q7::gui {

// One signal the workbench can show or measure. A plain value: it points into
// no model, so a catalogue outlives the workspace it was built from.
struct CatalogEntry {
  std::string qualifiedName; // source ":" name, or name alone for an empty source
  std::string name;          // A2L object name, "Message.Signal", or the recorded name
  std::string displayName;
  std::string description;
  std::string unit;
  std::string typeText; // A2L data type name, "VALUE" for a parameter, "DBC"
  bool isParameter = false;
  bool isWritable = false;
  std::optional<std::uint16_t> event;
  std::vector<std::string> verbalTexts;
  double lowerLimit = 0;
  double upperLimit = 0;
  std::string message; // DBC message name
  std::optional<std::uint32_t> cycleMs;
};

// One ECU, bus or recorded group with its rows, sorted by name.
struct CatalogSource {
  EcuEntry ecuEntry; // the source's name; an ECU's configuration
  std::string modelName;
  std::string link;
  std::vector<xcp::DaqEvent> daqEvents;
  std::vector<CatalogEntry> entries;
  bool isBus = false;
  BusEntry bus;
  std::shared_ptr<session::ConsoleLog> console; // an ECU on a serial line only
};

// Position of a row in a catalogue: source index, entry index.
using CataloguePosition = std::pair<std::uint64_t, std::uint64_t>;
using CatalogueIndex = std::map<std::string, CataloguePosition>;

// The rows of one ECU from its A2L module: measurements and VALUE
// characteristics, sorted by name.
std::vector<CatalogEntry> catalogA2lModule(const std::string& sourceName, const a2l::Module& module);

// What the rows of a module leave out: the characteristics of every type but
// VALUE (arrays, curves, maps, texts) and their kinds with counts, in order of
// first appearance ("8 VAL_BLK, 1 CURVE").
struct LeftOutParameters {
  std::size_t count = 0;
  std::string kinds;
};
LeftOutParameters parametersLeftOut(const a2l::Module& module);

// The row of one signal of a passive bus; the cycle time comes from the
// database's message of the same name.
CatalogEntry catalogDbcSignal(const std::string& sourceName, const session::SignalSpec& spec,
                              const dbc::Database& database);

// Rows ascending by name, byte-wise.
void sortCatalogEntries(std::vector<CatalogEntry>& entries);

// Each distinct qualified name to its first row in source, then entry order.
CatalogueIndex buildCatalogueIndex(const std::vector<CatalogSource>& sources);

} // namespace q7::gui
