// The kiosk configuration encoder on any form input, clock and random draw: the file text is
// JSON (whatever UTF-16 the fields hold), it reads back to the values the form gave, and day
// counts at the edges of the range are refused rather than overflowing.
#include "core/models/KioskForm.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Any UTF-16, lone surrogates included: what a text field can hold.
QString utf16(FuzzedDataProvider &input, size_t maxUnits)
{
    const std::string bytes = input.ConsumeRandomLengthString(maxUnits * 2);
    QString text(static_cast<qsizetype>(bytes.size() / 2), Qt::Uninitialized);
    std::memcpy(text.data(), bytes.data(), static_cast<size_t>(text.size()) * 2);
    return text;
}

// A field as the file holds it: trimmed, and in UTF-8 (lone surrogates replaced).
std::string stored(const QString &value)
{
    return value.trimmed().toStdString();
}

void expectMember(const supabase::Json &object, const char *key, const QString &typed)
{
    const std::string value = stored(typed);
    const auto found = object.find(key);
    if (value.empty() ? found != object.end() : (found == object.end() || *found != value))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    KioskFormValues values;
    values.displayName = utf16(input, 16);
    values.company = utf16(input, 16);
    values.phone = utf16(input, 16);
    values.email = utf16(input, 16);
    values.website = utf16(input, 16);
    values.offerBody = utf16(input, 16);
    values.expiresDays
        = input.ConsumeBool() ? QString::number(input.ConsumeIntegral<qint64>()) : utf16(input, 12);
    values.purposeGate = utf16(input, 16);
    values.guestQuestion = utf16(input, 16);
    values.mode = input.ConsumeBool() ? QStringLiteral("send_only") : utf16(input, 8);
    values.cardKind = input.ConsumeBool() ? QStringLiteral("company") : utf16(input, 8);
    if (input.ConsumeBool())
        values.selectedKioskId = utf16(input, 12);

    const KioskInstant now{std::chrono::microseconds(input.ConsumeIntegral<qint64>())};
    const quint32 draw = input.ConsumeIntegralInRange<quint32>(0, KioskOffer::drawLimit - 1);
    KioskFormEnvironment environment;
    environment.clock = [now] { return now; };
    environment.draw = [draw] { return draw; };

    const KioskForm::Result result = KioskForm::_buildConfig(values, environment);
    const auto *config = std::get_if<KioskConfig>(&result);
    if (!config)
        return 0; // a status text: the day count was refused

    const QByteArray file = config->encodeJson().toUtf8();
    const supabase::Json json = supabase::Json::parse(file.constBegin(), file.constEnd());
    const supabase::Json &profile = json.at("profile");
    expectMember(profile, "display_name", values.displayName);
    expectMember(profile, "company_name", values.company);
    expectMember(profile, "phone", values.phone);
    expectMember(profile, "email", values.email);
    expectMember(profile, "website", values.website);
    if (json.contains("offer") != !values.offerBody.trimmed().isEmpty())
        std::abort();
    if (json.contains("offer")) {
        const supabase::Json &offer = json.at("offer");
        expectMember(offer, "body", values.offerBody);
        const qint64 created = offer.at("created_at_ms").get<qint64>();
        if (created != KioskOffer::floorMs(now))
            std::abort();
        const auto days = KioskForm::offerDays(values.expiresDays);
        if (!days || offer.at("expires_at_ms").get<qint64>() - created != *days * 86400000)
            std::abort();
    }
    if (json.at("mode") != values.mode.toStdString() || json.at("card_kind") != values.cardKind.toStdString())
        std::abort();
    return 0;
}
