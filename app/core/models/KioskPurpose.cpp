/*
 * Turns the question and its two button labels into JSON; the prompt is trimmed on output, while
 * the labels are written exactly as stored.
 */
#include "core/models/KioskPurpose.h"

KioskPurpose::KioskPurpose(QString prompt, QString yesLabel, QString noLabel)
    : m_prompt(std::move(prompt))
    , m_yesLabel(std::move(yesLabel))
    , m_noLabel(std::move(noLabel))
{
}

supabase::Json KioskPurpose::toJson() const
{
    supabase::Json json = supabase::Json::object();
    json["prompt"] = m_prompt.trimmed().toStdString();
    json["yes_label"] = m_yesLabel.toStdString();
    json["no_label"] = m_noLabel.toStdString();
    return json;
}
