#pragma once

#include <supabase/Json.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace supabase {
class Client;
struct FunctionResponse;
struct PreparedRequest;
} // namespace supabase

// Creates that a lost answer must not double. Each user action gets one key (a UUID); the request
// that carries it is sent again, with the same key, while no clear answer came, and the backend
// carries out a key once: a repeat answers as the first arrival did and writes nothing.
namespace requestkeys {

using Json = supabase::Json;

// How often a request whose answer was lost is sent again with its key.
inline constexpr int retries = 2;

QString newKey();

// The request failed without a clear answer from the database (no connection, a gateway that
// gave up waiting or answered something unreadable): it may have been carried out all the same.
bool answerMayBeLost(const std::exception &error);

// rpc(function, params), sent again as it was while its answer may have been lost (at most
// `retries` times); the last failure is raised.
QCoro::Task<Json> rpc(supabase::Client *client, QString function, Json params);
// Sends `request`, which carries out the same change however often it arrives (an update to
// fixed values, or an insert that ignores a key it has seen), again as it was while its answer
// may have been lost, as rpc() is.
QCoro::Task<> sendRepeatable(supabase::Client *client, supabase::PreparedRequest request);
// Inserts `row` into `table` unless a row with the same value of the unique column `key` is
// there already (then nothing is written and no error raised), resent as rpc() is.
QCoro::Task<> insertOnce(supabase::Client *client, QString table, Json row, QString key);
// Invokes an edge function as Client::invoke does, with `key` as the request's "X-Request-Key",
// resent as rpc() is.
QCoro::Task<supabase::FunctionResponse> invoke(supabase::Client *client, QString function, Json body,
                                               QString key);

} // namespace requestkeys
