#pragma once

// What the scalar variables of one ELF share. An ELF of a million scalars has
// a million names but only some hundred typedef chains and type texts: names
// are kept end to end in large blocks, so a name costs its bytes and no
// allocation of its own, and each chain is kept once however many variables
// carry it. What the store hands out stays valid, and in place, for as long as
// the store lives, also when it is moved.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

class VariableTexts {
public:
  VariableTexts();
  VariableTexts(VariableTexts&&) noexcept;
  VariableTexts& operator=(VariableTexts&&) noexcept;
  ~VariableTexts();

  // A copy of the text, kept with the others.
  std::string_view keep(std::string_view text);
  // The one shared chain of these names.
  TypedefChain chain(const std::vector<std::string>& names);

private:
  struct Block;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::deque<std::vector<std::string>> chains_;
  // The names of a chain joined with NUL bytes, to the chain.
  std::unordered_map<std::string, const std::vector<std::string>*> chainIndex_;
  // Neighbouring variables are mostly members of one structure type, so the
  // chain asked for last is tried before the index.
  const std::vector<std::string>* last_ = nullptr;
};

} // namespace q7::studio
