/*
 * Registers the embedded font files with Qt and builds fonts and title labels that refer to them
 * by family name. loadFonts() has to run before text in these families is drawn, or Qt substitutes
 * another font. Sizes are rounded to whole numbers, since QFont takes its pixel size as an
 * integer.
 */
#include "gui/widgets/Typography.h"

#include <QFontDatabase>
#include <QLabel>

// The fonts are compiled into the static gui library, whose resource initialiser the linker
// would drop unless something refers to it.
static void initResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper stands outside
    // typography.
    Q_INIT_RESOURCE(resources);
}

namespace typography {

void loadFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the files are read, so one that fails is logged once and not tried again by a
    // later call.
    loaded = true;
    initResources();
    for (const char *file :
         {":/fonts/Orbitron-Regular.ttf", ":/fonts/Orbitron-Bold.ttf", ":/fonts/Inter-Regular.otf",
          ":/fonts/Inter-Medium.otf", ":/fonts/Inter-SemiBold.otf", ":/fonts/MaterialIcons-Regular.ttf"}) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            qWarning("[Fonts] could not load %s", file);
    }
}

QFont titleFont(qreal size, qreal letterSpacing)
{
    QFont font(QStringLiteral("Orbitron"));
    font.setPixelSize(qRound(size));
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QFont bodyFont(qreal size)
{
    QFont font(QStringLiteral("Inter"));
    // Without a positive size the font is left at the default, as setPixelSize() accepts only
    // values above zero.
    if (size > 0)
        font.setPixelSize(qRound(size));
    return font;
}

QFont monospaceFont(qreal size)
{
    // Consolas where the system has it (Windows), the system's own fixed-pitch font elsewhere.
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Consolas"))
        ? QFont(QStringLiteral("Consolas"))
        : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Steers Qt towards another monospace family should the chosen one not be matched.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(qRound(size));
    return font;
}

QFont iconFont(qreal size)
{
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(qRound(size));
    return font;
}

QLabel *makeTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(titleFont(18));
    label->setObjectName(QStringLiteral("screenTitle"));
    return label;
}

QLabel *makeSectionHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(titleFont(16));
    return label;
}

QLabel *makeMediumTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = bodyFont(14);
    // Corresponds to the weight of the Inter-SemiBold file registered by loadFonts().
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace typography
