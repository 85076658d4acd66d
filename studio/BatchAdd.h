#pragma once

// The --add patterns of a batch run: the "ELF only" rows they mark for
// adding, and what they leave out.

#include <string>
#include <vector>

#include "studio/StudioDocument.h"

namespace q7::studio {

// Marks each "ELF only" row whose name one of the patterns matches (the
// first in order that does) for adding. The warnings, in this order: each
// variable a pattern matches that cannot be added, with its type (a type
// without an A2L data type, a variable without scalar leaves, one in
// thread-local storage), one per global variable; then each pattern that
// matches no row at all, quoted, with the way to the leaves of a variable of
// that name (an array's "temps[*]", a structure's "pid.*"). A pattern that
// matches an object of the A2L only finds it there already.
std::vector<std::string> markForAdding(StudioDocument& doc, const std::vector<std::string>& patterns);

// For each warning of the ELF's load, whether it is about what the run
// writes: about the whole program, or about a variable that a pattern
// matches (by its own name or one of its leaves') or an A2L object stands
// for. The others tell of variables the run leaves alone.
std::vector<bool> warningsInPlay(const StudioDocument& doc, const std::vector<std::string>& patterns);

} // namespace q7::studio
