/*
 * Wraps parse() so that a test gets a plain Database or message to compare whatever the outcome;
 * the checks are EXPECT because ASSERT cannot be used in functions returning a value.
 */
#include "dbc/tests/ParsedText.h"

#include <gtest/gtest.h>

namespace q7::dbc {

Database parseOk(const std::string& text) {
  auto database = parse(text);
  EXPECT_TRUE(database) << database.error().message;
  return database ? std::move(database).value() : Database{};
}

std::string parseError(const std::string& text) {
  auto database = parse(text);
  if (database) return "(no error)";
  EXPECT_EQ(database.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(database.error().osError, 0);
  EXPECT_EQ(database.error().nativeCode, -1);
  return database.error().message;
}

} // namespace q7::dbc
