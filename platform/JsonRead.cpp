/*
 * Parses JSON text into a value tree and gives checked, typed access to it, with errors that tell
 * a user where the problem lies. parseJsonText runs the library's parser through CheckedSax, which
 * builds the tree and records a parse error instead of throwing; syntaxProblem rewords that error
 * and finds its byte, which becomes a line and column. JsonNode pairs a value with its path from
 * the top: lookups extend the path, and readers check the type before converting, so a JsonError
 * can name the member at fault.
 */
#include "platform/JsonRead.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>

namespace q7::platform {

using json = nlohmann::json;

namespace {

// The library's DOM builder, with its parse errors caught here: they carry
// the position of every kind of error (a number too large has it nowhere
// else), and their texts are only looked at, never passed on.
class CheckedSax {
public:
  // The builder fills `result` in place, so `result` must outlive this object. The false keeps the
  // builder from throwing on parse errors.
  explicit CheckedSax(json& result) : dom_(result, false) {}

  // The events go to the builder unchanged. The bool each returns tells the parser whether to go
  // on.
  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }

  // A template because the parser passes more than one exception type: a number too large comes as
  // an out_of_range, a syntax error as a parse_error. The details are copied, since the exception
  // need not outlive the call, and the false returned ends the parse.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    failed = true;
    errorPosition = position;
    errorToken = token;
    errorId = error.id;
    errorText = error.what();
    return false;
  }

  bool failed = false;
  std::size_t errorPosition = 0;
  std::string errorToken;
  int errorId = 0;
  std::string errorText;

private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
};

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text behind the first marker, or an empty view when there is none; syntaxProblem uses the
// empty result as "not present".
std::string_view after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  return at == std::string_view::npos ? std::string_view() : text.substr(at + marker.size());
}

