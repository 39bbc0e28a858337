#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The local journal of what the administrator did from this computer: newest first, at most
// 500 lines in memory, every line appended to "audit.jsonl" in the application data folder.
class AuditService : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `directory` is the per-user application data folder (created when missing).
    explicit AuditService(QString directory, QObject *parent = nullptr);

    QCoro::Task<void> log(QString message);
    QCoro::Task<void> load();
    QStringList lines() const { return m_lines; }
    QString filePath() const;

    static constexpr int maxLines = 500;
    // "2025-03-01T14:05:09.123 · message" in local time.
    static QString formatLine(std::chrono::system_clock::time_point when, const QString &message);

    void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void changed();

private:
    QString m_directory;
    QStringList m_lines;
    Clock m_clock;
};
