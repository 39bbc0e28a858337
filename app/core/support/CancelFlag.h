#pragma once

#include <memory>

// A request to stop a long operation, shared between the screen that offers Cancel and the
// operation, which looks at it between its steps. Copies share one flag; a default-made flag
// is never cancelled. Used on the UI thread only.
class CancelFlag
{
public:
    CancelFlag()
        : m_cancelled(std::make_shared<bool>(false))
    {
    }

    void cancel() { *m_cancelled = true; }
    bool isCancelled() const { return *m_cancelled; }

private:
    std::shared_ptr<bool> m_cancelled;
};
