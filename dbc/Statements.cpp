// The statements of a DBC file that the reader takes in; every other
// statement is skipped by the loop in Parser.cpp.
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/Strtoul32.h"
#include "dbc/Parser.h"

namespace q7::dbc {

namespace {

// The identifier as written: bit 31, or any value above 0x7FF, marks an
// extended identifier; the model keeps the low 29 bits.
void splitIdentifier(std::uint64_t raw, std::uint32_t& id, bool& extended) {
  // 0x98FEF100 becomes extended 0x18FEF100, 0x123 stays a standard identifier, and 0x800 counts as
  // extended without bit 31.
  id = static_cast<std::uint32_t>(raw & 0x1FFFFFFFu);
  extended = (raw & 0x80000000u) != 0 || raw > 0x7FFu;
}

std::string formatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A value description's raw value: plain integers exactly, anything else
// truncated toward zero and clamped to the 64-bit range (NaN gives 0).
std::int64_t descriptionValue(const std::string& word, double number) {
  // The sign is stepped over only when something follows it, so a lone "-" fails the digit test
  // below and takes the floating-point path.
  std::size_t i = word.size() > 1 && word[0] == '-' ? 1 : 0;
  bool integral = i < word.size();
  for (std::size_t j = i; j < word.size() && integral; ++j) integral = word[j] >= '0' && word[j] <= '9';
  // Up to 18 digits fit 64 bits, so stoll cannot overflow. This path keeps 9007199254740993 exact,
  // where a double would give ...992. Longer integers and forms such as "1e3" use the number.
  if (integral && word.size() - i <= 18) return std::stoll(word);
  if (std::isnan(number)) return 0;
  // The literal rounds to 2^63 as a double, so every value that passes both limits can be cast
  // without overflow.
  if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

} // namespace

Result<void> Parser::parseVersion() {
  advance();
  // A missing string is no error: the version stays as it was and the current token is left for
  // the statement loop.
  if (current().kind == TokenKind::String) {
    database.version = current().text;
    advance();
  }
  return {};
}

Result<void> Parser::parseNewSymbols() {
  const std::uint64_t keywordLine = current().line;
  advance();
  // Look ahead with a copy of the parser's cursor; on a BS_ the parser jumps there.
  {
    // The tokenizer stands just past the current token, so the two are copied as a pair. If the
    // scan reaches the end of the text without BS_, the parser's own cursor has not moved and the
    // fallback starts from the same place.
    Tokenizer ahead = tokenizer_;
    Token token = current();
    std::size_t passed = 0;
    while (token.kind != TokenKind::End) {
      if (token.kind == TokenKind::Word && token.text == "BS_") {
        // Tokenizer, current token and position move together; changing one alone would break the
        // rule that the tokenizer is just past the current token.
        tokenizer_ = ahead;
        current_ = std::move(token);
        position += passed;
        return {};
      }
      ahead.next(token);
      ++passed;
    }
  }
  // Without BS_ the list is taken to end at the first line that holds more
  // than one token (a real statement); its entries stand alone on their lines.
  while (current().kind != TokenKind::End && current().line == keywordLine) advance();
  while (current().kind == TokenKind::Word && current().lineStart && peek().lineStart) advance();
  database.warnings.push_back("NS_ (line " + std::to_string(keywordLine) +
                              ") without BS_: the new symbols are taken to end before line " +
                              std::to_string(current().line));
  return {};
}

Result<void> Parser::parseNodes() {
  advance();
  accept(":");
  // The list ends with its line. Without the lineStart test, the keyword of the next statement,
  // which is a word as well, would be taken as a node.
  while (current().kind == TokenKind::Word && !current().lineStart) {
    database.nodes.push_back(current().text);
    advance();
  }
  return {};
}

// Reads the identifier, name, size and optional transmitter, then chooses where the following SG_
// lines go: to the new message, to the placeholder, or nowhere after a repeated identifier. The
// fields are read before the message list is touched, so a malformed line adds no partial message.
Result<void> Parser::parseMessage() {
  advance();
  auto raw = expectInteger();
  if (!raw) return raw.error();
  auto name = expectName();
  if (!name) return name.error();
  if (auto colon = expectPunct(":"); !colon) return colon;
  auto size = expectInteger();
  if (!size) return size.error();
  // The limit is checked on the 64-bit value, before the cast to 8 bits could wrap it: 256 would
  // turn into 0.
  if (size.value() > 64)
    return error("message " + name.value() + ": size " + std::to_string(size.value()) + " > 64");

  Message message;
  message.name = std::move(name).value();
  message.size = static_cast<std::uint8_t>(size.value());
  // The transmitter must stand on the same line; otherwise the SG_ that begins the next line would
  // be taken for it.
  if (current().kind == TokenKind::Word && !current().lineStart) {
    message.transmitter = current().text;
    advance();
  }
  splitIdentifier(raw.value(), message.id, message.extended);
  if (message.extended && (raw.value() & 0x80000000u) == 0 && message.name != kPlaceholderMessageName) {
    // Read as extended as ever, but other readers refuse such a message.
    char text[128];
    // The longest 64-bit identifier gives 103 characters, so the buffer holds the whole text.
    std::snprintf(text, sizeof text, "identifier %llu (0x%llX) is above 0x7FF without the extended bit 0x80000000",
                  static_cast<unsigned long long>(raw.value()), static_cast<unsigned long long>(raw.value()));
    database.warnings.push_back("message " + message.name + ": " + text + ": read as extended");
  }
  // No SG_ line reaches the message before this one any more: its spare
  // capacity would stay for the life of the database.
  if (currentMessage >= 0) database.messages[static_cast<std::size_t>(currentMessage)].signals.shrink_to_fit();

  if (message.name == kPlaceholderMessageName) {
    // The identifier is kept as written, not as a key, because a real message may have the same
    // key.
    placeholderIds_.push_back(raw.value());
    currentMessage = kPlaceholderMessage;
    return {};
  }
  const std::uint64_t key = messageKey(message.id, message.extended);
  if (positionByKey_.count(key) != 0) {
    // The first message of an identifier wins. With no current message, the SG_ lines below the
    // repeated one are not added to the first; they are reported as outside of a message.
    database.warnings.push_back("message " + message.name + ": identifier used twice, ignored");
    currentMessage = -1;
    return {};
  }
  // Before the push_back the list's size is the position the new message will get. Positions are
  // stored rather than pointers, which would dangle when the vector grows.
  positionByKey_.emplace(key, database.messages.size());
  currentMessage = static_cast<std::int32_t>(database.messages.size());
  database.messages.push_back(std::move(message));
  return {};
}

// Reads a line such as: SG_ Speed m3 : 8|16@1+ (0.1,0) [0|0] "km/h" ECU. The whole line is read
// before the current message is looked at, so a syntax error ends reading even where the signal
// would have been dropped.
Result<void> Parser::parseSignal() {
  const std::uint64_t keywordLine = current().line;
  advance();
  auto name = expectName();
  if (!name) return name.error();

  Signal signal;
  signal.name = std::move(name).value();
  if (current().kind == TokenKind::Word) {
    // Copied, since the advance below replaces the token.
    const std::string indicator = current().text;
    advance();
    if (indicator == "M") {
      signal.muxKind = MuxKind::Multiplexor;
    } else if (indicator == "m") {
      // Published files have it; other readers take or drop the line, so the
      // signal is kept, always present.
      database.warnings.push_back("signal " + signal.name + " (line " + std::to_string(keywordLine) +
                                  "): multiplexer indicator 'm' without a value, read as a plain signal");
    } else if (indicator.size() < 2 || indicator[0] != 'm') {
      return error("signal " + signal.name + ": unknown multiplexer indicator '" + indicator + "'");
    } else {
      // "m5M" leaves "5M", then "5", and the signal becomes Multiplexed with value 5; its second
      // role as a multiplexor is not kept. The branch above refused indicators shorter than two
      // characters, so rest is not empty when back() is called.
      std::string_view rest = std::string_view(indicator).substr(1);
      if (rest.back() == 'M') {
        rest.remove_suffix(1);
        // parseMultiplexValues shares this flag, so a file that uses both forms gets one warning,
        // from whichever comes first.
        if (!multiplexWarned) {
          database.warnings.push_back("extended multiplexing (" + signal.name + " " + indicator +
                                      ") is read as simple multiplexing");
          multiplexWarned = true;
        }
      }
      signal.muxKind = MuxKind::Multiplexed;
      signal.muxValue = platform::strtoul32(rest, 10).value;
    }
  }

  if (auto r = expectPunct(":"); !r) return r;
  auto start = expectInteger();
  if (!start) return start.error();
  if (auto r = expectPunct("|"); !r) return r;
  auto length = expectInteger();
  if (!length) return length.error();
  if (auto r = expectPunct("@"); !r) return r;
  // Byte order and sign arrive as one word: "1+" is Intel unsigned, "0-" is Motorola signed.
  auto order = expectName();
  if (!order) return order.error();
  const std::string& bo = order.value();
  if (bo.size() != 2 || (bo[0] != '0' && bo[0] != '1') || (bo[1] != '+' && bo[1] != '-'))
    return error("signal " + signal.name + ": byte order and sign expected, found '" + bo + "'");
  // These bounds make the casts to 16 bits lossless and give the codec the length of 1 to 64 that
  // its shifts need. They limit the start bit alone; a signal that runs past the end of its
  // message is met further down with a warning.
  if (length.value() == 0 || length.value() > 64 || start.value() > 511)
    return error("signal " + signal.name + ": start bit " + std::to_string(start.value()) + " / length " +
                 std::to_string(length.value()) + " not supported");
  signal.startBit = static_cast<std::uint16_t>(start.value());
  signal.length = static_cast<std::uint16_t>(length.value());
  signal.motorola = bo[0] == '0';
  // Float and Double cannot be told from this line; parseSignalValueType sets them later, once the
  // signal is in its message.
  signal.valueType = bo[1] == '-' ? ValueType::Signed : ValueType::Unsigned;

  if (auto r = expectPunct("("); !r) return r;
  auto factor = expectNumber();
  if (!factor) return factor.error();
  if (auto r = expectPunct(","); !r) return r;
  auto offset = expectNumber();
  if (!offset) return offset.error();
  if (auto r = expectPunct(")"); !r) return r;
  if (auto r = expectPunct("["); !r) return r;
  auto minimum = expectNumber();
  if (!minimum) return minimum.error();
  if (auto r = expectPunct("|"); !r) return r;
  auto maximum = expectNumber();
  if (!maximum) return maximum.error();
  if (auto r = expectPunct("]"); !r) return r;
  signal.factor = factor.value();
  signal.offset = offset.value();
  signal.minimum = minimum.value();
  signal.maximum = maximum.value();

  if (current().kind == TokenKind::String) {
    signal.unit = current().text;
    while (!signal.unit.empty() && signal.unit.back() == ' ') signal.unit.pop_back();
    advance();
  }
  // Receivers, with or without commas between them, up to the end of the line.
  while (current().kind != TokenKind::End && !current().lineStart) {
    // Tokens other than words, such as the commas, are passed over.
    if (current().kind == TokenKind::Word) signal.receivers.push_back(current().text);
    advance();
  }

  // This test must come before the next one: the placeholder's value is negative too, and its
  // signals would be reported as outside of a message.
  if (currentMessage == kPlaceholderMessage) return {};
  if (currentMessage < 0) {
    database.warnings.push_back("signal " + signal.name + " (line " + std::to_string(keywordLine) +
                                ") outside of a message, ignored");
    return {};
  }
  Message& message = database.messages[static_cast<std::size_t>(currentMessage)];
  // Looked up before the signal is appended, or it would find itself. The first definition stays;
  // the later one is dropped with its scaling and unit.
  if (findSignal(message, signal.name) != nullptr) {
    database.warnings.push_back("message " + message.name + ": signal " + signal.name + " defined twice, ignored");
    return {};
  }
  // Only a warning, as the codec copes with short frames: bits beyond the end read as 0 and are
  // skipped on writing.
  if (signal.bytesNeeded() > message.size)
    database.warnings.push_back("message " + message.name + ": signal " + signal.name + " exceeds the message size");
  // The move empties signal, so the messages that use its name come first. Growth of the vector
  // can also move the signals already there, so a pointer from findSignal must not be held across
  // this line.
  message.signals.push_back(std::move(signal));
  return {};
}

Result<void> Parser::parseComment() {
  advance();
  if (current().kind == TokenKind::String) { // a comment on the whole file
    // The text of a file comment is not kept.
    advance();
    skipStatement();
    return {};
  }
  auto kind = expectName();
  if (!kind) return kind.error();
  // Comments on other kinds of object fall through to skipStatement, which also takes the closing
  // ";" of the kinds handled here.
  if (kind.value() == "BO_" || kind.value() == "SG_") {
    auto raw = expectInteger();
    if (!raw) return raw.error();
    std::string signalName;
    if (kind.value() == "SG_") {
      auto sig = expectName();
      if (!sig) return sig.error();
      signalName = std::move(sig).value();
    }
    if (current().kind == TokenKind::String) {
      // The text is copied before the advance that would replace it. A comment for an unknown
      // message or signal is dropped without a warning, and a repeated comment overwrites the
      // earlier one.
      std::string text = current().text;
      advance();
      if (Message* message = messageFor(raw.value())) {
        if (kind.value() == "BO_") {
          message->comment = std::move(text);
        } else if (Signal* signal = findSignal(*message, signalName)) {
          signal->comment = std::move(text);
        }
      }
    }
  }
  skipStatement();
  return {};
}

Result<void> Parser::parseAttribute() {
  advance();
  if (current().kind != TokenKind::String) {
    skipStatement();
    return {};
  }
  // The name is compared now because the next advance replaces the token. Other attributes, and
  // this one on anything but a BO_, are skipped.
  const bool cycleTime = current().text == "GenMsgCycleTime";
  advance();
  if (cycleTime && current().kind == TokenKind::Word && current().text == "BO_") {
    advance();
    auto raw = expectInteger();
    if (!raw) return raw.error();
    auto value = expectNumber();
    if (!value) return value.error();
    Message* message = messageFor(raw.value());
    // Zero, negative and NaN times fail this test and leave the cycle time unchanged. 100.7 is
    // stored as 100, and 4294967296 is the first value refused.
    if (message != nullptr && value.value() > 0) {
      // Truncated toward zero; a time that does not fit 32 bits is refused
      // rather than wrapped.
      if (value.value() < 4294967296.0)
        message->cycleTimeMs = static_cast<std::uint32_t>(value.value());
      else
        database.warnings.push_back("message " + message->name + ": cycle time " + formatNumber(value.value()) +
                                    " ms out of range, ignored");
    }
  }
  skipStatement();
  return {};
}

Result<void> Parser::parseValueDescriptions() {
  advance();
  const Token& first = current();
  // A leading digit means a message identifier follows; a name there belongs to an environment
  // variable.
  if (first.kind != TokenKind::Word || first.text.empty() || first.text[0] < '0' || first.text[0] > '9') {
    skipStatement(); // value descriptions of an environment variable
    return {};
  }
  auto raw = expectInteger();
  if (!raw) return raw.error();
  auto sig = expectName();
  if (!sig) return sig.error();
  // Stays null for an unknown message or signal. The pairs are still read and checked, so the
  // cursor ends up behind the statement either way. No signal is added during the loop, so the
  // pointer stays valid.
  Signal* target = nullptr;
  if (Message* message = messageFor(raw.value())) target = findSignal(*message, sig.value());

  for (;;) {
    // Anything but a word ends the table, and a ";" is consumed. For 0 "Off" 1 "On" ; the loop
    // stores two descriptions and stops here on its third pass.
    if (current().kind != TokenKind::Word) {
      accept(";");
      return {};
    }
    // A value is never a keyword: a line that begins with one is the next
    // statement, and this one lacks its ";".
    if (current().lineStart && current().isStatementKeyword()) {
      database.warnings.push_back("value table of " + sig.value() + ": ';' missing before line " +
                                  std::to_string(current().line));
      return {};
    }
    // The spelling is kept beside the number because a double loses digits above 2^53, and
    // expectNumber moves past the token.
    const std::string word = current().text;
    auto value = expectNumber();
    if (!value) return value.error();
    if (current().kind != TokenKind::String) return error("value table of " + sig.value() + ": text expected");
    if (target != nullptr) target->valueDescriptions.push_back({descriptionValue(word, value.value()), current().text});
    advance();
  }
}

// Replaces the integer type that parseSignal took from the sign. The signal must already have been
// read: an unknown one is passed over silently, since its length is needed to check the type.
Result<void> Parser::parseSignalValueType() {
  advance();
  auto raw = expectInteger();
  if (!raw) return raw.error();
  auto sig = expectName();
  if (!sig) return sig.error();
  accept(":");
  auto type = expectInteger();
  if (!type) return type.error();
  Message* message = messageFor(raw.value());
  Signal* signal = message != nullptr ? findSignal(*message, sig.value()) : nullptr;
  // Type 0 keeps the integer type. Type 1 needs 32 bits and type 2 needs 64, because decoding
  // reinterprets the raw bits as a whole IEEE number; a 16-bit signal with type 1 stays an integer
  // and gets a warning.
  if (signal != nullptr && type.value() != 0) {
    if (type.value() == 1 && signal->length == 32)
      signal->valueType = ValueType::Float;
    else if (type.value() == 2 && signal->length == 64)
      signal->valueType = ValueType::Double;
    else
      database.warnings.push_back("signal " + sig.value() + ": float type " + std::to_string(type.value()) +
                                  " does not match its length");
  }
  accept(";");
  return {};
}

Result<void> Parser::parseMultiplexValues() {
  if (!multiplexWarned) {
    database.warnings.push_back("extended multiplexing (SG_MUL_VAL_) is not supported: read as simple multiplexing");
    multiplexWarned = true;
  }
  // The ranges are not read, so the signals keep the multiplexer values from their SG_ lines.
  skipToNextStatement();
  return {};
}

} // namespace q7::dbc
