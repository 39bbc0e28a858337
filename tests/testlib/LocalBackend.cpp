/*
 * Controls a test backend from outside: a script starts and stops it, an env file in its folder
 * supplies its URL and keys, and the helpers reach it over HTTP or through psql. A shared instance
 * only reads that file, while a private one owns its folder and takes server and folder down when
 * destroyed. The HTTP helpers all go through request(), which hands back whatever status came;
 * they turn an unexpected one into an exception. Calls block the calling thread until the answer
 * or a timeout.
 */
#include "LocalBackend.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <mutex>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(QString(QStringLiteral("LocalBackend: ") + message).toStdString());
}

QString sourceDir()
{
    // The environment wins over the path compiled in; a variable that is set but empty counts as
    // not set.
    const QString fromEnv = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(KESTRIN_SOURCE_DIR_DEFAULT) : fromEnv;
}

QString serverPath()
{
    const QString fromEnv = qEnvironmentVariable("KESTRIN_LOCAL_SUPABASE");
    return fromEnv.isEmpty() ? QStringLiteral(KESTRIN_LOCAL_SUPABASE_PATH) : fromEnv;
}

} // namespace

LocalBackend::LocalBackend(LocalBackend &&other) noexcept
    : m_url(std::move(other.m_url))
    , m_anonKey(std::move(other.m_anonKey))
    , m_serviceKey(std::move(other.m_serviceKey))
    , m_jwtSecret(std::move(other.m_jwtSecret))
    , m_databaseUrl(std::move(other.m_databaseUrl))
    , m_privateDir(std::move(other.m_privateDir))
{
    // A moved-from QString is valid but its content is not promised. Clearing it makes sure that
    // the destructor of `other` does not stop the backend and delete the folder that now belong to
    // this object.
    other.m_privateDir.clear();
}

LocalBackend::~LocalBackend()
{
    // Empty for shared and moved-from objects, which own nothing and must leave the running
    // backend alone.
    if (m_privateDir.isEmpty())
        return;
    // An exception leaving a destructor would end the program, so a failed stop is ignored and the
    // folder is removed all the same.
    try {
        runScript({QStringLiteral("stop"), QStringLiteral("--dir"), m_privateDir});
    } catch (const std::exception &) {
    }
    QDir(m_privateDir).removeRecursively();
}

void LocalBackend::readEnv(const QString &dir)
{
    QFile file(dir + QStringLiteral("/env"));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no running backend in %1 (is the CTest fixture backend.up part of this run?)")
                 .arg(dir));
    const auto lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto &line : lines) {
        // Only the first equals sign separates, so `A=b=c` gives the key `A` and the value `b=c`.
        // Lines without one are passed over, as are unknown keys further down.
        const auto separator = line.indexOf(QLatin1Char('='));
        if (separator < 0)
            continue;
        const QString key = line.left(separator);
        const QString value = line.mid(separator + 1);
        if (key == QLatin1String("SUPABASE_URL"))
            m_url = QUrl(value);
        else if (key == QLatin1String("SUPABASE_ANON_KEY"))
            m_anonKey = value;
        else if (key == QLatin1String("SUPABASE_SERVICE_KEY"))
            m_serviceKey = value;
        else if (key == QLatin1String("JWT_SECRET"))
            m_jwtSecret = value;
        else if (key == QLatin1String("DATABASE_URL"))
            m_databaseUrl = value;
    }
    // The JWT secret and the database URL are not insisted on; a backend without them is accepted
    // here.
    if (!m_url.isValid() || m_anonKey.isEmpty() || m_serviceKey.isEmpty())
        fail(QStringLiteral("incomplete env file in %1").arg(dir));
}

void LocalBackend::runScript(const QStringList &arguments) const
{
    QProcess process;
    // Merges error output into standard output, so the message of a failure shows both in the
    // order they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(sourceDir() + QStringLiteral("/scripts/local-backend"), arguments);
    // Waits up to three minutes. A script that could not be started also ends up here, since
    // waitForFinished() then returns false. The exit code means something only after a normal
    // exit, hence the order of the tests.
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        fail(QStringLiteral("local-backend %1 failed: %2")
                 .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAll())));
}

LocalBackend LocalBackend::shared()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QString dir = qEnvironmentVariable("KESTRIN_LOCAL_BACKEND");
    if (dir.isEmpty())
        fail(QStringLiteral("KESTRIN_LOCAL_BACKEND is not set; run the test through ctest"));
    // `m_privateDir` stays empty, so destroying the returned object does not stop the backend that
    // other tests use.
    LocalBackend backend;
    backend.readEnv(dir);
    return backend;
}

std::unique_ptr<LocalBackend> LocalBackend::startPrivate(bool seed)
{
    Options options;
    options.seed = seed;
    return startPrivate(options);
}