// Without the marker the whole text comes back, which suits a message whose "; expected " part is
// absent.
std::string_view before(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// A token of the library's grammar, as a user would call it.
std::string tokenName(std::string_view token, bool memberName) {
  // `memberName` matters for a string alone: in the place of an object key the string wanted is a
  // name.
  if (token == "string literal") return memberName ? "a member name in double quotes" : "a string";
  if (token == "number literal") return "a number";
  if (token == "true literal") return "true";
  if (token == "false literal") return "false";
  if (token == "null literal") return "null";
  if (token == "end of input") return "the end of the text";
  if (token == "'[', '{', or a literal") return "a value";
  // A punctuation token comes as three bytes with single quotes, such as ':', and is shown in
  // double quotes instead.
  if (token.size() == 3 && token.front() == '\'' && token.back() == '\'') return "\"" + std::string(1, token[1]) + "\"";
  return "something else";
}

// Whether the text holds nothing but white space and, where allowed, complete comments. This tells
// an empty file from one that breaks off inside a value.
bool blank(std::string_view text, JsonComments comments) {
  std::size_t i = 0;
  // A UTF-8 byte order mark at the start does not count as content.
  if (startsWith(text, "\xef\xbb\xbf")) i = 3;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (comments == JsonComments::allowed && text.substr(i, 2) == "//") {
      const auto end = text.find('\n', i);
      // A line comment may end with the text instead of a line feed.
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (comments == JsonComments::allowed && text.substr(i, 2) == "/*") {
      const auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// The cast is needed because isalnum is undefined for negative values, which a plain char from
// 0x80 up can have.
bool isWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A syntax problem and the byte it begins at.
struct Problem {
  std::size_t at;
  std::string what;
};

// The word or character at which a literal went wrong: the reading stops
// at the first byte that cannot continue "true", "false" or "null".
Problem badLiteral(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {at, "the text ends before the value is complete"};
  std::size_t end = at;
  // The byte at fault may be the one right after a broken word. In "tru," the reading stops at the
  // comma, index 3; stepping back to index 2 lets the word "tru" be reported from index 0.
  if (!isWordByte(text[at]) && at > 0 && isWordByte(text[at - 1])) end = at - 1;
  if (std::isalpha(static_cast<unsigned char>(text[end]))) {
    // From a letter the word is widened to both sides: back to its beginning, then forward until
    // it ends or is 24 bytes long.
    std::size_t begin = end;
    while (begin > 0 && isWordByte(text[begin - 1])) --begin;
    while (end < text.size() && isWordByte(text[end]) && end - begin < 24) ++end;
    return {begin, "the word \"" + std::string(text.substr(begin, end - begin)) + "\" where a value was expected"};
  }
  const unsigned char c = static_cast<unsigned char>(text[at]);
  // Visible ASCII is shown as it is; a space, a control byte or a byte from 0x7F up appears as its
  // hex code.
  if (c >= 0x21 && c < 0x7f) return {at, "\"" + std::string(1, static_cast<char>(c)) + "\" where a value was expected"};
  char code[48];
  std::snprintf(code, sizeof code, "the byte 0x%02X where a value was expected", c);
  return {at, code};
}

// What the library's parse error says, in our words, and where. `position`
// counts the bytes read, the last of them the one at fault; `token` is the
// library's text of the token read last.
Problem syntaxProblem(int id, std::string_view message, std::string_view text, std::size_t position,
                      std::string_view token, JsonComments comments) {
  // From a count to an index: position 5 means the byte at index 4. The limit matters at the end
  // of input, and an index equal to the text's size is allowed.
  const std::size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  // The number was read whole; point at its start.
  if (id == 406) return {token.size() <= position ? position - token.size() : at, "a number too large to be held"};
  // The message reads "syntax error while parsing <context> - <detail>; expected <token>", with
  // the last part optional. The steps below cut it at these markers, so they depend on the
  // library's wording; wording they do not know ends in the general "not valid JSON", still with a
  // position.
  const std::string_view syntax = after(message, "syntax error ");
  if (syntax.empty()) return {at, "not valid JSON"};
  const bool memberName = startsWith(after(syntax, "while parsing "), "object key");
  const std::string_view detail = after(syntax, " - ");
  if (startsWith(detail, "unexpected end of input"))
    return {at, blank(text, comments) ? "the text is empty" : "the text ends before the value is complete"};
  // Must come after the end-of-input test, whose text begins with "unexpected " too. The 11 is the
  // length of that prefix.
  if (startsWith(detail, "unexpected ")) {
    const std::string_view found = before(detail.substr(11), "; expected ");
    const std::string_view expected = after(detail, "; expected ");
    // A string or number was read whole before it was found out of place;
    // point at its start.
    std::size_t start = at;
    // In {12:3} the number has been read at position 3 and its token is 2 bytes long, so the start
    // is index 1. The words true, null and false have fixed lengths; in {true:1} position 5 less 4
    // gives index 1.
    if ((found == "string literal" || found == "number literal") && token.size() <= position) start = position - token.size();
    else if (found == "true literal" || found == "null literal") start = position >= 4 ? position - 4 : 0;
    else if (found == "false literal") start = position >= 5 ? position - 5 : 0;
    std::string problem = "found " + tokenName(found, false);
    // The parser asks for the closing bracket where a comma would do as well.
    if (expected == "'}'") problem += " where \",\" or \"}\" was expected";
    else if (expected == "']'") problem += " where \",\" or \"]\" was expected";
    else if (!expected.empty()) problem += " where " + tokenName(expected, memberName) + " was expected";
    return {std::min(start, text.size()), problem};
  }
  // The particular string errors are tested before the general "invalid string", which would match
  // them as well.
  if (startsWith(detail, "invalid string: control character")) return {at, "a control character inside a string"};
  if (startsWith(detail, "invalid string: ill-formed UTF-8")) return {at, "a string that is not UTF-8"};
  if (startsWith(detail, "invalid string: missing closing quote")) return {at, "a string without its closing quote"};
  if (startsWith(detail, "invalid string")) return {at, "an invalid escape sequence in a string"};
  if (startsWith(detail, "invalid number")) return {at, "an invalid number"};
  if (startsWith(detail, "invalid comment")) return {at, "an unfinished comment"};
  if (startsWith(detail, "invalid BOM")) return {at, "an invalid byte order mark"};
  if (startsWith(detail, "invalid literal")) {
    // With comments refused the parser treats the slash as the start of a bad literal, so the
    // comment is recognized here by its first byte.
    if (comments == JsonComments::refused && at < text.size() && text[at] == '/')
      return {at, "a comment, which this file cannot hold"};
    // The top value was complete when the bad literal came, as in "1 x", so calling it a missing
    // value would mislead.
    if (after(detail, "; expected ") == "end of input") return {at, "more text after the value"};
    return badLiteral(text, at);
  }
  return {at, "not valid JSON"};
}

// A member name as a step of a path: plain names as they are, others quoted
// and cut to a readable length.
std::string pathStep(std::string_view key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  // A plain name longer than 64 bytes falls through and is quoted and cut like the others.
  if (plain && key.size() <= 64) return std::string(key);
  constexpr std::size_t kShown = 48;
  std::string shown;
  // Control bytes and single quotes become '?', so the step stays on one line and its closing
  // quote is unmistakable.
  for (char c : key.substr(0, kShown)) shown += static_cast<unsigned char>(c) < 0x20 || c == '\'' ? '?' : c;
  if (key.size() > kShown) shown += "...";
  return "['" + shown + "']";
}

const char* foundName(const json& value) {
  // The library's three number types share one name, as the difference means nothing in a JSON
  // text.
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

} // namespace

json parseJsonText(std::string_view text, JsonComments comments) {
  json result;
  CheckedSax sax(result);
  // The true makes the parser insist on the end of the text after the value. The call's result is
  // not needed, as `failed` holds the outcome.
  json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true,
                  comments == JsonComments::allowed);
  if (!sax.failed) return result;
  const Problem problem =
      syntaxProblem(sax.errorId, sax.errorText, text, sax.errorPosition, sax.errorToken, comments);
  const std::size_t at = problem.at;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  // The search begins before the fault, so a line feed that is itself at fault belongs to the line
  // it ends. At index 0 the subtraction would wrap, hence the separate case.
  const std::size_t lineStart = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  throw JsonError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + problem.what);
}

std::string jsonErrorText(const std::exception& error) {
  // A JsonError is already worded for the user, while the text of a bad_alloc would tell them
  // nothing. Exceptions that match none of the types tested keep their own text.
  if (dynamic_cast<const JsonError*>(&error)) return error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "not enough memory to read it";
  // Every read goes through JsonNode; this is a slip of ours, not of the file.
  if (dynamic_cast<const json::exception*>(&error)) return "cannot be read as expected";
  return error.what();
}

std::string JsonNode::where() const { return path_.empty() ? "the top level" : "member \"" + path_ + "\""; }

// Always throws. The type checks below rely on this: they go straight on to the conversion after
// calling wrongType.
void JsonNode::fail(std::string_view what) const { throw JsonError(where() + ": " + std::string(what)); }

void JsonNode::wrongType(std::string_view expected) const {
  // A number read as text at can.name gives: member "can.name": a string was expected, found a
  // number.
  fail(std::string(expected) + " was expected, found " + foundName(*value_));
}

void JsonNode::outOfRangeText(const std::string& lo, const std::string& hi) const {
  fail(value_->dump() + " is out of range (" + lo + " to " + hi + ")");
}

std::string JsonNode::childPath(std::string_view key) const {
  std::string step = pathStep(key);
  // Under "can" the name rate gives can.rate, while bit-rate gives can['bit-rate'] with no dot.
  // step[0] exists even for an empty key, which pathStep turns into [''].
  return path_.empty() || step[0] == '[' ? path_ + step : path_ + "." + step;
}

JsonNode JsonNode::child(std::string_view key, const json& value) const { return JsonNode(value, childPath(key)); }

JsonNode JsonNode::child(std::size_t index, const json& value) const {
  // Indices in a path count from 0, so the first element of rules is rules[0].
  return JsonNode(value, path_ + "[" + std::to_string(index) + "]");
}

const JsonNode& JsonNode::requireObject() const {
  if (!value_->is_object()) wrongType("an object");
  // Returns the node itself so that calls can be chained.
  return *this;
}

std::optional<JsonNode> JsonNode::find(std::string_view key) const {
  requireObject();
  const auto it = value_->find(key);
  // Only an absent key gives nullopt. A member whose value is null is found, and a node that is no
  // object throws.
  if (it == value_->end()) return std::nullopt;
  return child(key, *it);
}

JsonNode JsonNode::at(std::string_view key) const {
  auto member = find(key);
  // The path named is that of the absent member, not of this object, so the user sees what to add.
  if (!member) throw JsonError("member \"" + childPath(key) + "\" is missing");
  return *member;
}

std::vector<std::pair<std::string, JsonNode>> JsonNode::members() const {
  requireObject();
  std::vector<std::pair<std::string, JsonNode>> result;
  // The members come in the order the library's object keeps them, ascending by key, not in the
  // order of the file.
  for (auto it = value_->begin(); it != value_->end(); ++it) result.emplace_back(it.key(), child(it.key(), it.value()));
  return result;
}

std::vector<JsonNode> JsonNode::elements() const {
  if (!value_->is_array()) wrongType("an array");
  std::vector<JsonNode> result;
  result.reserve(value_->size());
  for (std::size_t i = 0; i < value_->size(); ++i) result.push_back(child(i, (*value_)[i]));
  return result;
}

// `count` is a minimum: further elements are returned as well, so a caller may index up to count -
// 1 without a check.
std::vector<JsonNode> JsonNode::elements(std::size_t count) const {
  auto result = elements();
  if (result.size() < count)
    fail("an array of at least " + std::to_string(count) + " elements was expected, found " +
         std::to_string(result.size()));
  return result;
}

// Lets a file give one value or several. An array yields its elements, an object its members'
// values without the keys, null nothing, and any other value itself as the single entry, with its
// own path.
std::vector<JsonNode> JsonNode::entries() const {
  if (value_->is_array()) return elements();
  std::vector<JsonNode> result;
  if (value_->is_object()) {
    for (auto& member : members()) result.push_back(std::move(member.second));
  } else if (!value_->is_null()) {
    result.push_back(*this);
  }
  return result;
}

std::string JsonNode::text() const {
  if (!value_->is_string()) wrongType("a string");
  return value_->get<std::string>();
}

bool JsonNode::flag() const {
  if (!value_->is_boolean()) wrongType("true or false");
  return value_->get<bool>();
}

double JsonNode::number(JsonBooleans booleans) const {
  // Without asNumbers a boolean falls through to the type check and is refused. Integers beyond
  // 2^53 may be rounded by the conversion to double.
  if (value_->is_boolean() && booleans == JsonBooleans::asNumbers) return value_->get<bool>() ? 1.0 : 0.0;
  if (!value_->is_number()) wrongType("a number");
  // The parser refuses numbers beyond a double, so every one is finite.
  return value_->get<double>();
}

// The fallback stands in for an absent member only. One that is present with the wrong type, null
// included, throws; the flag and number forms below do the same.
std::string JsonNode::text(std::string_view key, std::string fallback) const {
  const auto member = find(key);
  return member ? member->text() : fallback;
}

bool JsonNode::flag(std::string_view key, bool fallback) const {
  const auto member = find(key);
  return member ? member->flag() : fallback;
}

double JsonNode::number(std::string_view key, double fallback, JsonBooleans booleans) const {
  const auto member = find(key);
  return member ? member->number(booleans) : fallback;
}

} // namespace q7::platform
