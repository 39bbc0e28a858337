#pragma once

// A tab screen whose data can be loaded again on request (F5 in the console). Screens that
// load nothing of their own do not implement it.
class Reloadable
{
public:
    virtual ~Reloadable() = default;
    // Loads the screen's data again; what the screen shows meanwhile stays.
    virtual void reload() = 0;

protected:
    Reloadable() = default;
    Reloadable(const Reloadable &) = default;
    Reloadable &operator=(const Reloadable &) = default;
};
