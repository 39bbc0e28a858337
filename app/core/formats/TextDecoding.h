#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Strict UTF-8: nothing when the bytes are malformed. A leading byte-order mark is dropped.
// Large inputs are decoded a slice at a time between turns of the event loop.
QCoro::Task<std::optional<QString>> decodeUtf8(QByteArray bytes);
