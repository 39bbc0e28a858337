// Sequential single-row inserts over one keep-alive connection, with no added latency, as a
// signed-in administrator (so row-level security is on the path). Prints requests per second,
// the stand-in's own handling time per request (its Server-Timing header), and the insert's
// cost as a ratio of a baseline measured in the same run: a request that touches no database.
#include "testlib/LocalBackend.h"

#include <httplib.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Figures
{
    double wallMs = 0; // mean round trip seen by the client
    double serverMs = 0; // mean handling time reported by the stand-in
    double medianServerMs = 0;
};

// Takes the number after the first "dur=", so "dur=1.25" gives 1.25; atof stops at the first
// character that can't belong to a number. Without a "dur=" the request counts as 0 ms in the
// figures. The result is dereferenced unchecked, so callers must first make sure that a response
// arrived.
double serverTiming(const httplib::Result &result)
{
    const std::string header = result->get_header_value("Server-Timing");
    const auto at = header.find("dur=");
    return at == std::string::npos ? 0.0 : std::atof(header.c_str() + at + 4);
}

// Calls send with 0 to count - 1, one after another, and expects the server's milliseconds back.
// The clock runs around the whole loop, so wallMs also includes the client's own work, such as
// building the body. count must be at least 1: it is a divisor, and the median reads an element.
template <typename Send> Figures measure(int count, Send &&send)
{
    std::vector<double> server;
    server.reserve(static_cast<size_t>(count));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        server.push_back(send(i));
    const double totalMs
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Figures figures;
    figures.wallMs = totalMs / count;
    for (double value : server)
        figures.serverMs += value;
    figures.serverMs /= count;
    std::sort(server.begin(), server.end());
    // With an even count this is the upper of the two middle values: for 10 requests, index 5, the
    // sixth smallest.
    figures.medianServerMs = server[server.size() / 2];
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that isn't a number becomes 0 in atoi and is raised to 10, as is any smaller count.
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    auto backend = LocalBackend::startPrivate(false);
    const QString orgId = backend->createOrg(QStringLiteral("Bench"));
    const QString email = LocalBackend::uniqueEmail(QStringLiteral("bench"));
    backend->addMember(orgId, backend->createUser(email), QStringLiteral("admin"));
    const std::string token = backend->signIn(email).at("access_token").get<std::string>();

    httplib::Client client(backend->url().host().toStdString(), backend->url().port());
    client.set_keep_alive(true);
    // Without this, Nagle's algorithm could hold back small segments until an acknowledgement
    // arrives, and that wait would count as round trip.
    client.set_tcp_nodelay(true);
    const httplib::Headers headers{{"apikey", backend->anonKey().toStdString()},
                                   {"Authorization", "Bearer " + token}};
    const std::string org = orgId.toStdString();

    const auto health = [&](int) {
        auto result = client.Get("/_dev/health", headers);
        if (!result || result->status != 200) {
            std::fprintf(stderr, "baseline request failed\n");
            std::exit(1);
        }
        return serverTiming(result);
    };
    // Numbering restarts at 0 in each measure call, so the warm-up's first rows are posted again
    // with the same name and email; the table has to accept such repeats with a 201.
    const auto insert = [&](int i) {
        const std::string body = "{\"org_id\":\"" + org + "\",\"display_name\":\"Bench " + std::to_string(i)
            + "\",\"source\":\"csv_import\",\"email\":\"bench" + std::to_string(i) + "@example.com\"}";
        auto result = client.Post("/rest/v1/biz_contacts", headers, body, "application/json");
        if (!result || result->status != 201) {
            // Status 0 here means that no HTTP response came back at all.
            std::fprintf(stderr, "insert failed: %d %s\n", result ? result->status : 0,
                         result ? result->body.c_str() : "");
            std::exit(1);
        }
        return serverTiming(result);
    };

    measure(50, health); // warm-up: connection, pool, schema cache
    measure(50, insert);
    const Figures baseline = measure(count, health);
    const Figures inserts = measure(count, insert);

    std::printf("sequential single-row inserts, one keep-alive connection, %d requests\n", count);
    // Requests go one at a time, so the rate is the inverse of the mean round trip: 0.5 ms gives
    // 2000 requests/s.
    std::printf("  inserts:   %8.0f requests/s   round trip %.3f ms   stand-in %.3f ms (median %.3f ms)\n",
                1000.0 / inserts.wallMs, inserts.wallMs, inserts.serverMs, inserts.medianServerMs);
    std::printf("  baseline:  %8.0f requests/s   round trip %.3f ms   stand-in %.3f ms (no database)\n",
                1000.0 / baseline.wallMs, baseline.wallMs, baseline.serverMs);
    std::printf("  insert / baseline round trip: %.1fx\n", inserts.wallMs / baseline.wallMs);
    // Judged on the mean, not the median, so a few slow inserts can miss the goal; the exit code
    // stays 0 either way.
    std::printf("  goal: stand-in under 2 ms per insert: %s\n", inserts.serverMs < 2.0 ? "met" : "NOT met");
    return 0;
}
