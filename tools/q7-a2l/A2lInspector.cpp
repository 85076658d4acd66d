/*
 * Loads one A2L file and prints what it holds as plain text. The entry function parses the command
 * line, times the load, prints a header line and then hands each module to the module printer
 * together with the requested names. That printer looks every name up in its own module and passes
 * the hit to the measurement or characteristic printer. Results and reader warnings go to standard
 * output, while a failed load goes to standard error and gives exit code 1.
 */
#include "tools/q7-a2l/A2lInspector.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "a2l/A2lReader.h"

namespace q7::tools {

namespace {

constexpr std::size_t kDefaultWarningLines = 10;

// Optional parts print only when present, so a plain measurement takes three lines. The module is
// needed to resolve the conversion name: a name without a compu method in it gives null, and that
// line is left out.
void printMeasurement(const a2l::Module& module, const a2l::Measurement& m) {
  std::printf("MEASUREMENT %s\n", m.name.c_str());
  std::printf("  \"%s\"\n", m.longIdentifier.c_str());
  std::printf("  type %s, conversion %s, limits [%g, %g]\n", a2l::dataTypeName(m.dataType), m.conversion.c_str(),
              m.lowerLimit, m.upperLimit);
  if (m.ecuAddress) {
    std::printf("  address 0x%08X ext %u\n", static_cast<unsigned>(*m.ecuAddress),
                static_cast<unsigned>(m.addressExtension));
  }
  if (m.bitMask) std::printf("  bit mask 0x%llX\n", static_cast<unsigned long long>(*m.bitMask));
  if (m.arraySize > 1) std::printf("  array size %u\n", static_cast<unsigned>(m.arraySize));
  for (const auto event : m.events) std::printf("  event %u\n", static_cast<unsigned>(event));
  if (const a2l::CompuMethod* method = module.findCompuMethod(m.conversion)) {
    std::printf("  compu method: type %u, unit \"%s\", format \"%s\"\n",
                static_cast<unsigned>(method->conversionType), method->unit.c_str(), method->format.c_str());
  }
}

void printCharacteristic(const a2l::Characteristic& c) {
  std::printf("CHARACTERISTIC %s\n", c.name.c_str());
  std::printf("  \"%s\"\n", c.longIdentifier.c_str());
  std::printf("  type %d, address 0x%08X, deposit %s, conversion %s, limits [%g, %g]\n", static_cast<int>(c.type),
              static_cast<unsigned>(c.address), c.deposit.c_str(), c.conversion.c_str(), c.lowerLimit,
              c.upperLimit);
  for (const auto& axis : c.axisDescrs) {
    std::printf("  axis %s, %u points, ref %s\n", axis.attribute.c_str(), static_cast<unsigned>(axis.maxAxisPoints),
                axis.axisPtsRef.c_str());
  }
}

// Measurements are looked up first, so a name that both kinds share prints only the measurement.
// Every module gets the full list, so a name found in one module is still reported as not found in
// the others.
void printModule(const a2l::Module& module, const std::vector<std::string>& names) {
  std::printf("module %s: %zu measurements, %zu characteristics, %zu axis pts, %zu compu methods, %zu compu tabs, "
              "%zu verbal tabs, %zu record layouts%s\n",
              module.name.c_str(), module.measurements.size(), module.characteristics.size(), module.axisPts.size(),
              module.compuMethods.size(), module.compuTabs.size(), module.compuVtabs.size(),
              module.recordLayouts.size(), module.xcp ? ", IF_DATA XCP" : "");
  for (const auto& name : names) {
    if (const a2l::Measurement* m = module.findMeasurement(name)) {
      printMeasurement(module, *m);
    } else if (const a2l::Characteristic* c = module.findCharacteristic(name)) {
      printCharacteristic(*c);
    } else {
      std::printf("%s: not found\n", name.c_str());
    }
  }
}

} // namespace

int a2lInspectorMain(int argc, char** argv) {
  CLI::App app("q7-a2l - inspect an A2L file");
  app.footer("");
  std::string file;
  std::vector<std::string> names;
  bool allWarnings = false;
  app.add_option("file", file, "A2L file")->required()->type_name("TEXT");
  app.add_option("-f,--find", names, "Print objects with these names")->type_name("TEXT");
  app.add_flag("-w,--warnings", allWarnings, "Print all warnings");
  // The macro returns from this function on a parse error and also on --help, so nothing below
  // runs then.
  CLI11_PARSE(app, argc, argv);

  const auto started = std::chrono::steady_clock::now();
  auto loaded = a2l::load(std::filesystem::path(file));
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  if (!loaded) {
    std::fprintf(stderr, "error: %s\n", loaded.error().text().c_str());
    return 1;
  }
  // This refers into the loaded result, which has to stay alive until the last warning is printed.
  const a2l::A2lFile& a2l = loaded.value();
  std::printf("ASAP2 %u.%u, project %s, loaded in %.1f ms, %zu warning(s)\n",
              static_cast<unsigned>(a2l.asap2Version.major), static_cast<unsigned>(a2l.asap2Version.minor),
              a2l.projectName.c_str(), elapsed.count(), a2l.warnings.size());
  for (const auto& module : a2l.modules) printModule(module, names);
  // With 25 warnings this gives 10, or 25 with -w; with 3 it gives 3 either way. The header line
  // carries the full count.
  const std::size_t shown = allWarnings ? a2l.warnings.size() : std::min(a2l.warnings.size(), kDefaultWarningLines);
  for (std::size_t i = 0; i < shown; ++i) std::printf("warning: %s\n", a2l.warnings[i].c_str());
  return 0;
}

} // namespace q7::tools
