// local-supabase: a loopback stand-in for the hosted backend (auth, REST, functions) over
// a PostgreSQL database, for tests and the demo.
#include "Server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Only prints; the callers return 2 themselves. Writing to stderr leaves stdout to the key lines
// of --print-keys.
void usage()
{
    std::fprintf(
        stderr,
        "usage: local-supabase [--port N] [--host 127.0.0.1] [--ready-file PATH] [--latency-ms N]\n"
        "                      [--jwt-expiry S] [--refresh-reuse S] [--clock-skew S] [--max-rows N]\n"
        "                      [--otp-frequency S] [--function NAME=PORT]... [--dev-mailbox] [--print-keys]\n"
        "--max-rows N: rows one read answers at most (default 1000, as a hosted project)\n"
        "environment: LOCAL_SUPABASE_DB (libpq conninfo of the authenticator login),\n"
        "             LOCAL_SUPABASE_AUTH_DB (of supabase_auth_admin; default: LOCAL_SUPABASE_DB with that "
        "user),\n"
        "             LOCAL_SUPABASE_JWT_SECRET (at least 32 characters), LOCAL_SUPABASE_PORT\n");
}

// An unset variable and an empty one both come back as "", so main tests for empty. The null check
// matters because a std::string cannot be built from a null pointer.
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Exits with status 2 on bad text, so callers need no error check. strtol stops at the first
// character it cannot use: "80x" leaves `end` on the x and is refused, and "" is caught by the
// test of *text. The range is tested while the value is still a long, before it is narrowed to
// int.
int number(const char *flag, const char *text)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 100000000) {
        std::fprintf(stderr, "local-supabase: %s needs a non-negative number\n", flag);
        std::exit(2);
    }
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char **argv)
{
    localsupabase::Config config;
    config.jwtSecret = environment("LOCAL_SUPABASE_JWT_SECRET");
    config.restConninfo = environment("LOCAL_SUPABASE_DB");
    config.authConninfo = environment("LOCAL_SUPABASE_AUTH_DB");
    // Read before the flags, so --port wins over the variable.
    if (const auto port = environment("LOCAL_SUPABASE_PORT"); !port.empty())
        config.port = number("LOCAL_SUPABASE_PORT", port.c_str());
    bool printKeys = false;

    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Moves `i` on to the value, so a branch may call it only once. With "--port 8080" at i =
        // 1 it returns argv[2] and leaves i at 2, and the loop goes on at 3.
        const auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "local-supabase: %s needs a value\n", flag.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (flag == "--port")
            config.port = number("--port", value());
        else if (flag == "--host")
            config.host = value();
        else if (flag == "--ready-file")
            config.readyFile = value();
        else if (flag == "--latency-ms")
            config.latencyMs = number("--latency-ms", value());
        else if (flag == "--jwt-expiry")
            config.jwtExpiry = number("--jwt-expiry", value());
        else if (flag == "--refresh-reuse")
            config.refreshReuse = number("--refresh-reuse", value());
        else if (flag == "--clock-skew")
            config.clockSkew = number("--clock-skew", value());
        else if (flag == "--max-rows")
            config.maxRows = number("--max-rows", value());
        else if (flag == "--otp-frequency")
            config.otpFrequency = number("--otp-frequency", value());
        else if (flag == "--function") {
            // A function served on a loopback port: its requests are forwarded there.
            const std::string nameAndPort = value();
            const auto equals = nameAndPort.find('=');
            // Refuses an empty name and a missing "=". "hello=9000" splits at 5: the name is
            // "hello" and the port text starts at 6.
            if (equals == 0 || equals == std::string::npos) {
                std::fprintf(stderr, "local-supabase: --function needs NAME=PORT\n");
                return 2;
            }
            const int port = number("--function", nameAndPort.c_str() + equals + 1);
            // number() lets 0 and values above 65535 through, hence the narrower range here.
            if (port < 1 || port > 65535) {
                std::fprintf(stderr, "local-supabase: --function needs a port from 1 to 65535\n");
                return 2;
            }
            // A name given twice keeps the last port.
            config.functionPorts[nameAndPort.substr(0, equals)] = port;
        } else if (flag == "--dev-mailbox")
            config.devMailbox = true;
        else if (flag == "--print-keys")
            printKeys = true;
        else {
            usage();
            return 2;
        }
    }
    if (config.host != "127.0.0.1" && config.host != "::1" && config.host != "localhost") {
        std::fprintf(stderr, "local-supabase: serves loopback only, not %s\n", config.host.c_str());
        return 2;
    }
    if (config.jwtSecret.size() < 32) {
        std::fprintf(stderr, "local-supabase: LOCAL_SUPABASE_JWT_SECRET must hold at least 32 characters\n");
        return 2;
    }
    // Placed after the secret check but before the database one: printing keys needs no conninfo,
    // and run() is not called.
    if (printKeys) {
        localsupabase::Server server(config);
        std::printf("ANON_KEY=%s\nSERVICE_KEY=%s\n", server.anonKey().c_str(), server.serviceKey().c_str());
        return 0;
    }
    if (config.restConninfo.empty()) {
        usage();
        return 2;
    }
    // In libpq's keyword=value form a later `user` overrides an earlier one, so appending is
    // enough.
    if (config.authConninfo.empty())
        config.authConninfo = config.restConninfo + " user=supabase_auth_admin";

    // Signals are taken by one thread, so that the server stops cleanly between requests.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // New threads inherit this mask, so it is set before the server and the waiter exist. A thread
    // without it could take SIGTERM with the default action and end the process before stop() is
    // called.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the client has closed then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    localsupabase::Server server(config);
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        server.stop();
    });
    // Not joined: if run() returned without a signal, a join would wait in sigwait for one.
    waiter.detach();
    return server.run();
}
