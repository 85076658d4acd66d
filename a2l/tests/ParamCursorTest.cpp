// Positional parameter reads and keyword searches over a block's items.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "a2l/BlockTree.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {
namespace {

// The first block of `text`; the text must outlive it.
Block firstBlock(const std::string& text) {
  // The tree is local, so a copy of its first block is returned. On a parse error the failure is
  // recorded and an empty block comes back, which lets the caller run on without reading a missing
  // child.
  auto tree = parseTree(text);
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message);
  if (!tree.ok() || tree.value().children.empty()) return {};
  return tree.value().children[0];
}

// Gives the reason of a rejected read, or "(no error)" if the read went through, so one string
// comparison covers both outcomes.
std::string cursorErrorReason(const std::function<void()>& read) {
  try {
    read();
  } catch (const ObjectError& error) {
    return error.reason;
  }
  return "(no error)";
}

// Walks one cursor through ten items of mixed kinds. The order of the reads matters: each consumes
// one item whether it succeeds or throws, so adding or removing a read shifts those after it.
TEST(ParamCursor, PositionalReads) {
  const std::string text = R"(/begin X "a\"b" 0x1F word 3.0 -1 3.5 "s" w 0xFFFFFFFF 1e10 /end X)";
  const Block block = firstBlock(text);
  ParamCursor cursor{&block};
  EXPECT_EQ(cursor.nextString("name"), "a\"b");
  EXPECT_EQ(cursor.nextWord("id"), "0x1F"); // a Number's text as written
  EXPECT_EQ(cursor.nextWord("id"), "word");
  // The item is written 3.0; a count needs an integral value, not an integer spelling. The -1 and
  // 3.5 that follow are rejected.
  EXPECT_EQ(cursor.nextCount("count"), 3);
  EXPECT_EQ(cursorErrorReason([&] { cursor.nextCount("count"); }), "count must be a non-negative integer");
  EXPECT_EQ(cursorErrorReason([&] { cursor.nextUnsigned("MAX_CTO"); }), "MAX_CTO must be a non-negative integer");
  EXPECT_EQ(cursorErrorReason([&] { cursor.nextNumber("resolution"); }), "resolution must be a number, got 's'");
  EXPECT_EQ(cursorErrorReason([&] { cursor.nextString("long identifier"); }), "long identifier must be a string");
  EXPECT_EQ(cursor.nextAddress("address"), 0xFFFFFFFFu);
  EXPECT_EQ(cursor.nextCount("big"), 2147483647); // saturates beyond 32 bits
  // Ten reads, four of them rejected, have used up the ten items. From here on the reason is
  // "missing" and no longer about the kind of item.
  EXPECT_EQ(cursor.next, block.items.size());
  EXPECT_EQ(cursorErrorReason([&] { cursor.nextWord("deposit"); }), "missing deposit");
  EXPECT_EQ(cursorErrorReason([&] { cursor.nextNumber("upper limit"); }), "missing upper limit");

  const std::string strings = R"(/begin X "s" "raw\q" /end X)";
  const Block stringBlock = firstBlock(strings);
  ParamCursor second{&stringBlock};
  EXPECT_EQ(cursorErrorReason([&] { second.nextWord("name"); }), "name must not be a string");
  // The rejected item is consumed; the message quotes a String's raw text.
  EXPECT_EQ(cursorErrorReason([&] { second.nextNumber("n"); }), "n must be a number, got 'raw\\q'");

  // 0x8000000000000001 needs 64 significant bits. As a double it would round to 2^63, whose low 32
  // bits are 0, so the expected 1 shows that the integer itself is cut.
  const std::string addresses = "/begin X 0x8000000000000001 -4 1.5 /end X";
  const Block addressBlock = firstBlock(addresses);
  ParamCursor third{&addressBlock};
  EXPECT_EQ(third.nextAddress("address"), 1u); // low 32 bits, exact
  EXPECT_EQ(cursorErrorReason([&] { third.nextAddress("address"); }), "address must be a non-negative integer");
  EXPECT_EQ(cursorErrorReason([&] { third.nextAddress("address"); }), "address must be a non-negative integer");
}

