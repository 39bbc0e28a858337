#include "supabase/Error.h"

namespace supabase {

Error::Error(int status, QString code, QString message, QString details, QString hint)
    : std::runtime_error(message.toStdString())
    , m_status(status)
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
{
}

QString Error::text() const
{
    if (!m_message.isEmpty())
        return m_message;
    if (!m_details.isEmpty())
        return m_details;
    return m_status > 0 ? QStringLiteral("HTTP %1").arg(m_status) : QStringLiteral("Network error");
}

} // namespace supabase
