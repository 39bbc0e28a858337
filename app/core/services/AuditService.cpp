/*
 * Keeps a journal twice: a capped list in memory, newest first, and a file that grows by one line
 * per entry, oldest first. Logging updates the list and signals before it touches the file, so a
 * disk problem costs persistence but not the visible entry. Loading reads the file's tail back in
 * reverse and replaces the list. Neither call suspends: the file work is done on the calling
 * thread, and its failures end as debug messages.
 */
#include "core/services/AuditService.h"

#include "core/formats/Timestamps.h"
#include "core/support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

const QString separator = QStringLiteral(" \u00B7 ");
const QString fileName = QStringLiteral("audit.jsonl");

// A failure of the file side, with the reason as the user's system words it.
class FileFailure : public std::runtime_error
{
public:
    explicit FileFailure(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// Splits the file's text into its lines: a final line feed ends the last line rather than
// starting an empty one, and a carriage return before a line feed belongs to the line break.
QStringList splitLines(const QByteArray &content)
{
    // For "a\r\nb\n" the first pass finds the line feed at 2, drops the carriage return and yields
    // "a"; the second starts at 3 and yields "b"; start is then 5, the size, and the loop ends.
    // Empty lines in between are kept.
    QStringList result;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        // Taken before `end` is replaced below, while a negative value still marks a last line
        // without a line feed.
        const qsizetype next = end < 0 ? content.size() : end + 1;
        if (end < 0)
            end = content.size();
        qsizetype length = end - start;
        if (length > 0 && content.at(end - 1) == '\r')
            --length;
        result.append(QString::fromUtf8(content.constData() + start, length));
        start = next;
    }
    return result;
}

} // namespace

AuditService::AuditService(QString directory, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_clock([] { return std::chrono::system_clock::now(); })
{
}

QString AuditService::filePath() const
{
    // An empty path stands for "no folder" and callers test for it; QDir would take an empty
    // directory as the current one.
    if (m_directory.isEmpty())
        return {};
    return QDir(m_directory).filePath(fileName);
}

QString AuditService::formatLine(std::chrono::system_clock::time_point when, const QString &message)
{
    return timestamps::localIso(when) + separator + message;
}

QCoro::Task<void> AuditService::log(QString message)
{
    const QString line = formatLine(m_clock(), message);
    m_lines.prepend(line);
    // Trims the list in memory only; the file keeps the older lines.
    while (m_lines.size() > maxLines)
        m_lines.removeLast();
    Q_EMIT changed();

    try {
        const QString path = filePath();
        if (path.isEmpty())
            throw FileFailure(QStringLiteral("no application data folder"));
        if (!QDir().mkpath(m_directory))
            throw FileFailure(QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(m_directory)));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw FileFailure(file.errorString());
        const QByteArray bytes = line.toUtf8() + '\n';
        // write() returns -1 on an error, so this comparison catches both a failed and a short
        // write.
        if (file.write(bytes) != bytes.size())
            throw FileFailure(file.errorString());
        // A full disk shows up when the buffer is flushed, not in write().
        if (!file.flush())
            throw FileFailure(file.errorString());
        file.close();
    } catch (const FileFailure &failure) {
        qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] persist: ") + failure.text();
    } catch (const std::exception &error) {
        qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] persist: ") + QString::fromUtf8(error.what());
    }
    co_return;
}

QCoro::Task<void> AuditService::load()
{
    try {
        const QString path = filePath();
        if (path.isEmpty())
            throw FileFailure(QStringLiteral("no application data folder"));
        // A missing file, as on a first run, is no failure and leaves the list as it is.
        if (QFileInfo::exists(path)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw FileFailure(file.errorString());
            const QByteArray content = file.readAll();
            // readAll() has no way to report an error itself; an empty or cut-off result looks
            // like ordinary content until error() is asked.
            if (file.error() != QFileDevice::NoError)
                throw FileFailure(file.errorString());
            const QStringList fileLines = splitLines(content);
            QStringList newestFirst;
            const qsizetype keep = std::min<qsizetype>(fileLines.size(), maxLines);
            newestFirst.reserve(keep);
            // With 502 lines keep is 500 and i runs from 501 down to 2, leaving out the two
            // oldest. With an empty file i starts at -1 and the loop does not run, which needs the
            // signed type.
            for (qsizetype i = fileLines.size() - 1; i >= fileLines.size() - keep; --i)
                newestFirst.append(fileLines.at(i));
            m_lines = std::move(newestFirst);
        }
    } catch (const FileFailure &failure) {
        qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] load: ") + failure.text();
    } catch (const std::exception &error) {
        qCDebug(lcAudit).noquote() << QStringLiteral("[Audit] load: ") + QString::fromUtf8(error.what());
    }
    // Sent after a failed load too, so listeners refresh in either case.
    Q_EMIT changed();
    co_return;
}
