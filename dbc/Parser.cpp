#include "dbc/Parser.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace q7::dbc {

namespace {

// Numbers in DBC files always use a decimal point, whatever the process
// locale says.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return locale;
}

bool isDecimalDigits(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}

} // namespace

Parser::Parser(std::string_view text) : text_(text), tokenizer_(text) { tokenizer_.next(current_); }

Token Parser::peek() const {
  Tokenizer ahead = tokenizer_;
  Token token;
  if (current_.kind != TokenKind::End) ahead.next(token);
  return token;
}

void Parser::advance() {
  if (current_.kind == TokenKind::End) return;
  tokenizer_.next(current_);
  ++position;
}

bool Parser::accept(std::string_view punct) {
  const Token& token = current();
  if (token.kind != TokenKind::Punct || token.text != punct) return false;
  advance();
  return true;
}

Result<void> Parser::expectPunct(std::string_view punct) {
  if (accept(punct)) return {};
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "'" + std::string.
  std::string message(1, '\'');
  message.append(punct).append("' expected, found '").append(current().text).append("'");
  return error(message);
}

Result<std::string> Parser::expectName() {
  const Token& token = current();
  if (token.kind != TokenKind::Word) return error("name or number expected, found '" + token.text + "'");
  std::string text = token.text;
  advance();
  return text;
}

Result<std::uint64_t> Parser::expectInteger() {
  const std::uint64_t line = current().line;
  auto word = expectName();
  if (!word) return word.error();
  const std::string& text = word.value();
  std::uint64_t value = 0;
  bool fits = isDecimalDigits(text);
  for (std::size_t i = 0; fits && i < text.size(); ++i) {
    const auto digit = std::uint64_t(text[i] - '0');
    if (value > (~std::uint64_t{0} - digit) / 10)
      fits = false;
    else
      value = value * 10 + digit;
  }
  if (!fits)
    return Error{ErrorCode::invalidArgument,
                 "DBC line " + std::to_string(line) + ": integer expected: '" + text + "'"};
  return value;
}

Result<double> Parser::expectNumber() {
  const std::uint64_t line = current().line;
  auto word = expectName();
  if (!word) return word.error();
  const std::string& text = word.value();
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale());
  if (end != text.c_str() + text.size() || text.empty())
    return Error{ErrorCode::invalidArgument,
                 "DBC line " + std::to_string(line) + ": number expected: '" + text + "'"};
  return value;
}

Error Parser::error(std::string_view message) const {
  return Error{ErrorCode::invalidArgument,
               "DBC line " + std::to_string(current().line) + ": " + std::string(message)};
}

void Parser::skipStatement() {
  for (;;) {
    const Token& token = current();
    if (token.kind == TokenKind::End) return;
    if (token.kind == TokenKind::Punct && token.text == ";") {
      advance();
      return;
    }
    if (token.lineStart && token.isStatementKeyword()) return;
    advance();
  }
}

void Parser::skipToNextStatement() {
  advance();
  skipStatement();
}

Message* Parser::messageFor(std::uint64_t rawId) {
  for (std::uint64_t placeholder : placeholderIds_)
    if (placeholder == rawId) return nullptr;
  const auto id = static_cast<std::uint32_t>(rawId & 0x1FFFFFFFu);
  const bool extended = (rawId & 0x80000000u) != 0 || rawId > 0x7FFu;
  const auto found = positionByKey_.find(messageKey(id, extended));
  return found == positionByKey_.end() ? nullptr : &database.messages[found->second];
}

Result<Database> Parser::parseStatements() {
  // VERSION alone does not tell a DBC file: A2L files have such lines too.
  bool statementSeen = false;
  bool inMessage = false; // the last statement read was a BO_ or SG_ line
  while (current().kind != TokenKind::End) {
    const Token& token = current();
    if (token.kind != TokenKind::Word) {
      advance();
      continue;
    }
    const std::string_view word = token.text;
    if (!statementSeen && word != "VERSION" && token.isStatementKeyword()) statementSeen = true;
    const bool messageLine = word == "BO_" || word == "SG_";
    Result<void> handled;
    if (word == "VERSION")
      handled = parseVersion();
    else if (word == "NS_")
      handled = parseNewSymbols();
    else if (word == "BU_")
      handled = parseNodes();
    else if (word == "BO_")
      handled = parseMessage();
    else if (word == "SG_")
      handled = parseSignal();
    else if (word == "CM_")
      handled = parseComment();
    else if (word == "BA_")
      handled = parseAttribute();
    else if (word == "VAL_")
      handled = parseValueDescriptions();
    else if (word == "SIG_VALTYPE_")
      handled = parseSignalValueType();
    else if (word == "SG_MUL_VAL_")
      handled = parseMultiplexValues();
    else
      skipToNextStatement();
    if (!handled) return handled.error();
    inMessage = messageLine;
  }
  if (!statementSeen) return Error{ErrorCode::invalidArgument, "not a DBC file"};
  if (inMessage) warnCutMessage();

  std::erase_if(database.messages, [](const Message& message) { return message.name == kPlaceholderMessageName; });
  for (const auto& message : database.messages) checkOverlaps(message);
  database.rebuildIndex();
  return std::move(database);
}

// A text file ends with a line feed; one that stops within a message's
// line was most likely cut short (a copy or download that did not finish),
// and the message's last signals are missing without any syntax error.
void Parser::warnCutMessage() {
  if (text_.empty() || text_.back() == '\n') return;
  const std::string where = "the file ends in the middle of line " + std::to_string(current().line - 1);
  if (currentMessage >= 0)
    database.warnings.push_back("message " + database.messages[static_cast<std::size_t>(currentMessage)].name +
                                ": " + where + ", within the message: the file may be cut short");
  else
    database.warnings.push_back(where + ", within a message: the file may be cut short");
}

void Parser::checkOverlaps(const Message& message) {
  const std::size_t count = message.signals.size();
  if (count < 2) return;
  std::vector<SignalBitMask> masks;
  masks.reserve(count);
  for (const auto& signal : message.signals) masks.push_back(signalBitMask(signal));
  std::vector<bool> conflicting(count, false);
  for (std::size_t a = 0; a < count; ++a) {
    for (std::size_t b = a + 1; b < count; ++b) {
      const Signal& first = message.signals[a];
      const Signal& second = message.signals[b];
      if (first.muxKind == MuxKind::Multiplexed && second.muxKind == MuxKind::Multiplexed &&
          first.muxValue != second.muxValue)
        continue;
      bool shared = false;
      for (std::size_t w = 0; w < masks[a].size() && !shared; ++w) shared = (masks[a][w] & masks[b][w]) != 0;
      if (shared) conflicting[a] = conflicting[b] = true;
    }
  }
  std::string names;
  for (std::size_t i = 0; i < count; ++i) {
    if (!conflicting[i]) continue;
    if (!names.empty()) names += ", ";
    names += message.signals[i].name;
  }
  if (!names.empty())
    database.warnings.push_back("message " + message.name + ": signals overlap without multiplexing (" + names + ")");
}

} // namespace q7::dbc
