// The Rules tab: conversion and kind rules edited in place, and the two text
// fields it shares with the table.
#include "studio/RulesEditor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <imgui.h>

#include "studio/StudioApp.h"
#include "studio/StudioColours.h"

namespace q7::studio {

// ImGui takes the id from the part after ###, so a header stays open while its name or count
// changes, as from "speed  (1 match)" to "speed  (2 matches)". The id is the same for all rules,
// so the caller must push the index first.
std::string conversionRuleLabel(const ConversionRule& rule, std::size_t index, std::size_t matches) {
  std::string label = rule.name.empty() ? "rule " + std::to_string(index + 1) : rule.name;
  label += "  (" + std::to_string(matches) + " match";
  if (matches != 1) label += "es";
  return label + ")###rule";
}

// Empty text and text that does not start with a number leave the value unset, which clears the
// limit. "12abc" gives 12, as strtod stops at the first character it cannot use, and "1e999"
// overflows to infinity and is refused.
OptionalNumberEdit parseOptionalNumber(const std::string& text) {
  OptionalNumberEdit edit;
  if (text.empty()) return edit;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return edit;
  if (!std::isfinite(number)) {
    edit.accepted = false;
    return edit;
  }
  edit.value = number;
  return edit;
}

ConversionRule newConversionRule(const StudioApp& app) {
  ConversionRule rule;
  // With two rules in the list the new one is called "rule3", unless the selected variable has a
  // typedef: then the first typedef of its chain becomes both name and pattern. Without one both
  // patterns stay empty, and the rule matches nothing until it is edited.
  rule.name = "rule" + std::to_string(app.rules.conversions.size() + 1);
  for (const VariableRow& row : app.rows) {
    if (row.name != app.selectedName) continue;
    if (row.variableIndex >= 0) {
      const ElfVariable& variable = app.variables[static_cast<std::size_t>(row.variableIndex)];
      if (!variable.typedefs().empty()) rule.name = rule.typedefPattern = variable.typedefs().front();
    }
    break;
  }
  return rule;
}

bool inputText(const char* label, std::string& text, const char* hint) {
  char buffer[512];
  // The field holds at most 511 bytes and the terminator. Because `text` is assigned only after an
  // edit, a longer string stays whole while it is merely shown.
  const std::size_t length = std::min(text.size(), sizeof buffer - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  const bool edited = hint != nullptr ? ImGui::InputTextWithHint(label, hint, buffer, sizeof buffer)
                                      : ImGui::InputText(label, buffer, sizeof buffer);
  if (!edited) return false;
  text = buffer;
  return true;
}

bool inputOptionalNumber(const char* label, std::optional<double>& value) {
  std::string text;
  if (value) {
    char shown[64];
    // Six significant digits are shown, 1234.5678 as 1234.57, but the stored value keeps its
    // precision until the field is edited.
    std::snprintf(shown, sizeof shown, "%g", *value);
    text = shown;
  }
  if (!inputText(label, text, nullptr)) return false;
  const OptionalNumberEdit edit = parseOptionalNumber(text);
  // "inf" or "nan" would write a limit the rules file cannot hold.
  if (!edit.accepted) return false;
  value = edit.value;
  return true;
}

namespace {

// A double field that refuses infinite and not-a-number input.
bool inputFinite(const char* label, double& value) {
  // ImGui edits a copy, so refused input leaves the rule's number as it was. The two zero steps
  // hide the plus and minus buttons.
  double edited = value;
  if (!ImGui::InputDouble(label, &edited, 0.0, 0.0, "%.10g") || !std::isfinite(edited)) return false;
  value = edited;
  return true;
}

bool drawConversionFields(ConversionRule& rule) {
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x - 110);
  bool changed = inputText("Name", rule.name, "COMPU_METHOD Q7R_<name>");
  // The |= always calls the function on its right; a || would stop drawing the fields after the
  // first one that changed.
  changed |= inputText("Typedef", rule.typedefPattern, "e.g. T_*_mV");
  changed |= inputText("Variable", rule.variablePattern, "optional, e.g. Air_*");
  changed |= inputText("Unit", rule.unit, nullptr);
  changed |= inputFinite("Factor", rule.factor);
  // This only warns: the zero stays in the rule.
  if (rule.factor == 0.0)
    ImGui::TextColored(statusColour(RowStatus::Check),
                       "Factor 0: every raw value would show as the offset - refused when written");
  changed |= inputFinite("Offset", rule.offset);
  changed |= inputText("Format", rule.format, "e.g. %8.3 (empty: from the factor)");
  changed |= inputOptionalNumber("Min", rule.min);
  changed |= inputOptionalNumber("Max", rule.max);
  changed |= inputText("Description", rule.description, "long identifier of new objects");
  ImGui::PopItemWidth();
  return changed;
}

} // namespace

void StudioApp::drawRules() {
  // Counts the rows by the rule each was assigned, so a variable that fits several rules counts
  // for one. The range test skips an index that lies past the current list.
  std::vector<std::size_t> matches(rules.conversions.size(), 0);
  for (const VariableRow& row : rows)
    if (row.ruleIndex >= 0 && static_cast<std::size_t>(row.ruleIndex) < matches.size())
      ++matches[static_cast<std::size_t>(row.ruleIndex)];

  ImGui::Separator();
  ImGui::TextUnformatted("Conversions (by typedef)");
  ImGui::TextDisabled("Patterns with * and ?; the first matching rule wins.");

  // One structural change per frame, after the list, so no index of the loop
  // goes stale while it is drawn.
  int removeAt = -1;
  int moveUp = -1;
  for (std::size_t i = 0; i < rules.conversions.size(); ++i) {
    ConversionRule& rule = rules.conversions[i];
    ImGui::PushID(static_cast<int>(i));
    // The header spans the full width, so without the overlap flag it would take the clicks meant
    // for the checkbox and buttons drawn on top of it.
    const bool open = ImGui::CollapsingHeader(conversionRuleLabel(rule, i, matches[i]).c_str(),
                                              ImGuiTreeNodeFlags_AllowItemOverlap);
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 60);
    bool changed = ImGui::Checkbox("##on", &rule.enabled);
    ImGui::SameLine();
    // The first rule has nothing above it to swap with.
    if (ImGui::SmallButton("^") && i > 0) moveUp = static_cast<int>(i);
    ImGui::SameLine();
    if (ImGui::SmallButton("x")) removeAt = static_cast<int>(i);
    if (open) changed |= drawConversionFields(rule);
    // `matches` was sized before the loop, so rulesChanged must not add conversion rules here, or
    // matches[i] would run past its end.
    if (changed) rulesChanged();
    ImGui::PopID();
  }
  // A removal goes before a move, so moveUp is never used on a list that has just shifted.
  if (removeAt >= 0) {
    rules.conversions.erase(rules.conversions.begin() + removeAt);
    rulesChanged();
  } else if (moveUp > 0) {
    // Since the first match wins, this swap can change which rule applies to a variable, hence the
    // call after it.
    std::swap(rules.conversions[static_cast<std::size_t>(moveUp)], rules.conversions[static_cast<std::size_t>(moveUp) - 1]);
    rulesChanged();
  }

