#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The typefaces of the console: Orbitron for the product title and screen headings, Inter
// for body text. Fonts are embedded; loadFonts() registers them once at start-up.
// Sizes are logical pixels (the sizes the design names), which Qt scales for High-DPI screens.
namespace typography {

void loadFonts();
QFont titleFont(qreal size, qreal letterSpacing = 0);
QFont bodyFont(qreal size = 0); // 0: the application's default size
QFont monospaceFont(qreal size); // "Consolas", or the system fixed-pitch font without it
QFont iconFont(qreal size); // Material Icons, glyphs chosen by codepoint

// Screen title ("Orbitron", 18) and section heading ("Orbitron", 16).
QLabel *makeTitle(const QString &text, QWidget *parent = nullptr);
QLabel *makeSectionHeading(const QString &text, QWidget *parent = nullptr);
// The theme's medium title style (Inter, semi-bold).
QLabel *makeMediumTitle(const QString &text, QWidget *parent = nullptr);

} // namespace typography
