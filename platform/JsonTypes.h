#pragma once
// What the headers of the JSON readers name: the node they read from and the
// rules they read by. The JSON library itself, whose header costs a source
// more to compile than most of its own code, is needed only where a value is
// read (platform/JsonRead.h).

namespace q7::platform {

class JsonNode;
class JsonError;

// Whether true and false stand for 1 and 0 where a number is expected.
enum class JsonBooleans { asNumbers, refused };

// Whether comments ("//" to the end of the line, "/* */") count as white space.
enum class JsonComments { allowed, refused };

} // namespace q7::platform
