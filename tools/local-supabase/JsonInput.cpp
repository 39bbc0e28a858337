/*
 * Parses JSON from outside after checking its nesting, reporting failure as a discarded value.
 */
#include "JsonInput.h"

namespace localsupabase {

Json parseJsonInput(std::string_view text)
{
    if (nestsDeeperThan(text, kMaxJsonDepth))
        return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

} // namespace localsupabase
