// The block tree: structure, offsets, A2ML bodies, nesting limit and errors.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "a2l/BlockTree.h"

namespace q7::a2l {
namespace {

// Copies the text of each token into a string of its own, so that a whole list can be compared
// with literals at once.
std::vector<std::string> texts(const std::vector<Token>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.emplace_back(item.text);
  return out;
}

// Cuts a block out of the text it was parsed from. sourceEnd lies one past the last byte, so the
// piece runs from "/begin" through the keyword after "/end". The offsets fit only the very text
// that was parsed.
std::string textOf(std::string_view text, const Block& block) {
  return std::string(text.substr(block.sourceBegin, block.sourceEnd - block.sourceBegin));
}

TEST(BlockTree, StructureAndOffsets) {
  const std::string text =
      "ASAP2_VERSION 1 61\n"
      "/begin PROJECT P \"\"\n"
      "  /begin MODULE M \"long\"\n"
      "    /begin MEASUREMENT m1 \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT\n"
      "    ECU_ADDRESS 0x10\n"
      "    /begin MEASUREMENT m2 \"\" UBYTE X 0 0 0 1\n"
      "    /end   MEASUREMENT\n"
      "  /end MODULE\n"
      "/end PROJECT\n"
      "TRAILER";
  auto tree = parseTree(text);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  const Block& root = tree.value();
  EXPECT_EQ(root.name, "");
  EXPECT_EQ(root.line, 0u);
  // The root stands for the whole text and is no block in it, so name, line and offsets stay empty
  // or zero. Adding the three offsets checks them together.
  EXPECT_EQ(root.sourceBegin + root.endTagBegin + root.sourceEnd, 0u);
  // Tokens ahead of and behind the PROJECT end up in the same list of the root.
  EXPECT_EQ(texts(root.items), (std::vector<std::string>{"ASAP2_VERSION", "1", "61", "TRAILER"}));
  ASSERT_EQ(root.children.size(), 1u);

  const Block& project = root.children[0];
  EXPECT_EQ(project.name, "PROJECT");
  EXPECT_EQ(project.line, 2u);
  const Block* module = project.child("MODULE");
  ASSERT_NE(module, nullptr);
  // Keywords are matched with their case.
  EXPECT_EQ(project.child("module"), nullptr);
  EXPECT_EQ(module->line, 3u);
  // Tokens around nested blocks stay in one flat list.
  EXPECT_EQ(texts(module->items), (std::vector<std::string>{"M", "long", "ECU_ADDRESS", "0x10"}));
  ASSERT_EQ(module->children.size(), 2u);

  const Block& m1 = module->children[0];
  EXPECT_EQ(textOf(text, m1),
            "/begin MEASUREMENT m1 \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT");
  // endTagBegin points at the slash of the closing tag, so new text can be put in there, ahead of
  // "/end".
  EXPECT_EQ(text.substr(m1.endTagBegin, 4), "/end");
  const Block& m2 = module->children[1];
  EXPECT_EQ(m2.line, 6u);
  // The spaces between "/end" and the keyword may vary, and the block still ends right behind the
  // keyword, before the line break.
  EXPECT_EQ(textOf(text, m2), "/begin MEASUREMENT m2 \"\" UBYTE X 0 0 0 1\n    /end   MEASUREMENT");
  EXPECT_EQ(m2.items.back().line, 6u);
  EXPECT_EQ(text.substr(module->endTagBegin, module->sourceEnd - module->endTagBegin), "/end MODULE");
}

TEST(BlockTree, EmptyAndByteOrderMark) {
  // A mark, blanks and comments bring neither tokens nor blocks, and a text without anything to
  // read is no error.
  for (const char* text : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF  /* c */ // d\n", "  \n"}) {
    auto tree = parseTree(text);
    ASSERT_TRUE(tree.ok()) << text;
    EXPECT_TRUE(tree.value().items.empty());
    EXPECT_TRUE(tree.value().children.empty());
  }
  // Offsets count the mark's bytes.
  auto tree = parseTree("\xEF\xBB\xBF/begin A /end A");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree.value().children.at(0).sourceBegin, 3u);
}

TEST(BlockTree, A2mlBodyIsSkipped) {
  // Read as ordinary text this body would fail: it has a string and a comment that never close and
  // an /end for blocks that were not opened. Only an /end followed by A2ML closes it, even with
  // line breaks in between.
  const std::string text =
      "/begin A2ML\n"
      "  block \"IF_DATA\" taggedunion { \"XCP\" struct { /end X; \"unbalanced ; /* open\n"
      "  /end IF_DATA\n"
      "/end\n"
      "  \r\n"
      "A2ML\n"
      "after";
  auto tree = parseTree(text);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  EXPECT_TRUE(tree.value().children.empty());
  ASSERT_EQ(tree.value().items.size(), 1u);
  EXPECT_EQ(tree.value().items[0].text, "after");
  EXPECT_EQ(tree.value().items[0].line, 7u);

  // The closing tag is recognised without a space too, and reading goes on behind it.
  auto glued = parseTree("/begin A2ML x /endA2ML y");
  ASSERT_TRUE(glued.ok());
  EXPECT_EQ(texts(glued.value().items), (std::vector<std::string>{"y"}));

  auto open = parseTree("/begin A2ML\n x\n /end X\n\n");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message, "A2L line 3: missing /end A2ML");
  auto bare = parseTree("\n/begin A2ML\n x");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message, "A2L line 2: missing /end A2ML");
}

