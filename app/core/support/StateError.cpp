/*
 * Chooses the wording a user reads for an exception by testing its dynamic type, backend errors
 * first.
 */
#include "core/support/StateError.h"

#include <supabase/Error.h>

StateError::StateError(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString errorText(const std::exception &error)
{
    if (const auto *backend = dynamic_cast<const supabase::Error *>(&error))
        return backend->text();
    if (const auto *state = dynamic_cast<const StateError *>(&error))
        return QStringLiteral("Bad state: ") + state->message();
    return QString::fromUtf8(error.what());
}

QString currentErrorText()
{
    try {
        // Rethrows the exception being handled to recover its type; with none active the program
        // would terminate.
        throw;
    } catch (const std::exception &error) {
        return errorText(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