std::unique_ptr<LocalBackend> LocalBackend::startPrivate(const Options &options)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrin-private-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    // The QTemporaryDir object ends with this function, but the folder has to live as long as the
    // backend, whose destructor removes it.
    dir.setAutoRemove(false);
    std::unique_ptr<LocalBackend> backend(new LocalBackend);
    // Set before the script runs: if the start or the reading of the env file throws, the
    // destructor still stops what came up and deletes the folder.
    backend->m_privateDir = dir.path();
    QStringList arguments{QStringLiteral("start"),
                          QStringLiteral("--dir"),
                          dir.path(),
                          QStringLiteral("--server"),
                          serverPath(),
                          QStringLiteral("--jwt-expiry"),
                          QString::number(options.jwtExpirySeconds),
                          QStringLiteral("--refresh-reuse"),
                          QString::number(options.refreshReuseSeconds),
                          QStringLiteral("--latency-ms"),
                          QString::number(options.latencyMs),
                          QStringLiteral("--clock-skew"),
                          QString::number(options.clockSkewSeconds)};
    // Tests read one-time codes from the mailbox, and some ask for several in a row.
    arguments << QStringLiteral("--dev-mailbox") << QStringLiteral("--otp-frequency") << QStringLiteral("1");
    if (options.seed)
        arguments << QStringLiteral("--seed");
    backend->runScript(arguments);
    // Has to follow the start, after which the env file of the new folder is expected to be there.
    backend->readEnv(dir.path());
    return backend;
}

void LocalBackend::stopServer()
{
    if (m_privateDir.isEmpty())
        fail(QStringLiteral("stopServer() is for private instances"));
    // The folder and `m_privateDir` are kept, so startServer() can bring the same instance back
    // and the destructor still cleans up.
    runScript({QStringLiteral("stop-server"), QStringLiteral("--dir"), m_privateDir});
}

void LocalBackend::startServer()
{
    if (m_privateDir.isEmpty())
        fail(QStringLiteral("startServer() is for private instances"));
    runScript({QStringLiteral("start-server"), QStringLiteral("--dir"), m_privateDir});
    // Read again so that this object uses the values that hold after the restart, not those from
    // before it.
    readEnv(m_privateDir);
}

QString LocalBackend::uniqueEmail(const QString &prefix)
{
    const quint64 random = QRandomGenerator::global()->generate64();
    return prefix + QLatin1Char('-') + QString::number(random, 36) + QStringLiteral("@kestrin.test");
}

QByteArray LocalBackend::Response::header(const QByteArray &name) const
{
    // The first match wins. A missing header and one with an empty value look the same to the
    // caller.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

supabase::Json LocalBackend::Response::json() const
{
    return supabase::Json::parse(body.toStdString());
}

LocalBackend::Response LocalBackend::request(const QByteArray &method, const QString &pathAndQuery,
                                             const QByteArray &body, const QString &bearer,
                                             const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    // A client of its own for each call, so no connection or header carries over from one request
    // to the next.
    httplib::Client client(m_url.host().toStdString(), m_url.port());
    // Both limits are in seconds; the longer one is for waiting on the answer.
    client.set_connection_timeout(10);
    client.set_read_timeout(60);
    // Without a `bearer` the anon key serves in both places. A call with the service key changes
    // only Authorization; `apikey` stays the anon key unless `headers` replaces it.
    httplib::Headers sent{
        {"apikey", m_anonKey.toStdString()},
        {"Authorization", "Bearer " + (bearer.isEmpty() ? m_anonKey : bearer).toStdString()}};
    for (const auto &[name, value] : headers) {
        const std::string key = name.toStdString();
        // The header map allows several entries of one name, so the default has to go first or
        // both values would be sent. Other names may be repeated.
        if (name.compare("apikey", Qt::CaseInsensitive) == 0
            || name.compare("Authorization", Qt::CaseInsensitive) == 0)
            sent.erase(key); // httplib compares header names case-insensitively
        sent.emplace(key, value.toStdString());
    }
    httplib::Request request;
    request.method = method.toStdString();
    request.path = pathAndQuery.toStdString();
    request.headers = sent;
    request.body = body.toStdString();
    // A body is taken to be JSON unless the caller names another type; a request without a body
    // gets no type.
    if (!body.isEmpty() && !request.has_header("Content-Type"))
        request.set_header("Content-Type", "application/json");
    Response response;
    auto result = client.send(request);
    // No HTTP answer came, for instance because the connection was refused or timed out. The
    // response goes back as it was created and nothing is thrown, so a test can examine an
    // unreachable backend.
    if (!result)
        return response;
    response.status = result->status;
    response.body = QByteArray::fromStdString(result->body);
    // Appended one by one, so headers that occur several times, such as Set-Cookie, are all kept.
    for (const auto &[name, value] : result->headers)
        response.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    return response;
}

supabase::Json LocalBackend::signIn(const QString &email, const QString &password) const
{
    const supabase::Json body{{"email", email.toStdString()}, {"password", password.toStdString()}};
    // No bearer is passed, so the request goes out with the anon key, as from an app nobody has
    // signed in to.
    const auto response = request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                  QByteArray::fromStdString(body.dump()));
    if (response.status != 200)
        fail(QStringLiteral("sign-in of %1 failed: %2 %3")
                 .arg(email, QString::number(response.status), QString::fromUtf8(response.body)));
    return response.json();
}

