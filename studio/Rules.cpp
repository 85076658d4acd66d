#include "studio/Rules.h"

namespace q7::studio {

namespace {

bool patternsMatch(const std::string& variablePattern, const std::string& typedefPattern, const std::string& name,
                   const std::vector<std::string>& typedefs) {
  if (typedefPattern.empty()) return !variablePattern.empty() && globMatch(variablePattern, name);
  bool inChain = false;
  for (const std::string& typedefName : typedefs)
    if (globMatch(typedefPattern, typedefName)) {
      inChain = true;
      break;
    }
  return inChain && (variablePattern.empty() || globMatch(variablePattern, name));
}

} // namespace

const char* objectKindText(ObjectKind kind) { return kind == ObjectKind::Parameter ? "parameter" : "measurement"; }

bool globMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      t = ++mark;
      p = star + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ConversionRule::matches(const std::string& variable, const std::vector<std::string>& typedefs) const {
  return patternsMatch(variablePattern, typedefPattern, variable, typedefs);
}

bool KindRule::matches(const std::string& variable, const std::vector<std::string>& typedefs) const {
  return patternsMatch(variablePattern, typedefPattern, variable, typedefs);
}

int RuleSet::findConversionRule(const std::string& name, const std::vector<std::string>& typedefs) const {
  for (std::size_t i = 0; i < conversions.size(); ++i)
    if (conversions[i].enabled && conversions[i].matches(name, typedefs)) return static_cast<int>(i);
  return -1;
}

ObjectKind RuleSet::findKindRule(const std::string& name, const std::vector<std::string>& typedefs) const {
  for (const KindRule& rule : kinds)
    if (rule.enabled && rule.matches(name, typedefs)) return rule.kind;
  return ObjectKind::Measurement;
}

} // namespace q7::studio
