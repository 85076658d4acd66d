// The values the user wrote to each ECU, checked again when its connection
// comes back: an ECU that started anew holds its start values, and the log
// says which writes were lost and what to write again.
#include "session/Workspace.h"
#include "workbench/shell/App.h"
#include "workbench/ui/DeviceStates.h"

namespace q7::gui {

void App::noteWrittenValue(const std::string& ecu, const std::string& signal, const std::string& readBack) {
  writtenValues[ecu][signal] = readBack;
}

void App::postWrittenValuesCheck(const std::string& ecu) {
  worker.post([this, ecu] { checkWrittenValues(ecu); });
}

void App::checkWrittenValues(const std::string& ecu) {
  auto written = writtenValues.find(ecu);
  session::Session* session = workspace->findEcu(ecu);
  if (written == writtenValues.end() || session == nullptr || !isConnected(session->state())) return;
  std::string lost;
  for (const auto& [signal, value] : written->second) {
    // A read that fails proves nothing: the next check or poll tells it.
    Result<std::string> now = session->readText(signal);
    if (!now || now.value() == value) continue;
    lost += (lost.empty() ? "" : ", ") + signal + " = " + value + " (reads " + now.value() + ")";
  }
  if (!lost.empty()) log(ecu + ": writes lost with the ECU's restart - write again: " + lost, LogLevel::warning);
}

} // namespace q7::gui
