/*
 * Turns JSON text into a value tree and back, and joins both directions to files, with failures
 * returned as Result errors. Reading opens the file, checks its size, reads it whole, parses it
 * and then undoes the text escapes; writing escapes, formats and only then replaces the file. Both
 * directions scan the tree with anyText first and rewrite its texts only when one needs it.
 * parseJson and jsonFileText let exceptions through; readJsonFile and writeJsonFile catch them.
 */
#include "platform/JsonFile.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Text.h"

namespace q7::platform {

using json = nlohmann::json;

namespace {

// The walks below keep their own stack: a parsed file may nest deeper than
// the call stack would go.

// Whether `test` holds for any text of the value, object keys included.
template <class Test>
bool anyText(const json& root, const Test& test) {
  std::vector<const json*> pending{&root};
  while (!pending.empty()) {
    const json& value = *pending.back();
    pending.pop_back();
    if (value.is_string() && test(value.get_ref<const std::string&>())) return true;
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Keys are tested here as they are met; only the values go on the stack.
        if (test(it.key())) return true;
        pending.push_back(&it.value());
      }
    } else if (value.is_array()) {
      for (const json& element : value) pending.push_back(&element);
    }
  }
  return false;
}

// Replaces every text of the value, object keys included, by convert(text).
template <class Convert>
void convertTexts(json& root, const Convert& convert) {
  std::vector<json*> pending{&root};
  while (!pending.empty()) {
    json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      std::string& text = value.get_ref<std::string&>();
      text = convert(text);
    } else if (value.is_object()) {
      // A key cannot be changed inside its object, so the object is rebuilt with its values moved
      // over. If two keys convert to the same text, the later one's value stays.
      json converted = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) converted[convert(it.key())] = std::move(it.value());
      value = std::move(converted);
      // Pushed only once the new object is in place, so the pointers lead into the tree that is
      // kept.
      for (json& member : value) pending.push_back(&member);
    } else if (value.is_array()) {
      for (json& element : value) pending.push_back(&element);
    }
  }
}

} // namespace

json parseJson(std::string_view text) {
  json value = parseJsonText(text, JsonComments::allowed);
  if (anyText(value, holdsUtf8Escapes)) convertTexts(value, unescapeNonUtf8);
  return value;
}

std::string jsonFileText(const json& value) {
  if (!anyText(value, needsUtf8Escapes)) return value.dump(2) + '\n';
  // The caller's value is const, so the escapes go into a copy.
  json escaped = value;
  convertTexts(escaped, escapeNonUtf8);
  return escaped.dump(2) + '\n';
}

Result<void> checkJsonFileSize(const RegularFile& file, const std::filesystem::path& path) {
  // Exactly 64 MiB still passes. A file of 100 MiB gives ": 104857600 bytes (100.0 MiB), more than
  // ...".
  if (file.size() <= kMaxJsonFileSize) return {};
  char size[96];
  std::snprintf(size, sizeof size, ": %llu bytes (%.1f MiB), more than a JSON file is read (%llu MiB)",
                static_cast<unsigned long long>(file.size()), static_cast<double>(file.size()) / (1 << 20),
                static_cast<unsigned long long>(kMaxJsonFileSize >> 20));
  return Error{ErrorCode::invalidArgument, pathToUtf8(path) + size};
}

Result<json> readJsonFile(const std::filesystem::path& path) {
  auto file = openRegularFile(path);
  if (!file) {
    // Any error that carries an errno becomes notFound, whatever the errno; one without passes
    // unchanged.
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open " + pathToUtf8(path)};
    return file.error();
  }
  if (auto allowed = checkJsonFileSize(file.value(), path); !allowed) return allowed.error();
  auto text = readWholeFile(file.value(), path);
  if (!text) return text.error();
  try {
    return parseJson(text.value());
  } catch (const std::exception& error) {
    return jsonFileError(path, error);
  }
}

Error jsonFileError(const std::filesystem::path& path, const std::exception& error) {
  return Error{ErrorCode::invalidArgument, pathToUtf8(path) + ": " + jsonErrorText(error)};
}

Result<void> writeJsonFile(const std::filesystem::path& path, const json& value) {
  std::string text;
  try {
    // The whole text exists before replaceFile is called, so a value that cannot be formatted
    // leaves the file as it was.
    text = jsonFileText(value);
  } catch (const std::exception&) {
    // Texts are escaped to UTF-8 first, so only a value the library cannot
    // hold in a file (none that we build) would end here.
    return Error{ErrorCode::invalidArgument, pathToUtf8(path) + ": cannot be written as JSON"};
  }
  return replaceFile(path, text);
}

} // namespace q7::platform
