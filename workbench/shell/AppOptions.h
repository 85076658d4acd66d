/*
 * Plain start values whose defaults ask for nothing: empty paths and texts, switches off, a zero
 * stopAfter.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace q7::gui {

// What the App is started with; read only during its construction.
struct AppOptions {
  std::filesystem::path project;
  std::vector<std::string> configs;
  std::filesystem::path recording;
  std::filesystem::path settingsFile;
  std::filesystem::path importZip;
  // The initialisers matter: without them a plain AppOptions variable would hold indeterminate
  // switches.
  bool connect = false;
  bool measure = false;
  std::string search;
  std::filesystem::path thenOpen;
  std::string dialog;
  std::string removeEcu;
  bool testExit = false;
  bool testDisplayMenu = false;
  bool testUndock = false;
  bool testRowMenu = false;
  bool testMove = false;
  bool testAxesDialog = false;
  bool testDragLimit = false;
  bool testPages = false;
  bool testTabMenu = false;
  bool testPageMenu = false;
  bool testPageScope = false;
  // Text, not a switch: the page scenario uses it as the file it saves to and opens again.
  std::string testPageOps;
  bool testSyncCursor = false;
  std::int32_t stopAfter = 0;
  // Makes the recent projects menu note where its entries lie.
  bool testRecentMenu = false;
  std::string testConsoleInput;
  bool testClosePage = false;
  std::vector<std::string> demoWrites;
  std::string testKeys;
};

} // namespace q7::gui
