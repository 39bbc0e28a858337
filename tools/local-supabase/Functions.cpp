// /functions/v1/<name>: the gateway in front of the backend's functions. As on the hosted
// service, the caller's JWT is verified here, and the request then goes unchanged to the
// function's own process (Deno serving supabase/functions/<name>/index.ts, started beside the
// stand-in by scripts/local-backend), whose answer goes back unchanged.
#include "Server.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace localsupabase {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Headers that belong to one connection, not to the request or response they travel with.
bool hopByHop(const std::string &name)
{
    static const char *const names[]
        = {"connection", "keep-alive",     "proxy-authenticate", "proxy-authorization",
           "te",         "trailer",        "transfer-encoding",  "upgrade",
           "host",       "content-length", "server-timing"};
    const std::string key = lower(name);
    return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return key == n; });
}

} // namespace

void Server::handleFunction(const httplib::Request &request, httplib::Response &response,
                            const std::string &name)
{
    auto fail = [&](int status, const Json &body) {
        response.status = status;
        response.set_content(body.dump(), "application/json; charset=utf-8");
    };
    // The gateway verifies the JWT before any function runs.
    const auto token = bearerToken(request);
    if (!token) {
        fail(401, Json{{"msg", "Error: Missing authorization header"}});
        return;
    }
    if (m_jwt.verify(*token, 0).failure != Jwt::Failure::None) {
        fail(401, Json{{"msg", "Invalid JWT"}});
        return;
    }
    const auto function = m_config.functionPorts.find(name);
    if (function == m_config.functionPorts.end()) {
        fail(404, Json{{"msg", "Function not found"}});
        return;
    }

    httplib::Client client("127.0.0.1", function->second);
    client.set_connection_timeout(5);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    httplib::Headers headers;
    for (const auto &[key, value] : request.headers) {
        if (!hopByHop(key) && lower(key) != "content-type")
            headers.emplace(key, value);
    }
    // The function sees the path from its own name on, as under the hosted runtime; the raw
    // request target keeps the caller's encoding and query.
    const std::string_view prefix = "/functions/v1";
    const std::string path = request.target.compare(0, prefix.size(), prefix) == 0
        ? request.target.substr(prefix.size())
        : "/" + name;
    const std::string contentType = request.get_header_value("Content-Type");

    httplib::Result result = [&] {
        if (request.method == "GET")
            return client.Get(path, headers);
        if (request.method == "DELETE")
            return client.Delete(path, headers, request.body, contentType);
        if (request.method == "PUT")
            return client.Put(path, headers, request.body, contentType);
        if (request.method == "PATCH")
            return client.Patch(path, headers, request.body, contentType);
        return client.Post(path, headers, request.body, contentType);
    }();
    if (!result) {
        response.set_header("x-relay-error", "true");
        fail(
            502,
            Json{{"msg", "The function " + name + " is not running: " + httplib::to_string(result.error())}});
        return;
    }
    response.status = result->status;
    for (const auto &[key, value] : result->headers) {
        if (!hopByHop(key) && lower(key) != "content-type")
            response.set_header(key, value);
    }
    response.set_content(result->body, result->get_header_value("Content-Type"));
}

} // namespace localsupabase
