#pragma once

#include "core/models/KioskConfig.h"
#include "core/models/KioskOffer.h"

#include <QString>

#include <optional>
#include <variant>

// The kiosk form's values as typed: what a configuration is built from.
struct KioskFormValues
{
    QString displayName;
    QString company;
    QString phone;
    QString email;
    QString website;
    QString offerBody;
    QString expiresDays;
    QString purposeGate;
    QString guestQuestion;
    QString mode = QStringLiteral("send_only");
    QString cardKind = QStringLiteral("company");
    std::optional<QString> selectedKioskId;
};

// The clock and random source a build reads; tests fix both.
struct KioskFormEnvironment
{
    KioskOffer::Clock clock = KioskOffer::systemNow;
    KioskOffer::Draw draw = KioskOffer::uniformDraw;
};

// Builds kiosk configurations from the form. Kept apart from the screen so that the rules can
// be exercised without widgets.
class KioskForm
{
public:
    using Environment = KioskFormEnvironment;

    // Validity used when "Expires (days)" is not a whole number.
    static constexpr qint64 defaultOfferDays = 90;
    // Larger day counts are refused: at 100,000,000 days (about 274,000 years) an expiry is
    // still far inside a 64-bit count of microseconds, and its milliseconds stay below 2^53,
    // so every JSON reader (JavaScript and Dart included) reads them exactly.
    static constexpr qint64 maxOfferDays = 100000000;

    // A configuration, or the status text that explains why none could be built.
    using Result = std::variant<KioskConfig, QString>;

    static Result _buildConfig(const KioskFormValues &values, const Environment &environment = {});

    // The days of validity: the trimmed text as a whole number, else 90. Whole numbers too
    // large for 64 bits yield nothing (they are refused like any day count out of range).
    static std::optional<qint64> offerDays(const QString &text);
    static QString daysOutOfRangeText();
};
