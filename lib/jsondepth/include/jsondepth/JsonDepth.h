#pragma once

#include <cstddef>
#include <string_view>

// Both the client and the local stand-in cap how deeply outside JSON may nest before they parse
// it: the parser does not recurse, but copying, comparing and printing a value do, once per level.
namespace jsondepth {

// True when `text` opens more than `maxDepth` arrays or objects inside one another. Brackets
// inside strings do not count; text that is not JSON at all may give either answer, since the
// parser refuses it anyway.
inline bool nestsDeeperThan(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace jsondepth
