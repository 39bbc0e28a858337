/*
 * Generates a dark colour scheme from a seed colour and installs it, with fonts, palette and style
 * sheet, on the application. Colours travel from sRGB through linear light to OKLCH, where hue and
 * chroma are picked; a search then finds the lightness that gives a requested tone, and the result
 * returns to sRGB. The resulting scheme feeds two outputs, a QPalette and a style sheet whose
 * @role placeholders are replaced by colours. One function-local static holds the scheme in use;
 * apply() overwrites it before building both outputs, and self-painting code reads it through
 * current().
 */
#include "gui/widgets/Theme.h"

#include "gui/widgets/Typography.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace theme {
namespace {

// Channels in linear light, nominally 0 to 1. Values outside that range are legal here: they mark
// a colour that sRGB cannot show, and inGamut() relies on seeing them unclamped.
struct LinearRgb
{
    double red, green, blue;
};

// Undoes the sRGB transfer curve, so that sums and weights work on light rather than on encoded
// values. The short straight piece near black meets the power curve at the threshold; an encoded
// 0.5 comes out as about 0.214.
double toLinear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Inverse of toLinear(): 0.214 goes back to about 0.5. The threshold is the linear counterpart of
// the other one, 0.04045 / 12.92 being about 0.0031308, so the two must change together.
double fromLinear(double channel)
{
    return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1.0 / 2.4) - 0.055;
}

// Alpha is dropped, so a translucent colour is measured as if it were opaque.
LinearRgb linearOf(QColor color)
{
    return {toLinear(color.redF()), toLinear(color.greenF()), toLinear(color.blueF())};
}

