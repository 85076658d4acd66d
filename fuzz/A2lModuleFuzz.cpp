// The A2L reader from text to model, and what is built from the model: every
// measurement and characteristic is resolved into a signal with its
// conversion, which converts, formats and encodes values.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "a2l/A2lReader.h"
#include "a2l/CalibrationValue.h"
#include "a2l/ConversionBuilder.h"
#include "a2l/SignalResolution.h"
#include "fuzz/FuzzInput.h"

using namespace q7;

namespace {

// Results are dropped, so this finds calls that crash, not wrong values. The raw bytes are fixed;
// what varies between runs is the spec.
void exercise(const session::SignalSpec& spec) {
  static constexpr std::array<std::uint8_t, 8> kBytes{0x12, 0x80, 0xFF, 0x00, 0x7F, 0x01, 0xC0, 0x3F};
  const double raw = spec.rawValue(kBytes);
  (void)spec.conversion.toPhysical(raw);
  (void)spec.conversion.format(raw);
  (void)spec.conversion.verbalText(raw);
  (void)spec.conversion.toRaw(1.5);
  std::array<std::uint8_t, 8> out{};
  (void)a2l::encodePhysical(spec, spec.lowerLimit, out);
  (void)a2l::encodePhysical(spec, 0.5, out);
  (void)a2l::encodeText(spec, "1", out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = a2l::parse(fuzz::FuzzInput::text({data, size}));
  if (!file.ok()) return 0;
  // A parse that succeeds must give at least one module; a text without one has to fail instead.
  if (file.value().modules.empty()) std::abort();
  for (const a2l::Module& module : file.value().modules) {
    std::size_t resolved = 0;
    for (const auto& measurement : module.measurements) {
      // Counts attempts, also those that fail to resolve, to bound the work for each module.
      if (++resolved > 64) break;
      if (auto spec = a2l::resolveSignal(module, measurement.name, false); spec.ok()) exercise(spec.value());
    }
    for (const auto& characteristic : module.characteristics) {
      // The count carries on from the measurements: after 10 of them up to 118 characteristics are
      // tried, and with none up to 128.
      if (++resolved > 128) break;
      if (auto spec = a2l::resolveSignal(module, characteristic.name, true); spec.ok()) exercise(spec.value());
    }
    std::size_t built = 0;
    for (const auto& method : module.compuMethods) {
      if (++built > 64) break;
      // Built by name straight from the module's list, so a method that no measurement or
      // characteristic refers to is exercised too.
      if (auto conversion = a2l::buildConversion(module, method.name); conversion.ok()) {
        (void)conversion.value().toPhysical(3);
        (void)conversion.value().format(-7);
      }
    }
  }
  return 0;
}
