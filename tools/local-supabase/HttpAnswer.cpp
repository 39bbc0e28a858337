#include "HttpAnswer.h"

#include "Crypto.h"

namespace localsupabase {

HttpAnswer restError(int status, const std::string &code, const std::string &message,
                     const std::optional<std::string> &details, const std::optional<std::string> &hint)
{
    Json body{{"code", code},
              {"details", details ? Json(*details) : Json(nullptr)},
              {"hint", hint ? Json(*hint) : Json(nullptr)},
              {"message", message}};
    HttpAnswer answer;
    answer.status = status;
    // Messages quote the request (a name, a select list), which need not be UTF-8.
    answer.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return answer;
}

} // namespace localsupabase
