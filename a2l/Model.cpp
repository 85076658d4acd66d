/*
 * Resolves object names of a module through hash indexes that map a name to a vector position, and
 * finds skipped blocks by text offset. The lookups trust what rebuildIndex last stored, so it has
 * to run after the object vectors change. Returned pointers point into those vectors and go stale
 * when a vector reallocates.
 */
#include "a2l/Model.h"

#include <algorithm>

namespace q7::a2l {

namespace {

// The bounds check turns a position beyond a shrunken vector into null; the name of the object
// found is not compared again.
template <class T>
const T* lookup(const NameIndex& index, const std::vector<T>& objects, std::string_view name) {
  const auto found = index.find(name);
  if (found == index.end() || found->second >= objects.size()) return nullptr;
  return &objects[found->second];
}

// Clearing comes first because emplace leaves an existing key alone. Names A, B, A give A at 0 and
// B at 1; the third object is reachable only by position.
template <class T>
void fill(NameIndex& index, const std::vector<T>& objects) {
  index.clear();
  index.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i].name, i); // first wins
}

} // namespace

const Measurement* Module::findMeasurement(std::string_view name) const {
  return lookup(measurementIndex, measurements, name);
}
const Characteristic* Module::findCharacteristic(std::string_view name) const {
  return lookup(characteristicIndex, characteristics, name);
}
const AxisPts* Module::findAxisPts(std::string_view name) const {
  return lookup(axisPtsIndex, axisPts, name);
}
const CompuMethod* Module::findCompuMethod(std::string_view name) const {
  return lookup(compuMethodIndex, compuMethods, name);
}
const CompuTab* Module::findCompuTab(std::string_view name) const {
  return lookup(compuTabIndex, compuTabs, name);
}
const CompuVtab* Module::findCompuVtab(std::string_view name) const {
  return lookup(compuVtabIndex, compuVtabs, name);
}
const RecordLayout* Module::findRecordLayout(std::string_view name) const {
  return lookup(recordLayoutIndex, recordLayouts, name);
}

void Module::rebuildIndex() {
  fill(measurementIndex, measurements);
  fill(characteristicIndex, characteristics);
  fill(axisPtsIndex, axisPts);
  fill(compuMethodIndex, compuMethods);
  fill(compuTabIndex, compuTabs);
  fill(compuVtabIndex, compuVtabs);
  fill(recordLayoutIndex, recordLayouts);
}

std::string skippedWarning(const SkippedBlock& block) {
  return "line " + std::to_string(block.line) + ": " + block.keyword + " " + block.name + " skipped: " + block.reason;
}

// Binary search, so skipped must be sorted by begin. With begins 10, 40 and 90, offset 40 finds
// the second, while 50 lands on 90 and gives null.
const SkippedBlock* findSkipped(const A2lFile& file, std::uint64_t begin) {
  const auto at = std::lower_bound(file.skipped.begin(), file.skipped.end(), begin,
                                   [](const SkippedBlock& block, std::uint64_t offset) { return block.begin < offset; });
  return at != file.skipped.end() && at->begin == begin ? &*at : nullptr;
}

} // namespace q7::a2l
