// The signal browser's rows and selection, apart from the drawing: the rows
// are rebuilt only when something they depend on changed, and the table then
// walks the list.
#include <algorithm>

#include "workbench/displays/Displays.h"
#include "workbench/displays/SignalSearch.h"

namespace q7::gui {
namespace {

const std::string& shownLabel(const CatalogEntry& entry) {
  return entry.displayName.empty() ? entry.name : entry.displayName;
}

// Sorts each run of entry rows after `first` by the shown label; message rows
// end a run and stay, as do the groups. std::string compares bytes as
// unsigned values, the shorter label first on a common prefix.
void sortByDisplayName(std::vector<Displays::BrowserRow>& rows, std::size_t first, const CatalogSource& source) {
  // Valid for entry rows only: a header's entry of -1 would become a huge index.
  auto label = [&](const Displays::BrowserRow& row) -> const std::string& {
    return shownLabel(source.entries[static_cast<std::size_t>(row.entry)]);
  };
  auto run = rows.begin() + static_cast<std::ptrdiff_t>(first);
  while (run != rows.end()) {
    // A run ends at the next header row, marked by a negative entry. Sorting across it would move
    // signals into another message's group.
    auto end = std::find_if(run, rows.end(), [](const Displays::BrowserRow& row) { return row.entry < 0; });
    std::stable_sort(run, end, [&](const Displays::BrowserRow& a, const Displays::BrowserRow& b) { return label(a) < label(b); });
    run = end == rows.end() ? end : end + 1;
  }
}

} // namespace

// Flattens sources, message groups and signals into one list in drawing order. An entry of -1
// marks a header, either of a source or, with a message name, of a group.
void Displays::rebuildBrowserRows() {
  browserDirty = false;
  browserRows.clear();
  // Indexed like shownSources(), so a source skipped by the ECU filter keeps its place with a
  // count of 0.
  matchCounts.assign(shownSources().size(), 0);
  const std::vector<std::string> terms = splitSearchTerms(searchText);
  for (std::size_t s = 0; s < shownSources().size(); ++s) {
    const CatalogSource& source = shownSources()[s];
    const std::string& sourceName = source.ecuEntry.name;
    if (!ecuFilter.empty() && ecuFilter != sourceName) continue;
    const std::size_t head = browserRows.size();
    browserRows.push_back({s, -1, {}, 0});
    const bool folded = collapsedSources.count(sourceName) != 0;
    std::string currentMessage;
    std::size_t messageRow = 0;
    bool groupOpen = false;
    for (std::size_t i = 0; i < source.entries.size(); ++i) {
      const CatalogEntry& entry = source.entries[i];
      if (!(entry.isParameter ? showParameters : showMeasurements)) continue;
      if (!matchesAllTerms(terms, {entry.name, entry.displayName, entry.description, entry.unit})) continue;
      // Counted before the fold check, so a folded source still reports its hits and is not
      // dropped from a search.
      ++matchCounts[s];
      if (folded) continue;
      const BrowserRow entryRow{s, static_cast<std::int64_t>(i), {}, 0};
      if (entry.message.empty()) {
        browserRows.push_back(entryRow);
        continue;
      }
      // A group starts when the message changes, which relies on the signals of one message being
      // adjacent, as sorting by "Message.Signal" makes them. The size test covers the first row
      // after the source's header.
      if (entry.message != currentMessage || browserRows.size() <= head + 1) {
        currentMessage = entry.message;
        messageRow = browserRows.size();
        browserRows.push_back({s, -1, entry.message, 0});
        // A search opens each group with a hit; otherwise the user's expansion decides, kept under
        // a key such as "CAN1/Engine".
        groupOpen = !terms.empty() || expandedMessages.count(sourceName + "/" + entry.message) != 0;
      }
      // Reached by index, since push_back may move the rows and leave a reference dangling. Closed
      // groups count their signals too.
      ++browserRows[messageRow].count;
      if (groupOpen) browserRows.push_back(entryRow);
    }
    if (projectRecord().nameDisplay) sortByDisplayName(browserRows, head + 1, source);
    // A source without a hit leaves a search over several sources.
    if (matchCounts[s] == 0 && !terms.empty() && shownSources().size() > 1) browserRows.resize(head);
  }
}

// The row must be an entry row, because the name lookup uses its entry as an index.
void Displays::clickBrowserEntry(std::int32_t row, bool ctrl, bool shift) {
  auto nameOf = [&](const BrowserRow& r) -> const std::string& {
    return shownSources()[r.source].entries[static_cast<std::size_t>(r.entry)].qualifiedName;
  };
  const std::string& name = nameOf(browserRows[static_cast<std::size_t>(row)]);
  // A range replaces the selection unless ctrl is held, and returns without moving the anchor.
  // With the anchor at 4, shift on 7 selects 4 to 7, and shift on 2 then selects 2 to 4.
  if (shift && browserAnchor >= 0) {
    if (!ctrl) selectedSignals.clear();
    const std::int64_t last = std::max(browserAnchor, row);
    // Header rows inside the range are skipped, and the size check guards against an anchor beyond
    // a list that has become shorter.
    for (std::int64_t i = std::min(browserAnchor, row); i <= last && i < static_cast<std::int64_t>(browserRows.size()); ++i)
      if (browserRows[static_cast<std::size_t>(i)].entry >= 0) selectedSignals.insert(nameOf(browserRows[static_cast<std::size_t>(i)]));
    return;
  }
  if (ctrl) {
    if (selectedSignals.erase(name) == 0) selectedSignals.insert(name);
  } else {
    selectedSignals = {name};
  }
  browserAnchor = row;
}

std::vector<CataloguePosition> Displays::selectedCataloguePositions() const {
  std::vector<CataloguePosition> positions;
  // The views point into the catalogue's own strings, which stay unchanged during this call.
  // Selection is tested first, so only selected names enter the set and the first position of each
  // wins.
  std::set<std::string_view> taken; // a recorded group may repeat a live name
  for (std::size_t s = 0; s < shownSources().size(); ++s)
    for (std::size_t i = 0; i < shownSources()[s].entries.size(); ++i) {
      const std::string& name = shownSources()[s].entries[i].qualifiedName;
      if (selectedSignals.count(name) != 0 && taken.insert(name).second) positions.emplace_back(s, i);
    }
  return positions;
}

bool Displays::allOnEvent(const std::vector<std::string>& names, std::uint16_t channel) const {
  // An empty list of names gives true.
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return eventOfSignal(name) == channel; });
}

void Displays::setEventChoice(const std::vector<std::string>& names, std::optional<std::uint16_t> channel) {
  // No channel means no entry: the name is erased from the project's events instead of being
  // stored with a special number.
  for (const std::string& name : names) {
    if (channel)
      projectRecord().events[name] = *channel;
    else
      projectRecord().events.erase(name);
  }
  if (channel && recordingIsLive()) log("DAQ event changed - restart the measurement to apply it", LogLevel::warning);
}

} // namespace q7::gui
