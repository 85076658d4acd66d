/*
 * Checks an A2L file in two ways and gathers what is wrong as lines of text; an empty list means
 * that the file passed. a2lProblems first runs the q7-a2l program on the file, then loads the file
 * in this process and follows the names inside each module. The steps append to one vector, so the
 * program's findings come before the reader's. The text variants write a temporary file and take
 * the same path, and verdict turns the list into a gtest result.
 */
#include "tests/support/A2lOutputCheck.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "a2l/A2lReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::test {

namespace {

// "line 12: MEASUREMENT x skipped: ..." -> "MEASUREMENT x skipped: ...".
std::string withoutLine(const std::string& warning) {
  // A warning without this prefix stays whole, even where it holds a colon further on.
  if (warning.rfind("line ", 0) != 0) return warning;
  const std::size_t colon = warning.find(": ");
  return colon == std::string::npos ? warning : warning.substr(colon + 2);
}

// A run that fails adds one problem with its exit code and error output, and its standard output
// is not looked at. The exit code is also -1 when the run did not end in time.
void inspectorWarnings(const std::filesystem::path& file, std::vector<std::string>& problems) {
  const RunResult run = runProgram(binDir() / "q7-a2l", {"-w", file.string()});
  if (run.exitCode != 0) {
    problems.push_back("q7-a2l exits with " + std::to_string(run.exitCode) + ": " + run.err);
    return;
  }
  const std::size_t before = problems.size();
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("warning: ", 0) == 0) problems.push_back("q7-a2l: " + withoutLine(line.substr(9)));
  // Keeps an unrecognised warning format from passing as no warnings: without a warning line the
  // output must still state zero, or its first line becomes the problem. The leading comma and
  // space keep ", 10 warning(s)" from matching.
  if (problems.size() == before && run.out.find(", 0 warning(s)\n") == std::string::npos)
    problems.push_back("q7-a2l: " + run.out.substr(0, run.out.find('\n')));
}

// Looks up each reference within one module and counts the definitions by name. A new object for
// each module keeps the counts apart, so one name in two modules is no duplicate. A second check()
// on the same object would count every name again and report it as defined twice.
class References {
public:
  References(const a2l::Module& module, std::vector<std::string>& problems) : module_(module), problems_(problems) {}

