/*
 * Puts log text into the process log and into the log lines the threads share, and turns ECU state
 * changes and connect errors into such lines. State and losses are stored under shared.mutex,
 * which is given back before log takes it again.
 */
#include <imgui.h>

#include "platform/SteadyClock.h"
#include "workbench/shell/App.h"

namespace q7::gui {

// The text between the first two backticks comes first, what stands before them makes the title:
// "E1" and "no access: `run x`" give "run x" and "E1: no access". Without a second backtick there
// is no request.
std::optional<ActionNeeded> findActionNeeded(const std::string& name, const std::string& text) {
  std::size_t first = text.find('`');
  if (first == std::string::npos || first + 1 >= text.size()) return std::nullopt;
  std::size_t second = text.find('`', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::string title = name + ": " + text.substr(0, first);
  while (!title.empty() && (title.back() == ':' || title.back() == ' ')) title.pop_back();
  return ActionNeeded{text.substr(first + 1, second - first - 1), std::move(title)};
}

void App::log(const std::string& text, LogLevel level) {
  writeToProcessLog(level, text);
  std::lock_guard lock(shared.mutex);
  appendLogLine(shared.logLines, shared.droppedLines, level, text);
}

void App::copyLinesToClipboard(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  ImGui::SetClipboardText(text.c_str());
}

void App::EcuListener::onStateChanged(session::SessionState state, const std::string& message) {
  app->onEcuState(ecu, state, message);
}

void App::EcuListener::onWarning(const std::string& message) { app->log(ecu + ": " + message, LogLevel::warning); }

void App::onEcuState(const std::string& ecu, session::SessionState state, const std::string& message) {
  {
    // The inner block ends the lock early, since postWrittenValuesCheck and log run after it and
    // log locks the same mutex.
    std::lock_guard lock(shared.mutex);
    shared.ecuStates[ecu] = state;
    shared.losses.onState(ecu, state, message, platform::steadyNs());
  }
  // A change without a message is still stored above, it only gets no log line.
  if (message.empty()) return;
  // Back after a loss: what was written before may be gone with a restart.
  if (isConnected(state) && message.starts_with("reconnected after ")) postWrittenValuesCheck(ecu);
  const LogLevel level = state == session::SessionState::failed         ? LogLevel::error
                         : state == session::SessionState::reconnecting ? LogLevel::warning
                                                                        : LogLevel::info;
  log(ecu + " " + session::stateName(state) + ": " + message, level);
}

void App::reportConnectError(const std::string& name, const Error& error) {
  std::string text = error.text();
  log(name + ": connect: " + text, LogLevel::error);
  if (std::optional<ActionNeeded> request = findActionNeeded(name, text)) {
    std::lock_guard lock(shared.mutex);
    // A newer request takes the place of the one stored before.
    shared.actionNeeded = std::move(request);
  }
}

} // namespace q7::gui
