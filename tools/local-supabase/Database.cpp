/*
 * Wraps libpq connections, statement results and errors, and shares a limited number of
 * connections between threads. A thread acquires a lease, runs statements through it, and the
 * lease's destructor resets the connection and hands it back. The idle list and the count of
 * created connections are guarded by one mutex, and a condition variable wakes threads waiting for
 * either to change.
 */
#include "Database.h"

#include <cstdlib>

namespace localsupabase {

PgError::PgError(std::string sqlState_, std::string message_, std::string detail_, std::string hint_)
    : std::runtime_error(message_)
    , sqlState(std::move(sqlState_))
    , message(std::move(message_))
    , detail(std::move(detail_))
    , hint(std::move(hint_))
{
}

long PgResult::affectedRows() const
{
    // libpq gives an empty string for commands that affect no rows, which counts as 0; "3" gives
    // 3.
    const char *tuples = PQcmdTuples(m_result.get());
    return tuples && *tuples ? std::strtol(tuples, nullptr, 10) : 0;
}

PgConnection::PgConnection(const std::string &conninfo)
    : m_conninfo(conninfo)
{
    connect();
}

PgConnection::~PgConnection()
{
    if (m_conn)
        PQfinish(m_conn);
}

void PgConnection::connect()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = PQconnectdb(m_conninfo.c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        std::string message = PQerrorMessage(m_conn);
        // Freed here because a constructor that throws runs no destructor; the null pointer makes
        // a later exec or reset connect afresh.
        PQfinish(m_conn);
        m_conn = nullptr;
        throw PgError("08001", "database connection failed: " + message);
    }
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
    // A session setting, so it has to be repeated after each reconnect.
    PQclear(PQexec(m_conn, "set search_path = public, extensions"));
}

void PgConnection::reset()
{
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        connect();
        return;
    }
    if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        PQclear(PQexec(m_conn, "rollback"));
}

PgResult PgConnection::exec(const std::string &sql, const std::vector<Param> &params,
                            const std::vector<unsigned> &types)
{
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK)
        connect();
    // These pointers borrow from `params`, which must outlive the call; a null pointer is sent as
    // SQL NULL.
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const auto &param : params)
        values.push_back(param ? param->c_str() : nullptr);
    PGresult *raw = PQexecParams(m_conn, sql.c_str(), static_cast<int>(params.size()),
                                 types.empty() ? nullptr : types.data(), values.data(), nullptr, nullptr, 0);
    // Takes ownership before the status is examined, so the throw below also frees the result.
    PgResult result(raw);
    const auto status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    auto field = [raw](int code) {
        const char *text = PQresultErrorField(raw, code);
        return std::string(text ? text : "");
    };
    std::string state = field(PG_DIAG_SQLSTATE);
    std::string message = field(PG_DIAG_MESSAGE_PRIMARY);
    // Errors raised by libpq itself, such as a lost connection, carry no SQLSTATE.
    if (state.empty()) {
        state = "08006";
        message = PQerrorMessage(m_conn);
    }
    throw PgError(state, message, field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

PgPool::PgPool(std::string conninfo, size_t size)
    : m_conninfo(std::move(conninfo))
    , m_size(size)
{
}

PgPool::Lease PgPool::acquire()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(connection));
        }
        if (m_created < m_size) {
            // Counted before unlocking, so that threads connecting at the same time cannot exceed
            // m_size.
            ++m_created;
            lock.unlock();
            try {
                return Lease(*this, std::make_unique<PgConnection>(m_conninfo));
            } catch (...) {
                lock.lock();
                --m_created;
                // The slot is free again, and a waiting thread may use it to connect.
                m_available.notify_one();
                throw;
            }
        }
        m_available.wait(lock);
    }
}

void PgPool::release(std::unique_ptr<PgConnection> connection)
{
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(connection));
    m_available.notify_one();
}

PgPool::Lease::~Lease()
{
    // Null in a lease that was moved from, which then has nothing to return.
    if (m_connection) {
        try {
            m_connection->reset();
            m_pool->release(std::move(m_connection));
        } catch (...) {
            std::lock_guard lock(m_pool->m_mutex);
            --m_pool->m_created;
            m_pool->m_available.notify_one();
        }
    }
}

} // namespace localsupabase
