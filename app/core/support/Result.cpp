/*
 * Sorts exceptions into failure kinds, so that callers can choose a next step without reading the
 * text. fromCurrentException() rethrows what is being handled and hands it to fromException(),
 * which tests for a backend error, then a StateError, and otherwise gives Other.
 */
#include "core/support/Result.h"

#include "core/support/StateError.h"

#include <supabase/Error.h>

namespace {

FailureKind kindOfStatus(int status, const QString &code)
{
    if (status == 0)
        return code == u"cancelled" ? FailureKind::Cancelled : FailureKind::Network;
    switch (status) {
    case 401:
    case 403:
        return FailureKind::NotPermitted;
    case 404:
        return FailureKind::NotFound;
    case 409:
        return FailureKind::Conflict;
    case 400:
    case 422:
        return FailureKind::InvalidInput;
    case 408:
    case 502:
    case 503:
    case 504:
        // A gateway that gave up: the backend may still have done it.
        return FailureKind::Network;
    // Includes the remaining server errors: 500 gives Other, while 503 gives Network and so counts
    // as an unknown outcome.
    default:
        return FailureKind::Other;
    }
}

} // namespace

Failure Failure::fromException(const std::exception &error)
{
    if (const auto *backend = dynamic_cast<const supabase::Error *>(&error))
        return {kindOfStatus(backend->status(), backend->code()), errorText(error)};
    if (dynamic_cast<const StateError *>(&error))
        return {FailureKind::NotPermitted, errorText(error)};
    return {FailureKind::Other, errorText(error)};
}

Failure Failure::fromCurrentException()
{
    try {
        // With no exception being handled, a bare throw ends the program through std::terminate.
        throw;
    } catch (const std::exception &error) {
        return fromException(error);
    } catch (...) {
        return {FailureKind::Other, QStringLiteral("Unknown error")};
    }
}
