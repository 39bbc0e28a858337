#include "main.h"

#include <QApplication>
#include <QLabel>

int kestrin_app_run(int argc, const char *const *utf8Argv)
{
    static int qtArgc = argc;
    QApplication application(qtArgc, const_cast<char **>(utf8Argv));
    QLabel label(QStringLiteral("Kestrin"));
    label.show();
    return QApplication::exec();
}
