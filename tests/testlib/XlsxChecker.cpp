/*
 * Runs a Python script over an exported workbook and turns the outcome into text, where an empty
 * string means success. The constructor looks for the interpreter, the script and the openpyxl
 * module in that order and keeps the first gap it meets. findings() hands back that gap before
 * starting a process; otherwise it passes the table built by expected() to the script as JSON in a
 * temporary file.
 */
#include "testlib/XlsxChecker.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

XlsxChecker::XlsxChecker()
{
    m_python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (m_python.isEmpty())
        m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (m_python.isEmpty()) {
        m_missing = QStringLiteral("python3 is missing: run scripts/bootstrap");
        return;
    }
    m_script
        = qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/tests/tools/check_xlsx_export.py");
    if (!QFile::exists(m_script)) {
        m_missing = QStringLiteral("the checker script is missing: ") + m_script;
        return;
    }
    QProcess probe;
    probe.start(m_python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        m_missing = QStringLiteral("python3-openpyxl is missing: run scripts/bootstrap");
}

supabase::Json XlsxChecker::expected(const QString &sheet, const QStringList &header,
                                     const supabase::Json &rows)
{
    supabase::Json headerCells = supabase::Json::array();
    for (const QString &name : header)
        headerCells.push_back(name.toStdString());
    return supabase::Json{{"sheet", sheet.toStdString()}, {"header", headerCells}, {"rows", rows}};
}

QString XlsxChecker::findings(const QString &xlsxPath, const supabase::Json &expected) const
{
    if (!m_missing.isEmpty())
        return m_missing;
    QTemporaryFile expectedFile;
    const QByteArray json = QByteArray::fromStdString(expected.dump());
    // The flush matters because another process opens this file by name while it is still open
    // here; bytes left in Qt's buffer would be missing there.
    if (!expectedFile.open() || expectedFile.write(json) != json.size() || !expectedFile.flush())
        return QStringLiteral("could not write the expected table");
    QProcess checker;
    checker.setProcessChannelMode(QProcess::MergedChannels);
    checker.start(m_python, {m_script, xlsxPath, expectedFile.fileName()});
    if (!checker.waitForFinished(120000))
        return QStringLiteral("the checker did not finish");
    const QString output = QString::fromUtf8(checker.readAll()).trimmed();
    // Output counts as a finding even with exit code 0, so a warning on stderr, merged into this
    // channel, is not lost.
    if (checker.exitStatus() == QProcess::NormalExit && checker.exitCode() == 0)
        return output.isEmpty() ? QString() : QStringLiteral("the checker passed but said: ") + output;
    // A silent failure gets a text of its own, since an empty result would read as success.
    return output.isEmpty() ? QStringLiteral("the checker failed with exit code %1").arg(checker.exitCode())
                            : output;
}