QString LocalBackend::createUser(const QString &email, const QString &password)
{
    // `email_confirm` asks for an address that counts as confirmed, so the user can sign in
    // without a code from the mailbox.
    const supabase::Json body{
        {"email", email.toStdString()}, {"password", password.toStdString()}, {"email_confirm", true}};
    const auto response = request("POST", QStringLiteral("/auth/v1/admin/users"),
                                  QByteArray::fromStdString(body.dump()), m_serviceKey);
    if (response.status != 200)
        fail(QStringLiteral("createUser(%1) failed: %2 %3")
                 .arg(email, QString::number(response.status), QString::fromUtf8(response.body)));
    return QString::fromStdString(response.json().at("id").get<std::string>());
}

QString LocalBackend::createOrg(const QString &name, const supabase::Json &extra)
{
    supabase::Json row = extra;
    // Set after copying `extra`, so `name` wins over a name given there.
    row["name"] = name.toStdString();
    // PostgREST returns inserted rows only when asked through the Prefer header, and `select=id`
    // cuts them down to the id. The answer is an array even for one row, hence the at(0) below.
    const auto response
        = request("POST", QStringLiteral("/rest/v1/biz_organizations?select=id"),
                  QByteArray::fromStdString(row.dump()), m_serviceKey, {{"Prefer", "return=representation"}});
    if (response.status != 201)
        fail(QStringLiteral("createOrg failed: %1 %2")
                 .arg(QString::number(response.status), QString::fromUtf8(response.body)));
    return QString::fromStdString(response.json().at(0).at("id").get<std::string>());
}

void LocalBackend::addMember(const QString &orgId, const QString &userId, const QString &role,
                             const QString &status)
{
    insert(QStringLiteral("biz_memberships"),
           supabase::Json{{"org_id", orgId.toStdString()},
                          {"user_id", userId.toStdString()},
                          {"role", role.toStdString()},
                          {"status", status.toStdString()}});
}

supabase::Json LocalBackend::select(const QString &table, const QString &query)
{
    // `query` comes without its question mark and goes in as it is, so the caller has to
    // percent-encode it: table `t` with `id=eq.5` becomes `/rest/v1/t?id=eq.5`.
    const QString path
        = QStringLiteral("/rest/v1/") + table + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
    const auto response = request("GET", path, {}, m_serviceKey);
    if (response.status != 200)
        fail(QStringLiteral("select %1 failed: %2 %3")
                 .arg(path, QString::number(response.status), QString::fromUtf8(response.body)));
    return response.json();
}

void LocalBackend::insert(const QString &table, const supabase::Json &rowOrRows)
{
    // PostgREST takes one object or an array of them, so a list of rows goes in with a single
    // request. The service key is used, not the rights of a signed-in user.
    const auto response = request("POST", QStringLiteral("/rest/v1/") + table,
                                  QByteArray::fromStdString(rowOrRows.dump()), m_serviceKey);
    if (response.status != 201)
        fail(QStringLiteral("insert into %1 failed: %2 %3")
                 .arg(table, QString::number(response.status), QString::fromUtf8(response.body)));
}

QString LocalBackend::sql(const QString &statement)
{
    QProcess process;
    // -X ignores the user's psqlrc, and -q, -A and -t leave nothing but the values: `select 1, 2`
    // gives `1|2`, with one line per row. psql must be found on the PATH.
    process.start(QStringLiteral("psql"),
                  {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                   QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                   m_databaseUrl, QStringLiteral("-c"), statement});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        fail(QStringLiteral("sql failed: %1").arg(QString::fromUtf8(process.readAllStandardError())));
    // Standard error is kept apart here, so notices do not end up in the result. Trimming removes
    // the final line break, but also blanks at the very start or end of the values.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString LocalBackend::lastCode(const QString &email)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("email"), email);
    const auto response = request("GET", QStringLiteral("/_dev/mail?") + query.toString(QUrl::FullyEncoded),
                                  {}, m_serviceKey);
    if (response.status != 200)
        fail(QStringLiteral("mailbox unavailable: %1").arg(response.status));
    const auto mails = response.json();
    // No mail yet is not an error: the empty string lets a caller ask again later.
    if (!mails.is_array() || mails.empty())
        return {};
    // Takes the last entry, which is the newest code as long as the mailbox lists its mails oldest
    // first.
    return QString::fromStdString(mails.back().at("code").get<std::string>());
}
