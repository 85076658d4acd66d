// The A2L tokenizer and block tree: tokens move forward through the text and
// lie inside it, and every block's offsets frame its "/begin" and "/end".

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "a2l/BlockTree.h"
#include "a2l/Lexer.h"
#include "fuzz/FuzzInput.h"

using namespace q7;

namespace {

// An empty part passes whatever its pointer is, since a default string_view points nowhere in the
// text. A part may end exactly where the whole ends.
bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkBlock(const a2l::Block& block, std::string_view text, std::size_t depth) {
  if (depth > a2l::kMaxBlockDepth + 1) std::abort();
  // A block with an empty name skips the offset checks, but its items and children are still
  // checked.
  if (!block.name.empty()) {
    if (!(block.sourceBegin <= block.endTagBegin && block.endTagBegin <= block.sourceEnd &&
          block.sourceEnd <= text.size()))
      std::abort();
    // substr throws when its start lies past the end, so the range check above must come first.
    // For "/begin A /end A" the offsets are 0 and 9.
    if (text.substr(block.sourceBegin, 6) != "/begin" || text.substr(block.endTagBegin, 4) != "/end") std::abort();
  }
  for (const a2l::Token& token : block.items) {
    if (!inside(token.text, text)) std::abort();
    (void)token.exactInteger();
  }
  (void)block.uintAfter("EVENT");
  (void)block.textAfter(0, "FORMAT");
  (void)block.numberAfter(0, "ECU_ADDRESS");
  std::vector<std::uint16_t> events;
  block.collectEvents(events);
  for (const a2l::Block& child : block.children) checkBlock(child, text, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::FuzzInput::text({data, size});
  a2l::Lexer lexer{text};
  std::size_t previous = 0;
  for (;;) {
    auto lexeme = lexer.next();
    if (!lexeme.ok()) break;
    // An unchanged position is accepted; only a step back or past the end aborts.
    if (lexer.position < previous || lexer.position > text.size()) std::abort();
    previous = lexer.position;
    const a2l::Lexeme& l = lexeme.value();
    if (l.kind == a2l::LexemeKind::EndOfText) break;
    if (l.kind == a2l::LexemeKind::Token) {
      if (!inside(l.token.text, text)) std::abort();
      if (l.token.kind == a2l::TokenKind::String) (void)a2l::unescape(l.token.text);
      (void)l.token.exactInteger();
    } else if (!inside(l.name, text) || l.start > l.end || l.end > text.size()) {
      std::abort();
    }
  }
  // Parses the whole text again, also when the loop above stopped at a lexer error. A parse
  // failure is an accepted outcome.
  auto tree = a2l::parseTree(text);
  if (tree.ok()) checkBlock(tree.value(), text, 0);
  return 0;
}