TEST(BlockTree, StructureErrors) {
  // An /end is compared with the innermost open block, and the message names the lines of both. In
  // the last row the open quote swallows the /end, so the error is about the string and not about
  // a missing end.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"/begin A /begin B /end A", "A2L line 1: /end A does not match /begin B (line 1)"},
      {"x\n/end PROJECT", "A2L line 2: unexpected /end PROJECT"},
      {"/begin PROJECT p\n/begin MODULE m\n\n/end PROJECT",
       "A2L line 4: /end PROJECT does not match /begin MODULE (line 2)"},
      {"\n/begin PROJECT p\n/begin MODULE m\n", "A2L line 4: missing /end MODULE for block at line 3"},
      {"/begin A \"open /end A", "A2L line 1: unterminated string"},
  };
  for (const auto& c : cases) {
    auto tree = parseTree(c.text);
    ASSERT_FALSE(tree.ok()) << c.text;
    EXPECT_EQ(tree.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(tree.error().message, c.message) << c.text;
  }
}

TEST(BlockTree, NestingIsLimited) {
  std::string deep;
  // One block per line makes the line number equal to the depth, so the first block past the limit
  // is on line kMaxBlockDepth + 1. The huge count shows that reading stops there. The expected
  // message spells out 100, which has to change along with the constant.
  for (int i = 0; i < 100000; ++i) deep += "/begin X\n";
  auto tree = parseTree(deep);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().message, "A2L line " + std::to_string(kMaxBlockDepth + 1) +
                                      ": blocks nested deeper than 100 levels at /begin X");

  // Exactly at the limit is still read.
  std::string atLimit;
  for (std::size_t i = 0; i < kMaxBlockDepth; ++i) atLimit += "/begin X ";
  for (std::size_t i = 0; i < kMaxBlockDepth; ++i) atLimit += "/end X ";
  auto read = parseTree(atLimit);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const Block* block = &read.value();
  std::size_t depth = 0;
  // Walks down the first children from the root, which itself is not counted.
  while (!block->children.empty()) {
    block = &block->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, kMaxBlockDepth);
}

TEST(BlockTree, ClosedBlockHandlerCanDropBlocks) {
  const std::string text = "/begin P 1 /begin M /begin A /end A /begin B x /end B /end M /begin K /end K /end P";
  std::vector<std::string> seen;
  // The handler runs when a block closes, so inner blocks come before the ones around them. The
  // parents run from the root inwards, and the root's empty name gives each path its leading
  // slash. Returning true drops the block from the tree.
  auto tree = parseTree(text, [&](std::span<Block* const> parents, const Block& block) {
    std::string path;
    for (const Block* parent : parents) path += std::string(parent->name) + "/";
    seen.push_back(path + std::string(block.name) + ":" + std::to_string(block.items.size()));
    return block.name == "B" || block.name == "K";
  });
  ASSERT_TRUE(tree.ok());
  // The number is the count of the block's own tokens: P has one, "1", and B has "x".
  EXPECT_EQ(seen, (std::vector<std::string>{"/P/M/A:0", "/P/M/B:1", "/P/M:0", "/P/K:0", "/P:1"}));
  const Block& p = tree.value().children.at(0);
  // K was dropped, which leaves M as the one child of P; within M, B was dropped and A is left.
  ASSERT_EQ(p.children.size(), 1u);
  ASSERT_EQ(p.children[0].children.size(), 1u);
  EXPECT_EQ(p.children[0].children[0].name, "A");
}

TEST(BlockTree, ParseBlockReadsOneBlock) {
  const std::string text = "/begin A 1 /begin B /end B 2 /end A rest";
  Lexer lexer{text};
  // The caller takes the "/begin A" off the lexer itself and hands its keyword over in block.name.
  // parseBlock then reads on from there up to the matching /end.
  auto begin = lexer.next();
  ASSERT_TRUE(begin.ok());
  Block block;
  block.name = begin.value().name;
  ASSERT_TRUE(parseBlock(lexer, block).ok());
  EXPECT_EQ(texts(block.items), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(block.children.size(), 1u);
  EXPECT_EQ(block.sourceEnd, text.find(" rest"));
  // The lexer is left right behind "/end A", so the caller can go on reading from it.
  auto rest = lexer.next();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest.value().token.text, "rest");
}

} // namespace
} // namespace q7::a2l
