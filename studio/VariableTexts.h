#pragma once

// What the scalar variables of one ELF share. An ELF of a million scalars has
// a million names but only some hundred typedef chains and some thousand
// leaf shapes: names are kept end to end in large blocks, so a name costs its
// bytes and no allocation of its own, and each chain and shape is kept once
// however many variables carry it. What the store hands out stays valid, and
// in place, for as long as the store lives, also when it is moved.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "elf/A2lNames.h"

namespace q7::studio {

// A typedef chain shared by every variable declared with it; it reads like
// the list of names it stands for.
class TypedefChain {
public:
  TypedefChain();
  explicit TypedefChain(const std::vector<std::string>* names) : names_(names) {}

  const std::vector<std::string>& names() const { return *names_; }
  operator const std::vector<std::string>&() const { return *names_; }
  auto begin() const { return names_->begin(); }
  auto end() const { return names_->end(); }
  std::size_t size() const { return names_->size(); }
  bool empty() const { return names_->empty(); }
  const std::string& front() const { return names_->front(); }
  const std::string& operator[](std::size_t i) const { return (*names_)[i]; }
  bool operator==(const std::vector<std::string>& other) const { return *names_ == other; }

private:
  const std::vector<std::string>* names_;
};

// What a scalar leaf has in common with the leaves at the same place of
// every variable of its type: all but its name and address.
struct LeafShape {
  std::int32_t typeIndex = -1; // past typedefs and qualifiers; -1 when unresolved
  bool isBitField = false;
  std::uint64_t size = 0;
  std::uint64_t bitMask = 0;
  TypedefChain typedefs;
  std::string_view typeText; // first typedef, else the C type name
  const elf2a2l::A2lDataType* a2lType = nullptr;

  bool operator==(const LeafShape& other) const;
  // The shape of a leaf nothing is known of.
  static const LeafShape& none();
};

class VariableTexts {
public:
  VariableTexts();
  VariableTexts(VariableTexts&&) noexcept;
  VariableTexts& operator=(VariableTexts&&) noexcept;
  ~VariableTexts();

  // A copy of the text, kept with the others.
  std::string_view keep(std::string_view text);
  // A copy of the two texts one after the other.
  std::string_view keep(std::string_view head, std::string_view tail);
  // The one shared chain of these names.
  TypedefChain chain(const std::vector<std::string>& names);
  // The one shared copy of this shape; its type text is kept by the store
  // too unless it is the chain's.
  const LeafShape* shape(const LeafShape& shape);

private:
  struct Block;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::deque<std::vector<std::string>> chains_;
  // The names of a chain joined with NUL bytes, to the chain.
  std::unordered_map<std::string, const std::vector<std::string>*> chainIndex_;
  // Neighbouring variables are mostly members of one structure type, so the
  // chain asked for last is tried before the index.
  const std::vector<std::string>* last_ = nullptr;
  struct ShapeHash {
    std::size_t operator()(const LeafShape& shape) const;
  };
  std::deque<LeafShape> shapes_;
  std::unordered_map<LeafShape, const LeafShape*, ShapeHash> shapeIndex_;
};

} // namespace q7::studio