// OKLab as Björn Ottosson defines it, from and to linear sRGB.
std::array<double, 3> oklabOf(const LinearRgb &rgb)
{
    // The cube roots compress the mixed channels roughly as the eye does; the second matrix then
    // separates lightness from the two colour axes. linearFromOklch() runs the same steps
    // backwards, so its constants belong to these.
    const double l = std::cbrt(0.4122214708 * rgb.red + 0.5363325363 * rgb.green + 0.0514459929 * rgb.blue);
    const double m = std::cbrt(0.2119034982 * rgb.red + 0.6806995451 * rgb.green + 0.1073969566 * rgb.blue);
    const double s = std::cbrt(0.0883024619 * rgb.red + 0.2817188376 * rgb.green + 0.6299787005 * rgb.blue);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Turns polar chroma and hue into the two OKLab axes, then inverts oklabOf(): matrix, cube,
// matrix. The result is deliberately not clamped, because a strong chroma can push a channel below
// 0 or above 1 and gamutMapped() needs to notice that.
LinearRgb linearFromOklch(double lightness, double chroma, double hueDegrees)
{
    const double hue = hueDegrees * std::numbers::pi / 180.0;
    const double a = chroma * std::cos(hue);
    const double b = chroma * std::sin(hue);
    const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
    const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
    const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool inGamut(const LinearRgb &rgb)
{
    // Tolerance for rounding in the matrices. Without it, colours exactly on the border, such as
    // white, could count as outside by a tiny fraction and lose chroma for nothing.
    constexpr double slack = 1e-7;
    return rgb.red >= -slack && rgb.red <= 1 + slack && rgb.green >= -slack && rgb.green <= 1 + slack
        && rgb.blue >= -slack && rgb.blue <= 1 + slack;
}

// The most chroma up to `chroma` that sRGB can show at this lightness and hue.
LinearRgb gamutMapped(double lightness, double chroma, double hue)
{
    LinearRgb rgb = linearFromOklch(lightness, chroma, hue);
    if (inGamut(rgb))
        return rgb;
    // Bisects the chroma, keeping `low` at a value that fits and `high` at one that does not. It
    // starts from 0 because a grey of lightness 0 to 1 fits. With 0.2 requested the first try is
    // 0.1; after 32 halvings the remaining interval is far finer than a colour channel can
    // express.
    double low = 0, high = chroma;
    for (int step = 0; step < 32; ++step) {
        const double middle = (low + high) / 2;
        if (inGamut(linearFromOklch(lightness, middle, hue)))
            low = middle;
        else
            high = middle;
    }
    // Uses `low` rather than the middle, as `low` is the end of the interval known to fit.
    return linearFromOklch(lightness, low, hue);
}

// The weights add up to 1, so white has luminance 1 and black 0. They apply to linear light;
// encoded channel values would give wrong contrasts.
double luminanceOf(const LinearRgb &rgb)
{
    return 0.2126 * rgb.red + 0.7152 * rgb.green + 0.0722 * rgb.blue;
}

// CIE L* to relative luminance Y.
double luminanceOfTone(double tone)
{
    // The slope of the straight part of the curve near black, about 903.3. Both branches meet at
    // tone 8: 8 / 903.3 and (24 / 116) cubed are each about 0.00886. Tone 50 takes the cubic
    // branch and gives about 0.184, while the surface tone 6 takes the straight one and gives
    // about 0.0066.
    constexpr double kappa = 24389.0 / 27.0;
    const double f = (tone + 16.0) / 116.0;
    return tone > 8.0 ? f * f * f : tone / kappa;
}

QColor colorOf(const LinearRgb &rgb)
{
    // The inner clamp removes the slack that inGamut() tolerates. The outer one catches rounding
    // in the power function near 1, so that fromRgbF() receives channels within 0 to 1.
    auto channel = [](double value) { return std::clamp(fromLinear(std::clamp(value, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(channel(rgb.red)), static_cast<float>(channel(rgb.green)),
                            static_cast<float>(channel(rgb.blue)));
}

// Writes a colour in the syntax of Qt style sheets.
QString css(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    // The alpha is written as an integer from 0 to 255, as in the literal rgba() in the sheet
    // below. An opacity of 0.08 therefore appears as 20.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Sets the opacity, 0 to 1, on a copy; the scheme's own colour stays opaque.
QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

ColorScheme &currentScheme()
{
    // Built on first use, so code that asks for colours before apply() has run gets the scheme of
    // the default seed instead of invalid colours. The static is written again in apply(), so a
    // reference obtained earlier shows the new colours.
    static ColorScheme scheme = ColorScheme::darkFromSeed();
    return scheme;
}

} // namespace

// Wraps the hue into one turn, so callers may add an offset without checking: 330 + 60 becomes 30,
// and -30 becomes 330. Offsets below -360 would stay negative. The chroma is stored as asked for;
// tone() reduces it where needed.
TonalPalette::TonalPalette(double hueDegrees, double chroma)
    : m_hue(std::fmod(hueDegrees + 360.0, 360.0))
    , m_chroma(chroma)
{
}

TonalPalette TonalPalette::fromColor(QColor color)
{
    const Oklch lch = toOklch(color);
    return {lch.hue, lch.chroma};
}

QColor TonalPalette::tone(double tone) const
{
    // The two ends are returned directly: they are plain black and white whatever the hue, and
    // this also covers tones outside 0 to 100.
    if (tone <= 0)
        return QColor(0, 0, 0);
    if (tone >= 100)
        return QColor(255, 255, 255);
    // Search the OKLab lightness whose gamut-mapped colour has the tone's luminance, so that
    // contrast between tones does not depend on hue or chroma.
    const double target = luminanceOfTone(tone);
    double low = 0, high = 1;
    // Luminance rises with lightness, which is what lets a bisection find the target. The gamut
    // mapping has to happen inside the loop, because cutting chroma also shifts luminance; mapping
    // only the final colour would miss the tone.
    for (int step = 0; step < 40; ++step) {
        const double middle = (low + high) / 2;
        if (luminanceOf(gamutMapped(middle, m_chroma, m_hue)) < target)
            low = middle;
        else
            high = middle;
    }
    return colorOf(gamutMapped((low + high) / 2, m_chroma, m_hue));
}

// The distance from the grey axis is the chroma and the angle around it the hue. For greys the
// chroma is close to 0 and the angle carries no information.
Oklch toOklch(QColor color)
{
    const auto lab = oklabOf(linearOf(color));
    const double chroma = std::hypot(lab[1], lab[2]);
    double hue = std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi;
    // atan2() yields -180 to 180 degrees; negative angles are moved up a turn, so -90 is reported
    // as 270.
    if (hue < 0)
        hue += 360.0;
    return {lab[0], chroma, hue};
}

// Takes just hue and chroma from the seed; its lightness is ignored, since the tones below set
// that for each role. Equal tones give equal luminance, so another seed changes the hues but
// hardly the contrasts.
ColorScheme ColorScheme::darkFromSeed(QRgb seed)
{
    const Oklch source = toOklch(QColor::fromRgb(seed));
    // Chroma ratios follow Material's tonal-spot scheme: a vivid primary, quieter secondary,
    // a tertiary a sixth of the circle away, near-grey neutrals.
    const TonalPalette primary(source.hue, std::max(source.chroma, 0.1));
    // These chromas scale with the seed, unlike that of the primary, which has a floor of 0.1 so
    // that a dull seed still yields a visible accent. A seed chroma of 0.06 gives 0.1, 0.02 and
    // 0.03 for primary, secondary and tertiary.
    const TonalPalette secondary(source.hue, source.chroma / 3.0);
    const TonalPalette tertiary(source.hue + 60.0, source.chroma / 2.0);
    // A fixed small chroma tints the greys towards the seed's hue without letting a vivid seed
    // colour the surfaces.
    const TonalPalette neutral(source.hue, 0.012);
    const TonalPalette neutralVariant(source.hue, 0.024);
    // Independent of the seed, so errors stay red in a scheme of another hue.
    const TonalPalette error = TonalPalette::fromColor(QColor::fromRgb(0xFFB3261E));

    ColorScheme s;
    // Fill and text tones come in pairs, 80 with 20 and 30 with 90, each at least 60 apart. Tone
    // 80 on 20 gives about 7.7:1 and 90 on 30 about 7.2:1. Moving one tone of a pair calls for
    // checking the other.
    s.primary = primary.tone(80);
    s.onPrimary = primary.tone(20);
    s.primaryContainer = primary.tone(30);
    s.onPrimaryContainer = primary.tone(90);
    s.secondary = secondary.tone(80);
    s.onSecondary = secondary.tone(20);
    s.secondaryContainer = secondary.tone(30);
    s.onSecondaryContainer = secondary.tone(90);
    s.tertiary = tertiary.tone(80);
    s.onTertiary = tertiary.tone(20);
    s.tertiaryContainer = tertiary.tone(30);
    s.onTertiaryContainer = tertiary.tone(90);
    s.error = error.tone(80);
    s.onError = error.tone(20);
    s.errorContainer = error.tone(30);
    s.onErrorContainer = error.tone(90);
    // The surfaces climb from 6 to 22, so that containers stand out from the page by being
    // lighter. Text at tone 90 on tone 6 has a contrast of about 14:1.
    s.surface = neutral.tone(6);
    s.onSurface = neutral.tone(90);
    s.surfaceVariant = neutralVariant.tone(30);
    s.onSurfaceVariant = neutralVariant.tone(80);
    s.surfaceContainerLow = neutral.tone(10);
    s.surfaceContainer = neutral.tone(12);
    s.surfaceContainerHigh = neutral.tone(17);
    s.surfaceContainerHighest = neutral.tone(22);
    s.outline = neutralVariant.tone(60);
    s.outlineVariant = neutralVariant.tone(30);
    s.inverseSurface = neutral.tone(90);
    s.onInverseSurface = neutral.tone(20);
    s.inversePrimary = primary.tone(40);
    // The namespace is needed: inside the struct the plain name means the member, not the
    // constant.
    s.redAccent = QColor::fromRgb(theme::redAccent);
    return s;
}

double relativeLuminance(QColor color)
{
    return luminanceOf(linearOf(color));
}

// The order of the arguments does not matter, as the lighter one goes on top. White and black give
// 1.05 / 0.05 = 21, equal colours give 1. Alpha is ignored, so a translucent colour has to go
// through blend() first.
double contrastRatio(QColor first, QColor second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Mixes the encoded channels, not linear light, as ordinary alpha painting does. The result is
// opaque: with alpha 0.08, a foreground channel of 0 over a background channel of 1 gives 0.92.
QColor blend(QColor foreground, QColor background)
{
    const double alpha = foreground.alphaF();
    auto mix = [alpha](double top, double bottom) {
        return static_cast<float>(top * alpha + bottom * (1 - alpha));
    };
    return QColor::fromRgbF(mix(foreground.redF(), background.redF()),
                            mix(foreground.greenF(), background.greenF()),
                            mix(foreground.blueF(), background.blueF()));
}

// Gives the scheme to code that asks the palette rather than the style sheet, such as the tile
// delegate. The three groups are filled alike except for the text roles, which fade to 38 percent
// when disabled.
QPalette palette(const ColorScheme &s)
{
    QPalette p;
    const QColor disabledText = withAlpha(s.onSurface, 0.38);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, s.surface);
        p.setColor(group, QPalette::WindowText, disabled ? disabledText : s.onSurface);
        p.setColor(group, QPalette::Base, s.surfaceContainerHighest);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainer);
        p.setColor(group, QPalette::Text, disabled ? disabledText : s.onSurface);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(group, QPalette::Button, s.surfaceContainerHigh);
        p.setColor(group, QPalette::ButtonText, disabled ? disabledText : s.onSurface);
        p.setColor(group, QPalette::BrightText, s.redAccent);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::LinkVisited, s.tertiary);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        p.setColor(group, QPalette::Light, s.surfaceContainerHighest);
        p.setColor(group, QPalette::Midlight, s.surfaceContainerHigh);
        p.setColor(group, QPalette::Mid, s.outlineVariant);
        p.setColor(group, QPalette::Dark, s.surfaceContainerLow);
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    return p;
}

// Fills the scheme into a template by plain text replacement. The focus rules depend on border
// plus padding staying constant: an outlined button has 1 + 9 pixels normally and 2 + 8 with the
// ring, so changing one padding means changing its counterpart.
QString styleSheet(const ColorScheme &s)
{
    // Sizes are logical pixels: Qt scales them with the screen's device pixel ratio.
    QString sheet = QStringLiteral(R"css(
QMainWindow, #pageContent, #root { background: @surface; }
QToolTip { background: @inverseSurface; color: @onInverseSurface; border: none; padding: 4px 8px; }
QFrame#card { background: @surfaceContainer; border: 1px solid @outlineVariant; border-radius: 12px; }
QLabel { background: transparent; }
QLabel#fieldLabel { color: @onSurfaceVariant; }
QLabel#errorText, QLabel[tone="error"] { color: @redAccent; }
QLabel#subtitle { color: rgba(255, 255, 255, 153); }
QLabel#muted { color: @onSurfaceVariant; }

QPushButton { border-radius: 20px; padding: 9px 24px; font-weight: 500; min-height: 22px; }
QPushButton[variant="filled"] { background: @primary; color: @onPrimary; border: none; }
QPushButton[variant="filled"]:hover { background: @primaryHover; }
QPushButton[variant="filled"]:pressed { background: @primaryPressed; }
QPushButton[variant="outlined"] { background: transparent; color: @primary; border: 1px solid @outline; }
QPushButton[variant="outlined"]:hover, QPushButton[variant="text"]:hover { background: @primaryHoverLayer; }
QPushButton[variant="text"] { background: transparent; color: @primary; border: none; padding: 9px 12px; }
QPushButton:disabled, QPushButton[variant="filled"]:disabled { background: @disabledContainer; color: @disabledText; border: none; }
QPushButton[variant="outlined"]:disabled { background: transparent; border: 1px solid @disabledContainer; }
QPushButton[variant="text"]:disabled { background: transparent; }
QPushButton:focus, QToolButton:focus { outline: none; }
/* Keyboard focus: a ring of two logical pixels on every control; the padding gives back what
   the ring takes, so nothing moves. On a filled button the ring is dark inside the fill. */
QPushButton[variant="filled"]:focus { border: 2px solid @onPrimary; padding: 7px 22px; }
QPushButton[variant="outlined"]:focus { border: 2px solid @primary; padding: 8px 23px; }
QPushButton[variant="text"]:focus { border: 2px solid @primary; padding: 7px 10px; }

QToolButton#iconButton { background: transparent; color: @onSurfaceVariant; border: none; border-radius: 20px; padding: 8px; }
QToolButton#iconButton:hover { background: @onSurfaceHoverLayer; color: @onSurface; }
QToolButton#iconButton:focus { border: 2px solid @primary; padding: 6px; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background: @surfaceContainerHighest; color: @onSurface; border: 1px solid @outline;
    border-radius: 4px; padding: 8px 12px; selection-background-color: @primary; selection-color: @onPrimary; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border: 2px solid @primary; padding: 7px 11px; }
QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled { color: @disabledText; border-color: @disabledContainer; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/icons/arrow_drop_down.png); width: 24px; height: 24px; }
QComboBox QAbstractItemView { background: @surfaceContainerHigh; color: @onSurface; border: 1px solid @outlineVariant;
    selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer; outline: none; }
QComboBox#orgSwitcher { background: transparent; border: none; padding: 6px 8px; color: @onSurface; }
QComboBox#orgSwitcher:hover { background: @onSurfaceHoverLayer; border-radius: 8px; }
QComboBox#orgSwitcher:focus { border: 2px solid @primary; border-radius: 8px; padding: 4px 6px; }

#topBar { background: @surfaceContainer; border-bottom: 1px solid @outlineVariant; }
#topBar QLabel#signedInAs { color: @onSurfaceVariant; }
#navigationRail { background: @surface; }
QFrame#divider { background: @outlineVariant; border: none; }

QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: @outlineVariant; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: @outline; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QTableView, QTableWidget, QListView, QTreeView { background: @surfaceContainerLow; color: @onSurface;
    border: 1px solid @outlineVariant; border-radius: 8px; gridline-color: @outlineVariant;
    selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer; }
QTableView:focus, QTableWidget:focus, QListView:focus, QTreeView:focus { border: 2px solid @primary; }
/* Tile lists draw their rows like the tiles of a page, focus ring on the current row. */
QListView#tileList, QListView#tileList:focus { background: transparent; border: none; }
QHeaderView::section { background: @surfaceContainer; color: @onSurfaceVariant; border: none;
    border-bottom: 1px solid @outlineVariant; padding: 6px 8px; font-weight: 600; }
QCheckBox, QRadioButton { color: @onSurface; spacing: 8px; border: 2px solid transparent; border-radius: 4px; padding: 2px; }
QCheckBox:focus, QRadioButton:focus { border-color: @primary; }
QSlider::groove:horizontal { height: 4px; background: @surfaceContainerHighest; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @primary; border-radius: 2px; }
QSlider::handle:horizontal { background: @primary; width: 18px; height: 18px; margin: -7px 0; border-radius: 9px; }
QSlider::handle:horizontal:focus { background: @onSurface; border: 2px solid @primary; width: 14px; height: 14px; }
QProgressBar { background: @surfaceContainerHighest; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: @primary; border-radius: 2px; }
QMenu { background: @surfaceContainerHigh; color: @onSurface; border: 1px solid @outlineVariant; padding: 4px 0; }
QMenu::item { padding: 6px 24px; }
QMenu::item:selected { background: @onSurfaceHoverLayer; }
QDialog, QMessageBox { background: @surfaceContainerHigh; }
)css");
    const std::initializer_list<std::pair<const char *, QColor>> roles = {
        // Longer names first: "@primaryHover" must not be eaten by "@primary".
        {"@primaryHoverLayer", withAlpha(s.primary, 0.08)},
        {"@primaryHover", blend(withAlpha(s.onPrimary, 0.08), s.primary)},
        {"@primaryPressed", blend(withAlpha(s.onPrimary, 0.12), s.primary)},
        {"@onSurfaceHoverLayer", withAlpha(s.onSurface, 0.08)},
        {"@disabledContainer", withAlpha(s.onSurface, 0.12)},
        {"@disabledText", withAlpha(s.onSurface, 0.38)},
        {"@onPrimary", s.onPrimary},
        {"@primary", s.primary},
        {"@onSecondaryContainer", s.onSecondaryContainer},
        {"@secondaryContainer", s.secondaryContainer},
        {"@onInverseSurface", s.onInverseSurface},
        {"@inverseSurface", s.inverseSurface},
        {"@surfaceContainerHighest", s.surfaceContainerHighest},
        {"@surfaceContainerHigh", s.surfaceContainerHigh},
        {"@surfaceContainerLow", s.surfaceContainerLow},
        {"@surfaceContainer", s.surfaceContainer},
        {"@onSurfaceVariant", s.onSurfaceVariant},
        {"@onSurface", s.onSurface},
        {"@surface", s.surface},
        {"@outlineVariant", s.outlineVariant},
        {"@outline", s.outline},
        {"@redAccent", s.redAccent},
    };
    // Runs in list order over the whole sheet. A new placeholder in the template needs an entry
    // above, or its name stays in the sheet as text. The inserted values contain no @, so a later
    // pass cannot alter them.
    for (const auto &[name, color] : roles)
        sheet.replace(QLatin1String(name), css(color));
    return sheet;
}

void paintFocusRing(QPainter &painter, const QRectF &outline, qreal radius)
{
    // Saving and restoring keeps the pen, brush and antialiasing from leaking into what the caller
    // paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The pen straddles the outline, half its width on either side. A widget that must not paint
    // beyond its edge has to pass a rectangle inset by focusRingWidth / 2, that is 1 pixel, as
    // TileDelegate::paint() does.
    painter.setPen(QPen(current().primary, focusRingWidth));
    painter.drawRoundedRect(outline, radius, radius);
    painter.restore();
}

const ColorScheme &current()
{
    return currentScheme();
}

// Takes effect in order: fonts are loaded before they are requested, and the scheme is replaced
// before palette() and styleSheet() read it through current().
void apply(QApplication &application)
{
    typography::loadFonts();
    currentScheme() = ColorScheme::darkFromSeed(seedColor);

    // "Segoe UI" is the default family where the system has it; text styles are set in Inter.
    QFont defaultFont = typography::bodyFont(14);
    // Replaces the families but keeps the size and other attributes of the body font. Inter
    // follows as the fallback where the first family is missing.
    defaultFont.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Inter")});
    QApplication::setFont(defaultFont);
    // Requested afresh, because the families of defaultFont have just been replaced. The
    // class-specific fonts have to follow the general setFont() call, which discards those set
    // earlier.
    const QFont textStyle = typography::bodyFont(14);
    for (const char *textWidget : {"QLabel", "QLineEdit", "QPlainTextEdit", "QTextEdit", "QAbstractButton",
                                   "QComboBox", "QAbstractItemView", "QHeaderView", "QSpinBox", "QMenu"})
        QApplication::setFont(textStyle, textWidget);

    // A fixed base style gives the palette and style sheet the same ground on each platform,
    // instead of native drawing.
    application.setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(palette(current()));
    application.setStyleSheet(styleSheet(current()));
}

} // namespace theme