  void check() {
    for (const a2l::Measurement& m : module_.measurements) {
      conversion("MEASUREMENT " + m.name, m.conversion);
      defineObject("MEASUREMENT", m.name);
    }
    for (const a2l::Characteristic& c : module_.characteristics) {
      const std::string owner = "CHARACTERISTIC " + c.name;
      conversion(owner, c.conversion);
      layout(owner, c.deposit);
      for (const a2l::AxisDescr& axis : c.axisDescrs) {
        conversion(owner + " axis", axis.conversion);
        inputQuantity(owner + " axis", axis.inputQuantity);
        if (!axis.axisPtsRef.empty() && !module_.findAxisPts(axis.axisPtsRef))
          missing(owner + " axis", "AXIS_PTS", axis.axisPtsRef);
      }
      defineObject("CHARACTERISTIC", c.name);
    }
    for (const a2l::AxisPts& a : module_.axisPts) {
      const std::string owner = "AXIS_PTS " + a.name;
      conversion(owner, a.conversion);
      layout(owner, a.deposit);
      inputQuantity(owner, a.inputQuantity);
      defineObject("AXIS_PTS", a.name);
    }
    for (const a2l::CompuMethod& method : module_.compuMethods) {
      const std::string owner = "COMPU_METHOD " + method.name;
      // Either kind of table satisfies this reference, while the status string below needs a
      // COMPU_VTAB.
      if (!method.compuTabRef.empty() && !module_.findCompuTab(method.compuTabRef) &&
          !module_.findCompuVtab(method.compuTabRef))
        missing(owner, "conversion table", method.compuTabRef);
      if (!method.statusStringRef.empty() && !module_.findCompuVtab(method.statusStringRef))
        missing(owner, "COMPU_VTAB", method.statusStringRef);
      define(compuMethods_, "COMPU_METHOD", method.name);
    }
    for (const a2l::CompuTab& table : module_.compuTabs) define(tables_, "COMPU_TAB", table.name);
    // Counted in the same map as the COMPU_TABs: a COMPU_TAB T and a COMPU_VTAB T give "COMPU_VTAB
    // T is defined twice".
    for (const a2l::CompuVtab& table : module_.compuVtabs) define(tables_, "COMPU_VTAB", table.name);
    for (const a2l::RecordLayout& layout : module_.recordLayouts) define(layouts_, "RECORD_LAYOUT", layout.name);
  }

private:
  void missing(const std::string& owner, const std::string& kind, const std::string& name) {
    problems_.push_back("MODULE " + module_.name + ": " + owner + " refers to " + kind + " " + name + ", which it lacks");
  }
  void conversion(const std::string& owner, const std::string& name) {
    if (!name.empty() && name != "NO_COMPU_METHOD" && !module_.findCompuMethod(name)) missing(owner, "COMPU_METHOD", name);
  }
  void layout(const std::string& owner, const std::string& name) {
    // Unlike conversion and inputQuantity, this lets no empty name or placeholder through:
    // whatever is given must resolve.
    if (!module_.findRecordLayout(name)) missing(owner, "RECORD_LAYOUT", name);
  }
  void inputQuantity(const std::string& owner, const std::string& name) {
    if (!name.empty() && name != "NO_INPUT_QUANTITY" && !module_.findMeasurement(name))
      missing(owner, "MEASUREMENT", name);
  }
  void define(std::map<std::string, int>& names, const std::string& kind, const std::string& name) {
    // Only the step from 1 to 2 reports, so a name defined three times still gives one problem,
    // with the kind of its second definition.
    if (++names[name] == 2) problems_.push_back("MODULE " + module_.name + ": " + kind + " " + name + " is defined twice");
  }
  // Measurements, characteristics and axis points share one namespace.
  void defineObject(const std::string& kind, const std::string& name) { define(objects_, kind, name); }

  // Held by reference, so the module and the list must outlive this object.
  const a2l::Module& module_;
  std::vector<std::string>& problems_;
  std::map<std::string, int> objects_, compuMethods_, tables_, layouts_;
};

::testing::AssertionResult verdict(const std::vector<std::string>& problems) {
  if (problems.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& problem : problems) failure << "\n  " << problem;
  return failure;
}

} // namespace

std::vector<std::string> a2lProblems(const std::filesystem::path& file) {
  std::vector<std::string> problems;
  inspectorWarnings(file, problems);
  auto model = a2l::load(file);
  // Without a model there are no names to follow; the program's findings are still returned, with
  // the reader's error last.
  if (!model) {
    problems.push_back("A2L reader: " + model.error().text());
    return problems;
  }
  for (const a2l::Module& module : model.value().modules) References(module, problems).check();
  return problems;
}

::testing::AssertionResult a2lReadsCleanly(const std::filesystem::path& file) { return verdict(a2lProblems(file)); }

std::vector<std::string> a2lTextProblems(const std::string& text) {
  // Must stay in scope until a2lProblems has read the file, by the program and by the reader.
  TempDir dir;
  writeFile(dir / "out.a2l", text);
  return a2lProblems(dir / "out.a2l");
}

::testing::AssertionResult a2lTextReadsCleanly(const std::string& text) { return verdict(a2lTextProblems(text)); }

::testing::AssertionResult a2lTextReadsAsCleanlyAs(const std::string& text, std::vector<std::string> inputProblems) {
  std::vector<std::string> added;
  for (const std::string& problem : a2lTextProblems(text)) {
    // Each input problem excuses one equal problem: with input {A} and found {A, A}, the first A
    // is erased and the second is reported. The erasing works on the parameter's own copy, not on
    // the caller's list.
    const auto same = std::find(inputProblems.begin(), inputProblems.end(), problem);
    if (same != inputProblems.end())
      inputProblems.erase(same);
    else
      added.push_back(problem);
  }
  return verdict(added);
}

} // namespace q7::test
