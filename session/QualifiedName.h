#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace q7::session {

// A signal across the sources of a workspace is named "SOURCE:SIGNAL", the
// source being an ECU or bus name (which therefore holds no ':').

// (text before the first ':', text after it); without ':' the source part is
// empty and the signal part is the whole name. Both view the argument.
std::pair<std::string_view, std::string_view> splitQualifiedName(std::string_view name);

// source + ":" + signal, or the signal alone for an empty source.
std::string qualifiedName(std::string_view source, std::string_view signal);

} // namespace q7::session
