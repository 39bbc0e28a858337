#pragma once

#include <QChar>
#include <QString>

// Material Icons glyphs by codepoint (the font's own names in the comments' place).
namespace icons {

inline constexpr char16_t usb = 0xe1e0;
inline constexpr char16_t group = 0xe7ef;
inline constexpr char16_t policy = 0xea17;
inline constexpr char16_t badge = 0xea67;
inline constexpr char16_t segment = 0xe94b;
inline constexpr char16_t leaderboard = 0xf20c;
inline constexpr char16_t history = 0xe889;
inline constexpr char16_t creditCard = 0xe870;
inline constexpr char16_t deleteForever = 0xe92b;
inline constexpr char16_t logout = 0xe9ba;
inline constexpr char16_t openInNew = 0xe89e;
inline constexpr char16_t refresh = 0xe5d5;
inline constexpr char16_t moreVertical = 0xe5d4;

inline QString glyph(char16_t codepoint)
{
    return QString(QChar(codepoint));
}

} // namespace icons
