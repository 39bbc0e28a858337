#include "supabase/Json.h"
#include "supabase/Error.h"

namespace supabase {

Json parseJson(const QByteArray &body)
{
    try {
        return Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::parse_error &error) {
        throw Error(0, QStringLiteral("bad_json"), QString::fromUtf8(error.what()));
    }
}

} // namespace supabase
