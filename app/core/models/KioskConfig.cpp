/*
 * Holds a kiosk's settings and writes them as JSON. toJson() assembles the document from the
 * nested parts' own toJson(), and encodeJson() turns that same document into text, so both forms
 * carry the same members.
 */
#include "core/models/KioskConfig.h"

KioskConfig::KioskConfig(QString kioskId, QString mode, KioskProfile profile, std::optional<KioskOffer> offer,
                         std::optional<KioskPurpose> purpose, QList<KioskRequest> requests, QString cardKind,
                         QString cardId, bool broadcast)
    : m_kioskId(std::move(kioskId))
    , m_mode(std::move(mode))
    , m_cardId(std::move(cardId))
    , m_profile(std::move(profile))
    , m_offer(std::move(offer))
    , m_purpose(std::move(purpose))
    , m_requests(std::move(requests))
    , m_broadcast(broadcast)
    , m_cardKind(std::move(cardKind))
{
}

supabase::Json KioskConfig::toJson() const
{
    supabase::Json json = supabase::Json::object();
    json["kiosk_id"] = m_kioskId.toStdString();
    json["mode"] = m_mode.toStdString();
    json["card_id"] = m_cardId.toStdString();
    json["profile"] = m_profile.toJson();
    // An unset offer or purpose leaves its member out instead of writing null.
    if (m_offer)
        json["offer"] = m_offer->toJson();
    if (m_purpose)
        json["purpose"] = m_purpose->toJson();
    if (!m_requests.isEmpty()) {
        supabase::Json requests = supabase::Json::array();
        // The limit applies here and not in the constructor: with five requests, requests()
        // returns five while the document gets the first three.
        for (qsizetype index = 0; index < m_requests.size() && index < maxRequests; ++index)
            requests.push_back(m_requests.at(index).toJson());
        json["requests"] = std::move(requests);
    }
    json["broadcast"] = m_broadcast;
    json["card_kind"] = m_cardKind.toStdString();
    return json;
}

// The replace handler puts U+FFFD where a string is not valid UTF-8; the default handler would
// throw.
QString KioskConfig::encodeJson() const
{
    // nlohmann's indented form is exactly the kiosk file's layout: "key": value, one member a
    // line, {} and [] for empty containers, only quote, backslash and control characters
    // escaped.
    return QString::fromStdString(toJson().dump(2, ' ', false, supabase::Json::error_handler_t::replace));
}
