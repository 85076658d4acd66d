#include "dbc/Parser.h"

#include <algorithm>
#include <bit>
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

namespace {

constexpr std::size_t kPayloadBits = 512;
constexpr std::int32_t kNoSignal = -1;
constexpr std::size_t kOverlapsNamed = 10;

// Each bit of the mask, lowest first.
template <class Visit> void forEachBit(const SignalBitMask& mask, Visit visit) {
  for (std::size_t word = 0; word < mask.size(); ++word)
    for (std::uint32_t bits = mask[word]; bits != 0; bits &= bits - 1)
      visit(word * 32 + static_cast<std::size_t>(std::countr_zero(bits)));
}

// The earlier signal a signal overlaps, found at the lowest bit they share.
struct EarlierOverlap {
  std::size_t bit = kPayloadBits;
  std::int32_t signal = kNoSignal;
  void offer(std::size_t at, std::int32_t earlier) {
    if (earlier != kNoSignal && at < bit) *this = {at, earlier};
  }
};

// For each signal of the message, the first one before it that it shares a
// bit with, where both are not multiplexed by different values. One walk of
// every signal's bits: per bit, the first signal seen that covers it, of any
// kind and of the plain ones (not multiplexed); then, multiplexed signals
// grouped by value, the first of the group.
std::vector<EarlierOverlap> earlierOverlaps(const Message& message) {
  const std::size_t count = message.signals.size();
  std::vector<EarlierOverlap> found(count);
  std::vector<std::int32_t> firstAny(kPayloadBits, kNoSignal);
  std::vector<std::int32_t> firstPlain(kPayloadBits, kNoSignal);
  std::vector<std::int32_t> multiplexed;
  for (std::size_t i = 0; i < count; ++i) {
    const Signal& signal = message.signals[i];
    const auto self = static_cast<std::int32_t>(i);
    const bool paged = signal.muxKind == MuxKind::Multiplexed;
    if (paged) multiplexed.push_back(self);
    forEachBit(signalBitMask(signal), [&](std::size_t bit) {
      // A plain signal overlaps whatever came before on the bit, a
      // multiplexed one only plain ones here, and its own page's below.
      found[i].offer(bit, paged ? firstPlain[bit] : firstAny[bit]);
      if (firstAny[bit] == kNoSignal) firstAny[bit] = self;
      if (!paged && firstPlain[bit] == kNoSignal) firstPlain[bit] = self;
    });
  }
  std::stable_sort(multiplexed.begin(), multiplexed.end(), [&](std::int32_t a, std::int32_t b) {
    return message.signals[static_cast<std::size_t>(a)].muxValue < message.signals[static_cast<std::size_t>(b)].muxValue;
  });
  std::vector<std::int32_t> firstOfPage(kPayloadBits, kNoSignal);
  std::vector<std::size_t> taken;
  for (std::size_t at = 0; at < multiplexed.size(); ++at) {
    const auto i = static_cast<std::size_t>(multiplexed[at]);
    const Signal& signal = message.signals[i];
    if (at > 0 && message.signals[static_cast<std::size_t>(multiplexed[at - 1])].muxValue != signal.muxValue) {
      for (std::size_t bit : taken) firstOfPage[bit] = kNoSignal;
      taken.clear();
    }
    forEachBit(signalBitMask(signal), [&](std::size_t bit) {
      found[i].offer(bit, firstOfPage[bit]);
      if (firstOfPage[bit] == kNoSignal) {
        firstOfPage[bit] = multiplexed[at];
        taken.push_back(bit);
      }
    });
  }
  return found;
}

} // namespace

// Linear in the signals, so that a message of 200,000 signals is checked as
// quickly as it is read; the warning names the first overlaps and counts the
// others, so it stays one readable line.
void Parser::checkOverlaps(const Message& message) {
  if (message.signals.size() < 2) return;
  const std::vector<EarlierOverlap> overlaps = earlierOverlaps(message);
  std::string named;
  std::size_t namedCount = 0;
  std::size_t more = 0;
  for (std::size_t i = 0; i < overlaps.size(); ++i) {
    if (overlaps[i].signal == kNoSignal) continue;
    if (namedCount == kOverlapsNamed) {
      ++more;
      continue;
    }
    if (namedCount++ != 0) named += ", ";
    named += message.signals[i].name + " overlaps " + message.signals[static_cast<std::size_t>(overlaps[i].signal)].name;
  }
  if (namedCount == 0) return;
  if (more != 0) named += "; " + std::to_string(more) + " more signal(s) overlap one before them";
  database.warnings.push_back("message " + message.name + ": signals overlap without multiplexing (" + named + ")");
}

Signal* Parser::findSignal(Message& message, std::string_view name) {
  // A few signals are walked faster than they are indexed.
  constexpr std::size_t kIndexedFrom = 64;
  if (message.signals.size() < kIndexedFrom) return message.findSignal(name);
  return signalIndexes_[static_cast<std::size_t>(&message - database.messages.data())].find(message, name);
}

} // namespace q7::dbc
