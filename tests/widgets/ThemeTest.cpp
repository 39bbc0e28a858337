/*
 * Checks the colour arithmetic of the theme and then uses it to judge the dark scheme made from a
 * seed. contrastRatio() is held against known figures, because the readability tests are worth no
 * more than that function. Those tests take pairs of text and background from a scheme and ask for
 * 4.5:1, first for the theme's own seed and then for others. The remaining tests look at hue and
 * lightness: primary colours must stay near the seed's hue, and a tone must give the luminance its
 * number promises.
 */
#include "gui/widgets/Theme.h"

#include <QTest>

// The dark scheme generated from the seed: every on-colour must be readable on the colour it
// is drawn on (WCAG AA, 4.5:1), and tones must mean the same lightness whatever the hue.
class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contrastFormulaMatchesWcag_data()
    {
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("second");
        QTest::addColumn<double>("ratio");
        // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance. White on black
        // gives 1.05 / 0.05 = 21, the largest value there is, and a colour on itself gives 1, the
        // smallest.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
        // Published WCAG figures: #767676 on white is the lightest grey that passes AA.
        QTest::newRow("grey 767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        // Pure red has a luminance of 0.2126, so the ratio is 1.05 / 0.2626, about 3.998. The
        // tolerance of 0.01 in the test lets it pass as 4.0.
        QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.0;
    }
    void contrastFormulaMatchesWcag()
    {
        QFETCH(QColor, first);
        QFETCH(QColor, second);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(theme::contrastRatio(first, second) - ratio) < 0.01,
                 qPrintable(QString::number(theme::contrastRatio(first, second))));
        // The lighter colour goes on top of the fraction whichever argument it is, so swapping
        // text and background changes nothing.
        QCOMPARE(theme::contrastRatio(first, second), theme::contrastRatio(second, first));
    }

    void onColoursReachAa_data()
    {
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        // Built once for the whole table; each row then carries two finished colours and fails
        // under its own name.
        const theme::ColorScheme s = theme::ColorScheme::darkFromSeed(theme::seedColor);
        QTest::newRow("onPrimary/primary") << s.onPrimary << s.primary;
        QTest::newRow("onPrimaryContainer/primaryContainer") << s.onPrimaryContainer << s.primaryContainer;
        QTest::newRow("onSecondary/secondary") << s.onSecondary << s.secondary;
        QTest::newRow("onSecondaryContainer/secondaryContainer")
            << s.onSecondaryContainer << s.secondaryContainer;
        QTest::newRow("onTertiary/tertiary") << s.onTertiary << s.tertiary;
        QTest::newRow("onTertiaryContainer/tertiaryContainer")
            << s.onTertiaryContainer << s.tertiaryContainer;
        QTest::newRow("onError/error") << s.onError << s.error;
        QTest::newRow("onErrorContainer/errorContainer") << s.onErrorContainer << s.errorContainer;
        QTest::newRow("onSurface/surface") << s.onSurface << s.surface;
        QTest::newRow("onSurfaceVariant/surface") << s.onSurfaceVariant << s.surface;
        // onSurfaceVariant is paired with three backgrounds, since passing on one says nothing
        // about the others. A new surface that carries text needs a row of its own.
        QTest::newRow("onSurfaceVariant/surfaceVariant") << s.onSurfaceVariant << s.surfaceVariant;
        QTest::newRow("onSurface/surfaceContainerHighest") << s.onSurface << s.surfaceContainerHighest;
        QTest::newRow("onSurfaceVariant/surfaceContainerHighest")
            << s.onSurfaceVariant << s.surfaceContainerHighest;
        QTest::newRow("onInverseSurface/inverseSurface") << s.onInverseSurface << s.inverseSurface;
        // Text drawn in accent colours on the page and on cards.
        QTest::newRow("primary/surface") << s.primary << s.surface;
        QTest::newRow("primary/surfaceContainer") << s.primary << s.surfaceContainer;
        QTest::newRow("redAccent/surface") << s.redAccent << s.surface;
        QTest::newRow("redAccent/surfaceContainer") << s.redAccent << s.surfaceContainer;
        // The sign-in subtitle: white at 60 % opacity on the card.
        QTest::newRow("subtitle/surfaceContainer")
            << theme::blend(QColor(255, 255, 255, 153), s.surfaceContainer) << s.surfaceContainer;
    }
    void onColoursReachAa()
    {
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        // The formula knows only opaque colours. That is why the subtitle's white, with alpha 153
        // of 255, was blended onto its card in the data: the colour measured is the one that is
        // seen.
        const double ratio = theme::contrastRatio(foreground, background);
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3:1")
                                .arg(foreground.name(), background.name())
                                .arg(ratio, 0, 'f', 2)));
    }

    // The scheme is generated, not fixed: other seeds must pass too.
    void everySeedKeepsAa_data()
    {
        // The values are 0xAARRGGBB; the leading FF makes them opaque.
        QTest::addColumn<QRgb>("seed");
        QTest::newRow("cyan seed") << QRgb(0xFF00E5FF);
        QTest::newRow("yellow") << QRgb(0xFFFFEB3B);
        QTest::newRow("deep blue") << QRgb(0xFF1A237E);
        QTest::newRow("red") << QRgb(0xFFFF0000);
        // Equal channels mean no chroma and so no real hue, which the generator has to cope with
        // as well.
        QTest::newRow("grey") << QRgb(0xFF808080);
    }
    void everySeedKeepsAa()
    {
        QFETCH(QRgb, seed);
        const theme::ColorScheme s = theme::ColorScheme::darkFromSeed(seed);
        // A selection of the pairs in onColoursReachAa_data(). Tertiary, error, inverse and accent
        // colours are checked for the theme's own seed only.
        const QList<std::pair<QColor, QColor>> pairs = {
            {s.onPrimary, s.primary},     {s.onPrimaryContainer, s.primaryContainer},
            {s.onSecondary, s.secondary}, {s.onSecondaryContainer, s.secondaryContainer},
            {s.onSurface, s.surface},     {s.onSurfaceVariant, s.surfaceContainerHighest},
        };
        // QVERIFY2 leaves the function at the first pair that fails, so later pairs of that seed
        // go unreported until it passes.
        for (const auto &[foreground, background] : pairs)
            QVERIFY2(theme::contrastRatio(foreground, background) >= 4.5,
                     qPrintable(foreground.name() + QStringLiteral(" on ") + background.name()));
    }

    void primaryKeepsTheSeedsHue()
    {
        const theme::ColorScheme s = theme::ColorScheme::darkFromSeed(theme::seedColor);
        // Hue is an angle, and the subtraction below does not wrap round at 360: 359 and 1 would
        // count as 358 apart. The test therefore relies on a seed whose hue lies clear of zero.
        const double seedHue = theme::toOklch(QColor::fromRgb(theme::seedColor)).hue;
        for (const QColor &color : {s.primary, s.primaryContainer, s.onPrimaryContainer})
            QVERIFY2(qAbs(theme::toOklch(color).hue - seedHue) < 3.0, qPrintable(color.name()));
    }

    // A tone is a lightness (CIE L*): equal tones have equal luminance in every hue.
    void toneIsLightness_data()
    {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::newRow("cyan") << 205.0 << 0.15;
        QTest::newRow("red") << 29.0 << 0.2;
        // A blue this strong does not exist in sRGB at tone 90. The palette has to give up chroma
        // there and keep the lightness, or the luminance check fails.
        QTest::newRow("blue") << 264.0 << 0.3;
        // With no chroma the hue has no effect, so 0 is as good as any other value.
        QTest::newRow("grey") << 0.0 << 0.0;
    }
    void toneIsLightness()
    {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        const theme::TonalPalette palette(hue, chroma);
        for (const double tone : {10.0, 30.0, 50.0, 80.0, 90.0}) {
            // The CIE L* formula solved for luminance: tone 50 gives 66 / 116 = 0.569, and its
            // cube is 0.184. The cube holds for L* above 8; darker tones follow a straight line
            // instead, so a tone such as 5 could not be added to this list as it stands.
            const double f = (tone + 16.0) / 116.0;
            const double expected = f * f * f;
            // Rounding to 8-bit channels moves luminance a little.
            QVERIFY2(qAbs(theme::relativeLuminance(palette.tone(tone)) - expected) < 0.01,
                     qPrintable(QStringLiteral("tone %1: %2").arg(tone).arg(palette.tone(tone).name())));
        }
        // The two ends are compared exactly, without tolerance: lightness 0 and 100 leave no room
        // for colour, whatever the hue and chroma.
        QCOMPARE(palette.tone(0), QColor(Qt::black));
        QCOMPARE(palette.tone(100), QColor(Qt::white));
    }
};

// Colours are plain values and no widget is created, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ThemeTest)
#include "ThemeTest.moc"
