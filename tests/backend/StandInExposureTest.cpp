/*
 * Probes the backend from the outside and judges it by HTTP status: who may read the mailbox,
 * which Host names are answered and whose token signatures count. Three of the tests talk to the
 * shared instance, and the last starts an instance of its own in a temporary directory through the
 * local-backend script, because it needs one without the development flags. Refusals are paired
 * with a request that succeeds and differs in one respect, or with a second check, so that a
 * status can be traced to its cause.
 */
#include "BackendTestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace backendtest;

// What the stand-in shows to whoever reaches its port: the development mailbox only on a
// development instance and only to the service key, nothing to requests addressed to a name other
// than loopback, and no trust in tokens signed with the published development secret.
class StandInExposureTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();

private Q_SLOTS:
    void mailboxNeedsTheServiceKey_data()
    {
        // The key column holds a label and not a credential. The test turns it into the real key
        // or token, since the user's token does not exist until the test has made its member.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::newRow("no key") << QString() << 401;
        QTest::newRow("anon key") << QStringLiteral("anon") << 401;
        QTest::newRow("a user's token") << QStringLiteral("user") << 401;
        QTest::newRow("service key") << QStringLiteral("service") << 200;
    }

    void mailboxNeedsTheServiceKey()
    {
        QFETCH(QString, key);
        QFETCH(int, status);
        const Member member = makeMember(m_backend, {}, {}, QStringLiteral("mailbox"));
        // Puts a message into the mailbox before it is read. Without it the service key row would
        // have nothing to count, and the refused rows would have nothing they could give away.
        QCOMPARE(m_backend
                     .request("POST", QStringLiteral("/auth/v1/otp"),
                              body(Json{{"email", member.email.toStdString()}, {"create_user", false}}))
                     .status,
                 200);
        QList<QPair<QByteArray, QByteArray>> headers;
        QString bearer;
        // With no key, both credential headers are passed explicitly as blank values and the
        // bearer stays empty. The other rows leave the header list empty and pass only a bearer.
        if (key.isEmpty())
            headers = {qMakePair(QByteArray("apikey"), QByteArray()),
                       qMakePair(QByteArray("Authorization"), QByteArray())};
        else
            bearer = key == QLatin1String("anon") ? m_backend.anonKey()
                : key == QLatin1String("user")    ? member.token
                                                  : m_backend.serviceKey();
        const auto response = m_backend.request(
            "GET", QStringLiteral("/_dev/mail?email=") + encode(member.email), {}, bearer, headers);
        QCOMPARE(response.status, status);
        // The mailbox is filtered by the member's address, so the single code requested above is
        // the one message expected. A refusal must not even mention the address.
        if (status == 200)
            QCOMPARE(response.json().size(), size_t(1));
        else
            QVERIFY(!response.body.contains(member.email.toUtf8())); // no mail of theirs
    }

    // A page that rebinds its own name to 127.0.0.1 still sends its name: refused.
    void onlyLoopbackHostsAreServed_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        // The port is part of the Host header that a client sends, so the rows are built with the
        // port this instance listens on.
        const QByteArray port = QByteArray::number(m_backend.url().port());
        QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1:" + port) << 200;
        // Mixed case on purpose, because host names are compared without regard to case.
        QTest::newRow("localhost") << QByteArray("LocalHost:" + port) << 200;
        QTest::newRow("[::1]") << QByteArray("[::1]:" + port) << 200;
        QTest::newRow("rebound name") << QByteArray("attacker.example:" + port) << 421;
        // Begins with a loopback address but is a different name, so a check that looked only at
        // the start of the header would let it through. The localhost row below does the same for
        // the name.
        QTest::newRow("loopback-looking name") << QByteArray("127.0.0.1.attacker.example") << 421;
        QTest::newRow("localhost subdomain") << QByteArray("localhost.attacker.example:" + port) << 421;
    }

    void onlyLoopbackHostsAreServed()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        // Both requests carry the service key, which is accepted for both paths, so the Host
        // header alone decides between 200 and 421, the status for a misdirected request.
        const auto response
            = m_backend.request("GET", QStringLiteral("/rest/v1/biz_organizations?select=id"), {},
                                m_backend.serviceKey(), {qMakePair(QByteArray("Host"), host)});
        QCOMPARE(response.status, status);
        const auto mail = m_backend.request("GET", QStringLiteral("/_dev/mail"), {}, m_backend.serviceKey(),
                                            {qMakePair(QByteArray("Host"), host)});
        QCOMPARE(mail.status, status);
    }

    // Each instance signs with a secret of its own: the published development secret signs
    // nothing it accepts.
    void publishedSecretIsRefused()
    {
        const QString published = QStringLiteral("super-secret-jwt-token-with-at-least-32-characters-long");
        QVERIFY(m_backend.jwtSecret() != published);
        QVERIFY(m_backend.jwtSecret().size() >= 32);
        // The expiry lies ahead, so the refusal below cannot be put down to an expired token. The
        // second request reuses these claims unchanged, which leaves the signing secret as the
        // only difference between 401 and 200.
        const Json claims{{"role", "service_role"}, {"iss", "supabase-demo"}, {"exp", now() + 600}};
        const QString forged = signToken(published, claims);
        QCOMPARE(m_backend.request("GET", QStringLiteral("/rest/v1/biz_organizations?select=id"), {}, forged)
                     .status,
                 401);
        // The same claims signed with the instance's own secret are accepted.
        QCOMPARE(m_backend
                     .request("GET", QStringLiteral("/rest/v1/biz_organizations?select=id"), {},
                              signToken(m_backend.jwtSecret(), claims))
                     .status,
                 200);
    }

    // Started without the development flags (as anything but the demo and the tests), the
    // stand-in has no mailbox at all and issues one code a minute per address, as the hosted
    // service does.
    void defaultsAreTheHostedOnes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script
            = qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/scripts/local-backend");
        // The server's path is resolved against the directory in the environment variable: /b/x
        // gives /b/x/../tools/local-supabase/local-supabase. Qt leaves the two dots in place and
        // the file system resolves them.
        const QString server
            = QDir(qEnvironmentVariable("KESTRIN_LOCAL_BACKEND"))
                  .absoluteFilePath(QStringLiteral("../tools/local-supabase/local-supabase"));
        // Gives an empty string when the script ends within two minutes with exit code 0,
        // otherwise what it printed on both channels, for use as the failure message.
        const auto run = [&](const QStringList &arguments) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(script, arguments);
            const bool finished = process.waitForFinished(120000);
            return finished && process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAll());
        };
        // Registered before the start, so the instance is stopped on each way out, including a
        // failed QVERIFY, which returns from the test. Being declared after the directory, the
        // guard runs first, while the files that stop needs still exist.
        const auto stop = qScopeGuard([&] {
            run({QStringLiteral("stop"), QStringLiteral("--dir"), dir.path()});
        });
        const QString failure = run({QStringLiteral("start"), QStringLiteral("--dir"), dir.path(),
                                     QStringLiteral("--server"), server});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QFile env(dir.filePath(QStringLiteral("env")));
        QVERIFY(env.open(QIODevice::ReadOnly));
        QString url;
        QString service;
        QString anon;
        QString secret;
        // Each number given to mid is the length of the prefix just matched: SUPABASE_URL= has 13
        // characters, so the value starts at index 13. Lines with other names, and the empty piece
        // after a final newline, match nothing and are passed over.
        for (const QByteArray &line : env.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text.startsWith(QLatin1String("SUPABASE_URL=")))
                url = text.mid(13);
            else if (text.startsWith(QLatin1String("SUPABASE_SERVICE_KEY=")))
                service = text.mid(21);
            else if (text.startsWith(QLatin1String("SUPABASE_ANON_KEY=")))
                anon = text.mid(18);
            else if (text.startsWith(QLatin1String("JWT_SECRET=")))
                secret = text.mid(11);
        }
        env.close();
        const QString sharedSecret = m_backend.jwtSecret();
        // Prints only the status code, as the body is discarded. When no HTTP response arrives
        // curl prints 000, which matches none of the expected values.
        const auto status = [](const QStringList &arguments) {
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                   QStringLiteral("-w"), QStringLiteral("%{http_code}")}
                           + arguments);
            curl.waitForFinished(30000);
            return curl.readAllStandardOutput();
        };
        // The service key gets 404 and not 401: the path does not exist here, whereas the same key
        // reads the mailbox on the shared instance.
        QCOMPARE(status({QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + service,
                         url + QStringLiteral("/_dev/mail")}),
                 QByteArray("404"));
        const QStringList otp{QStringLiteral("-H"),
                              QStringLiteral("apikey: ") + anon,
                              QStringLiteral("-H"),
                              QStringLiteral("Content-Type: application/json"),
                              QStringLiteral("-d"),
                              QStringLiteral("{\"email\":\"otp-rate@kestrin.test\",\"create_user\":true}"),
                              url + QStringLiteral("/auth/v1/otp")};
        QCOMPARE(status(otp), QByteArray("200"));
        // The second request comes about 1.5 seconds after the first, well inside the minute, and
        // must be turned away with 429.
        QTest::qWait(1500);
        QCOMPARE(status(otp), QByteArray("429"));
        QVERIFY(!secret.isEmpty() && secret != sharedSecret); // another instance, another secret
    }
};

QTEST_GUILESS_MAIN(StandInExposureTest)
#include "StandInExposureTest.moc"
