/*
 * Carries a finished HTTP reply as plain data, so code can build or replace it before anything is
 * written out.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace localsupabase {

struct HttpAnswer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    // Pairs keep their order and allow a repeated name.
    std::vector<std::pair<std::string, std::string>> headers;
};

// PostgREST's error body.
HttpAnswer restError(int status, const std::string &code, const std::string &message,
                     const std::optional<std::string> &details = std::nullopt,
                     const std::optional<std::string> &hint = std::nullopt);

} // namespace localsupabase
