#pragma once
// The App most display tests start from.
#include <memory>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui::test {

// A headless App with a settings file of the test's own (the user's stay
// out of it), past its first frames so that its layout is built.
struct AppFixture {
  q7::test::TempDir dir;
  std::unique_ptr<q7::test::AppHarness> harness;
  AppFixture() {
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    harness = std::make_unique<q7::test::AppHarness>(options);
    harness->frames(2);
  }
  App& app() { return harness->app(); }
};

} // namespace q7::gui::test
