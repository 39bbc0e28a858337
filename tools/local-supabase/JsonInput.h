#pragma once

#include "Crypto.h"

#include <jsondepth/JsonDepth.h>

#include <string_view>

namespace localsupabase {

// JSON from outside (request bodies, token parts) nests at most this deep. Parsing itself does not
// recurse, but copying, comparing and printing a value do, once per level: a body of a few
// kilobytes of '[' would otherwise take a request thread's stack.
constexpr int kMaxJsonDepth = 128;

using jsondepth::nestsDeeperThan;

// The parsed value, or a discarded one when `text` is not JSON or nests deeper than
// kMaxJsonDepth.
Json parseJsonInput(std::string_view text);

} // namespace localsupabase
