/*
 * Turns the typed form texts into a kiosk configuration, or into a status text when the offer's
 * expiry is out of range. Blank optional texts become unset parts, and the expiry days go through
 * offerDays before the offer is built. The offer's times and random number come from the
 * environment's clock and draw.
 */
#include "core/models/KioskForm.h"

#include <limits>

namespace {

std::optional<QString> nonEmptyTrimmed(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// QChar::isDigit() would also accept the digits of other scripts; here such text is not a whole
// number.
bool isAsciiDigit(QChar character)
{
    return character >= QLatin1Char('0') && character <= QLatin1Char('9');
}

} // namespace

std::optional<qint64> KioskForm::offerDays(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype position = 0;
    bool negative = false;
    if (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char('-') || trimmed.front() == QLatin1Char('+'))) {
        negative = trimmed.front() == QLatin1Char('-');
        position = 1;
    }
    // Blank text and a lone sign both end here.
    if (position >= trimmed.size())
        return defaultOfferDays;
    for (qsizetype index = position; index < trimmed.size(); ++index) {
        if (!isAsciiDigit(trimmed.at(index)))
            return defaultOfferDays;
    }
    // A whole number: out of range when it does not fit, never silently 90.
    bool ok = false;
    // The sign is left out, so "-5" is parsed as 5 and negated below. That negation cannot
    // overflow, because a magnitude above the largest qint64 has already failed to parse.
    const qint64 magnitude = QStringView(trimmed).mid(position).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

QString KioskForm::daysOutOfRangeText()
{
    return QStringLiteral("Expires (days) must be between -%1 and %1.").arg(maxOfferDays);
}

KioskForm::Result KioskForm::_buildConfig(const KioskFormValues &values, const Environment &environment)
{
    const std::optional<qint64> days = offerDays(values.expiresDays);

    // Without a selected kiosk the id comes from the clock: 1700000000123 ms gives
    // usb_1700000000123.
    const QString kioskId = values.selectedKioskId
        ? *values.selectedKioskId
        : QLatin1String("usb_") + QString::number(KioskOffer::floorMs(environment.clock()));

    KioskProfile profile(values.displayName.trimmed(), values.company.trimmed(),
                         nonEmptyTrimmed(values.phone), nonEmptyTrimmed(values.email),
                         nonEmptyTrimmed(values.website));

    std::optional<KioskOffer> offer;
    if (const std::optional<QString> body = nonEmptyTrimmed(values.offerBody)) {
        // Only an offer needs the days; without one they are not looked at.
        if (!days || *days > maxOfferDays || *days < -maxOfferDays)
            return daysOutOfRangeText();
        const KioskInstant base = environment.clock();
        // Relies on the range check above: 100,000,000 days are 8.64e18 microseconds, just inside
        // the 64-bit limit of about 9.22e18.
        const std::chrono::microseconds validity = std::chrono::days(*days);
        constexpr auto limit = std::numeric_limits<std::chrono::microseconds::rep>::max();
        const auto baseCount = base.time_since_epoch().count();
        // Compares before adding, since signed overflow is undefined: a positive validity could
        // pass the upper end, a negative one the lower end.
        if ((validity.count() > 0 && baseCount > limit - validity.count())
            || (validity.count() < 0 && baseCount < std::numeric_limits<qint64>::min() - validity.count()))
            return daysOutOfRangeText();
        // create() reads the clock again, so the creation time can differ from base.
        offer = KioskOffer::create(*body, base + validity, environment.clock, environment.draw);
    }

    std::optional<KioskPurpose> purpose;
    if (const std::optional<QString> prompt = nonEmptyTrimmed(values.purposeGate))
        purpose = KioskPurpose(*prompt);

    QList<KioskRequest> requests;
    if (const std::optional<QString> prompt = nonEmptyTrimmed(values.guestQuestion))
        requests.append(KioskRequest(*prompt));

    // The card id and broadcast keep their defaults, "venue" and false.
    return KioskConfig(kioskId, values.mode, std::move(profile), std::move(offer), std::move(purpose),
                       std::move(requests), values.cardKind);
}