// BIG_ENDIAN reads as MSB_LAST and LITTLE_ENDIAN as MSB_FIRST, the reverse of the everyday sense
// of these words, so take care not to swap them. An unknown word, a missing word or a quoted
// "BYTE_ORDER" gives no value and no error.
TEST(ParamCursor, ByteOrder) {
  const struct {
    const char* text;
    std::optional<ByteOrder> expected;
  } cases[] = {
      {"/begin X BYTE_ORDER MSB_LAST /end X", ByteOrder::MsbLast},
      {"/begin X BYTE_ORDER MSB_FIRST /end X", ByteOrder::MsbFirst},
      {"/begin X BYTE_ORDER BIG_ENDIAN /end X", ByteOrder::MsbLast},
      {"/begin X BYTE_ORDER LITTLE_ENDIAN /end X", ByteOrder::MsbFirst},
      {"/begin X BYTE_ORDER INTEL /end X", std::nullopt},
      {"/begin X BYTE_ORDER /end X", std::nullopt},
      {"/begin X \"BYTE_ORDER\" MSB_FIRST /end X", std::nullopt},
      {"/begin X /end X", std::nullopt},
  };
  for (const auto& c : cases) {
    // A named string is needed: passing c.text directly would create a temporary that dies after
    // the call and leave the block referring to freed text.
    const std::string text = c.text;
    const Block block = firstBlock(text);
    EXPECT_EQ(ParamCursor{&block}.byteOrder(), c.expected) << c.text;
  }
  // Searched from the cursor on only.
  const std::string text = "/begin X BYTE_ORDER MSB_FIRST name /end X";
  const Block block = firstBlock(text);
  // Starting at item 1 skips the keyword at item 0, and the order behind it alone is not enough.
  // The extra parentheses keep the macro from splitting at the comma in the braces.
  EXPECT_EQ((ParamCursor{&block, 1}.byteOrder()), std::nullopt);
}

// The items count from 0 with the quoted "FORMAT", so ECU_ADDRESS stands at 1, 3 and 14. A start
// index names the first item to look at.
TEST(ParamCursor, KeywordSearches) {
  const std::string text =
      "/begin X \"FORMAT\" ECU_ADDRESS word ECU_ADDRESS 0x10 FORMAT \"%8.3\" UNIT 0x1F "
      "CAN_ID_MASTER 0x80000123 NEG -1 LAST ECU_ADDRESS /end X";
  const Block block = firstBlock(text);
  // The first match decides, even when a later one would fit.
  EXPECT_EQ(block.numberAfter(0, "ECU_ADDRESS"), std::nullopt);
  EXPECT_EQ(block.numberAfter(3, "ECU_ADDRESS"), 16.0);
  // The result is the index after the keyword: found at 1, so 2, where its value is expected.
  EXPECT_EQ(block.findKeyword(0, "ECU_ADDRESS"), 2u);
  EXPECT_EQ(block.findKeyword(0, "ABSENT"), Block::npos);
  EXPECT_EQ(block.numberAfter(12, "ECU_ADDRESS"), std::nullopt); // the last item
  EXPECT_EQ(block.textAfter(0, "FORMAT"), "%8.3"); // the String "FORMAT" does not match
  EXPECT_EQ(block.textAfter(0, "UNIT"), "0x1F");
  // The item after the keyword is returned whatever it is, even when it is a keyword itself.
  EXPECT_EQ(block.textAfter(0, "LAST"), "ECU_ADDRESS");
  EXPECT_EQ(block.textAfter(0, "ABSENT"), "");
  EXPECT_EQ(block.uintAfter("CAN_ID_MASTER"), 0x80000123u);
  // A negative number wraps to 32 bits, so -1 becomes 0xFFFFFFFF and is not refused.
  EXPECT_EQ(block.uintAfter("NEG"), 0xFFFFFFFFu);
  EXPECT_EQ(block.uintAfter("FORMAT"), std::nullopt);
}

// Events are appended to what the vector already holds, and duplicates stay. 0x10002 is cut to 16
// bits and gives 2; "EVENT x" and the last EVENT, which has no value, give nothing. The search
// goes into child blocks, including an IF_DATA with another name, but not into the lists of
// available and default events, so 8 and 9 are absent.
TEST(ParamCursor, CollectEvents) {
  const std::string text =
      "/begin IF_DATA XCP EVENT 1 EVENT x EVENT 0x10002\n"
      "  /begin DAQ_EVENT EVENT 2\n"
      "    /begin FIXED_EVENT_LIST EVENT 3 EVENT 3 /end FIXED_EVENT_LIST\n"
      "    /begin AVAILABLE_EVENT_LIST EVENT 8 /end AVAILABLE_EVENT_LIST\n"
      "    /begin IF_DATA OTHER EVENT 4 /end IF_DATA\n"
      "  /end DAQ_EVENT\n"
      "  /begin DEFAULT_EVENT_LIST EVENT 9 /end DEFAULT_EVENT_LIST\n"
      "  EVENT\n"
      "/end IF_DATA";
  const Block block = firstBlock(text);
  std::vector<std::uint16_t> events{7};
  block.collectEvents(events);
  EXPECT_EQ(events, (std::vector<std::uint16_t>{7, 1, 2, 2, 3, 3, 4}));
}

} // namespace
} // namespace q7::a2l