  if (ImGui::Button("New conversion rule")) {
    // Added after the loop, as the new rule has no entry in `matches` yet; it is drawn from the
    // next frame on.
    rules.conversions.push_back(newConversionRule(*this));
    rulesChanged();
  }

  ImGui::Separator();
  ImGui::TextUnformatted("Measurement or parameter (new variables)");
  // Kind rules live in their own id range, apart from the conversion rules'.
  int removeKind = -1;
  for (std::size_t i = 0; i < rules.kinds.size(); ++i) {
    KindRule& rule = rules.kinds[i];
    ImGui::PushID("kind");
    ImGui::PushID(static_cast<int>(i));
    bool changed = ImGui::Checkbox("##on", &rule.enabled);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140);
    changed |= inputText("##name", rule.variablePattern, "variable pattern");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    changed |= inputText("##typedef", rule.typedefPattern, "typedef pattern");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    constexpr const char* kKinds[] = {"measurement", "parameter"};
    // The combo works with positions in kKinds, so the order of those texts must agree with the 0
    // and 1 used here and below.
    int kind = rule.kind == ObjectKind::Parameter ? 1 : 0;
    if (ImGui::Combo("##kind", &kind, kKinds, IM_ARRAYSIZE(kKinds))) {
      rule.kind = kind == 1 ? ObjectKind::Parameter : ObjectKind::Measurement;
      changed = true;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("x")) removeKind = static_cast<int>(i);
    if (changed) rulesChanged();
    // Two ids were pushed for this row, the word and the index, so two must be popped.
    ImGui::PopID();
    ImGui::PopID();
  }
  if (removeKind >= 0) {
    rules.kinds.erase(rules.kinds.begin() + removeKind);
    rulesChanged();
  }
  if (ImGui::Button("New kind rule")) {
    KindRule rule;
    // The new rule takes effect at once, being enabled by default: a new variable cal_gain becomes
    // a parameter unless an earlier rule matches it.
    rule.variablePattern = "cal_*";
    rule.kind = ObjectKind::Parameter;
    rules.kinds.push_back(std::move(rule));
    rulesChanged();
  }
  ImGui::TextDisabled("Without a matching rule a new variable is a measurement.");
}

} // namespace q7::studio
