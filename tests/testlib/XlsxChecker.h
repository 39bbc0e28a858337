#pragma once

#include <supabase/Json.h>

#include <QString>
#include <QStringList>

// Reads an Excel file back the way a spreadsheet program does: tests/tools/check_xlsx_export.py
// opens it with openpyxl (Debian's python3-openpyxl, installed by scripts/bootstrap) and compares
// the sheet, the header, every cell with its type, the frozen header row and the column widths
// with the table it should hold.
class XlsxChecker
{
public:
    XlsxChecker();

    // What is missing to run the checker (python3, openpyxl, the script); empty when all is there.
    QString missing() const { return m_missing; }
    // The python3 that has openpyxl (Debian's, ahead of any other on the path).
    QString python() const { return m_python; }

    // The table a file should hold: `rows` of texts, a null Json where the cell must be empty.
    static supabase::Json expected(const QString &sheet, const QStringList &header,
                                   const supabase::Json &rows);

    // What the checker found wrong with the file at `xlsxPath`, one finding a line; empty when
    // the file holds exactly `expected`. A checker that could not run is a finding too.
    QString findings(const QString &xlsxPath, const supabase::Json &expected) const;

private:
    QString m_python;
    QString m_script;
    QString m_missing;
};
