// The App's answers to what the displays read of it that are more than a
// member: the newest DAQ value of a measured signal, polled values and
// numbers, and the pages.
#include <variant>
#include <vector>

#include "a2l/Conversion.h"
#include "a2l/DataType.h"
#include "workbench/shell/App.h"

namespace q7::gui {

// Searches by name and stops at the first match. The result has three cases: nullopt when no
// measured signal has the name, a value with only receivedNs set when the signal is known but its
// bytes can't be read, and otherwise text and physical value too. A receivedNs of 0 stands for no
// reception time.
std::optional<DisplayHost::MeasuredValue> App::measuredValue(const std::string& name) {
  for (const MeasuredSignal& measured : measuredSignals) {
    if (measured.name != name) continue;
    std::vector<std::uint8_t> bytes(a2l::dataTypeSize(measured.spec.dataType));
    MeasuredValue shown;
    shown.receivedNs = latestValues.receivedNs(measured.daqList).value_or(0);
    if (!latestValues.read(measured.daqList, measured.offset, bytes)) return shown;
    const a2l::Conversion& conversion = measured.spec.conversion;
    const double raw = measured.spec.rawValue(bytes);
    shown.text = conversion.format(raw);
    const std::string& unit = conversion.spec.unit;
    // Verbal conversions go without a unit; otherwise text "12.5" with unit "V" becomes "12.5 V".
    if (!std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator) && !unit.empty()) shown.text += " " + unit;
    shown.value = conversion.toPhysical(raw);
    return shown;
  }
  return std::nullopt;
}

std::optional<double> App::polledValue(const std::string& name) {
  std::lock_guard lock(shared.mutex);
  auto found = shared.polledValues.find(name);
  if (found == shared.polledValues.end()) return std::nullopt;
  return found->second;
}

DisplayHost::PolledTexts App::copyPolled() {
  // One lock covers all four copies, so texts, read times, values and errors come from the same
  // moment.
  std::lock_guard lock(shared.mutex);
  return PolledTexts{shared.valueTexts, shared.valueReadNs, shared.polledValues, shared.polledErrors};
}

std::vector<DisplayHost::PageView> App::pageViews() const {
  std::vector<PageView> views;
  views.reserve(pages.size());
  // Pages that aren't shown are listed too, with their flag.
  for (const PageState& page : pages) views.push_back(PageView{page.id, page.title, page.shown});
  return views;
}

} // namespace q7::gui
