#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>
#include <QString>

class QApplication;
class QPainter;

// The console's colours: tonal palettes generated from one seed colour and read off as the
// roles of a dark colour scheme. Tones are CIE L* (as in Material's HCT), hue and chroma are
// OKLCH, so two roles whose tones differ by 50 or more reach about 4.5:1 contrast whatever
// their hue.
namespace theme {

inline constexpr QRgb seedColor = 0xFF00E5FF;
// The "red accent" of error and status lines.
inline constexpr QRgb redAccent = 0xFFFF5252;

// All colours of one hue and chroma, indexed by tone 0 (black) to 100 (white).
class TonalPalette
{
public:
    TonalPalette(double hueDegrees, double chroma);
    static TonalPalette fromColor(QColor color);
    // The colour of this hue at the given tone, with chroma reduced where sRGB cannot show it.
    QColor tone(double tone) const;
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

struct ColorScheme
{
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor redAccent;

    static ColorScheme darkFromSeed(QRgb seed = seedColor);
};

// OKLCH of an sRGB colour: lightness 0..1, chroma, hue in degrees.
struct Oklch
{
    double lightness;
    double chroma;
    double hue;
};
Oklch toOklch(QColor color);

// WCAG 2 relative luminance and contrast ratio (1..21).
double relativeLuminance(QColor color);
double contrastRatio(QColor first, QColor second);
// `foreground` drawn with its alpha over an opaque `background`.
QColor blend(QColor foreground, QColor background);

QPalette palette(const ColorScheme &scheme);
QString styleSheet(const ColorScheme &scheme);

// The keyboard-focus ring of widgets that paint themselves, as the style sheet draws it on the
// others: two logical pixels of the primary colour, centred on `outline`.
inline constexpr qreal focusRingWidth = 2;
void paintFocusRing(QPainter &painter, const QRectF &outline, qreal radius);

// The scheme the running application uses (set by apply()).
const ColorScheme &current();
// Fonts, palette and style sheet for the whole application.
void apply(QApplication &application);

} // namespace theme
