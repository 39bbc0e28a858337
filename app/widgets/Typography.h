#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The typefaces of the console: Orbitron for the product title and screen headings, Inter
// for body text. Fonts are embedded; loadFonts() registers them once at start-up.
namespace typography {

void loadFonts();
QFont titleFont(qreal pointSize, qreal letterSpacing = 0);
QFont bodyFont(qreal pointSize = 0); // 0: the application's default size
QFont monospaceFont(qreal pointSize);
QFont iconFont(qreal pointSize); // Material Icons, glyphs chosen by codepoint

// Screen title ("Orbitron", 18) and section heading ("Orbitron", 16).
QLabel *makeTitle(const QString &text, QWidget *parent = nullptr);
QLabel *makeSectionHeading(const QString &text, QWidget *parent = nullptr);
// The theme's medium title style (Inter, semi-bold).
QLabel *makeMediumTitle(const QString &text, QWidget *parent = nullptr);

} // namespace typography
