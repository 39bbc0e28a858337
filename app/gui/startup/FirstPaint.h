#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

class QWidget;

// Resumes once the shown `window` has painted a frame and that frame has been flushed, or
// after `limit` when no frame comes (a window that the system does not expose yet). Resumes at
// once for a null or hidden window.
QCoro::Task<> firstPaint(QWidget *window, std::chrono::milliseconds limit);
