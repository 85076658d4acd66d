#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbc/Database.h"
#include "dbc/SignalNameIndex.h"
#include "dbc/Tokenizer.h"
#include "platform/Result.h"

namespace q7::dbc {

// The state of one reading of a DBC text: a cursor over its tokens, the
// database being built and the statement handlers. Reading is tolerant:
// what leaves the model usable becomes a warning; only a statement that
// cannot be made sense of ends reading with a "DBC line N: " error.
//
// Tokens are cut one at a time as the cursor moves, never all at once: a
// token list would take several times the memory of the text.
class Parser {
public:
  explicit Parser(std::string_view text);

  std::size_t position = 0; // tokens passed so far
  Database database;
  std::int32_t currentMessage = -1; // where following SG_ lines go; -1: none
  bool multiplexWarned = false;     // the one warning about extended multiplexing was given

  // Valid until the next advance.
  const Token& current() const { return current_; }
  // The token after the current one.
  Token peek() const;
  void advance(); // never past the End token
  bool accept(std::string_view punct);
  Result<void> expectPunct(std::string_view punct);
  Result<std::string> expectName();
  Result<std::uint64_t> expectInteger(); // decimal digits only, 64 bits
  Result<double> expectNumber();         // strtod notation, "C" locale, whole word
  // invalidArgument with "DBC line " + the current token's line + ": " + message.
  Error error(std::string_view message) const;
  // Up to and past the next ";", or up to a statement keyword that begins a line.
  void skipStatement();
  void skipToNextStatement();

  // The statement loop, then the finishing steps.
  Result<Database> parseStatements();

  // Statement handlers; each starts on its keyword.
  Result<void> parseVersion();
  Result<void> parseNewSymbols();
  Result<void> parseNodes();
  Result<void> parseMessage();
  Result<void> parseSignal();
  Result<void> parseComment();
  Result<void> parseAttribute();
  Result<void> parseValueDescriptions();
  Result<void> parseSignalValueType();
  Result<void> parseMultiplexValues();

private:
  std::string_view text_;
  Tokenizer tokenizer_; // just past current_
  Token current_;

  // SG_ lines under the placeholder message are read and dropped silently.
  static constexpr std::int32_t kPlaceholderMessage = -2;

  // The message a statement names by its identifier as written, or null.
  Message* messageFor(std::uint64_t rawId);
  // The message's signal of that name, or null: found in as many steps for a
  // message of 200,000 signals as for one of eight.
  Signal* findSignal(Message& message, std::string_view name);
  void checkOverlaps(const Message& message);
  void warnCutMessage();

  std::unordered_map<std::uint64_t, std::size_t> positionByKey_;
  // By message position, for the messages of many signals that names were looked up in.
  std::unordered_map<std::size_t, SignalNameIndex> signalIndexes_;
  // Identifiers, as written, of "VECTOR__INDEPENDENT_SIG_MSG" messages. The
  // placeholder never enters the message list, so a real message with the
  // same key (typically extended 0) is neither dropped nor shadowed by it.
  std::vector<std::uint64_t> placeholderIds_;
};

// The message name DBC editors use for signals that belong to no message.
inline constexpr std::string_view kPlaceholderMessageName = "VECTOR__INDEPENDENT_SIG_MSG";

} // namespace q7::dbc
