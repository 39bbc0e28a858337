#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace localsupabase {

// An error reported by PostgreSQL, with the fields PostgREST passes on.
class PgError : public std::runtime_error
{
public:
    PgError(std::string sqlState, std::string message, std::string detail = {}, std::string hint = {});
    std::string sqlState;
    std::string message;
    std::string detail;
    std::string hint;
};

using Param = std::optional<std::string>; // nullopt is SQL NULL

class PgResult
{
public:
    explicit PgResult(PGresult *result)
        : m_result(result, &PQclear)
    {
    }
    int rows() const { return PQntuples(m_result.get()); }
    int columns() const { return PQnfields(m_result.get()); }
    bool isNull(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
    std::string value(int row, int column) const
    {
        return std::string(PQgetvalue(m_result.get(), row, column),
                           static_cast<size_t>(PQgetlength(m_result.get(), row, column)));
    }
    std::optional<std::string> optionalValue(int row, int column) const
    {
        if (isNull(row, column))
            return std::nullopt;
        return value(row, column);
    }
    long affectedRows() const;

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> m_result;
};

// One libpq connection. Every statement binds its values as parameters.
class PgConnection
{
public:
    explicit PgConnection(const std::string &conninfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    PgResult exec(const std::string &sql, const std::vector<Param> &params = {},
                  const std::vector<unsigned> &types = {});
    // Rolls back whatever a failed request left open and reconnects a broken connection.
    void reset();

private:
    void connect();
    std::string m_conninfo;
    PGconn *m_conn = nullptr;
};

// A few connections shared by the request threads.
class PgPool
{
public:
    PgPool(std::string conninfo, size_t size);

    class Lease
    {
    public:
        Lease(PgPool &pool, std::unique_ptr<PgConnection> connection)
            : m_pool(&pool)
            , m_connection(std::move(connection))
        {
        }
        Lease(Lease &&) = default;
        ~Lease();
        PgConnection *operator->() { return m_connection.get(); }
        PgConnection &operator*() { return *m_connection; }

    private:
        PgPool *m_pool;
        std::unique_ptr<PgConnection> m_connection;
    };

    Lease acquire();

private:
    friend class Lease;
    void release(std::unique_ptr<PgConnection> connection);

    std::string m_conninfo;
    size_t m_size;
    size_t m_created = 0;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

// Runs `body` inside BEGIN/COMMIT; rolls back when it throws.
template <typename Body> auto inTransaction(PgConnection &connection, bool readOnly, Body &&body)
{
    connection.exec(readOnly ? "begin read only" : "begin");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            connection.exec("commit");
        } else {
            auto result = body();
            connection.exec("commit");
            return result;
        }
    } catch (...) {
        connection.reset();
        throw;
    }
}

// Thrown to roll a transaction back after the statement succeeded (e.g. 406 on a singular
// response), carrying the HTTP answer.
struct RollbackAnswer
{
    int status;
    std::string body;
};

} // namespace localsupabase
