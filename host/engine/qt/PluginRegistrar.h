#pragma once

#include <QByteArray>

class Engine;

// One plugin's handle on the engine, under the plugin's registration name.
class PluginRegistrar
{
public:
    PluginRegistrar(Engine &engine, const QByteArray &name)
        : m_engine(engine)
        , m_name(name)
    {
    }

    Engine &engine() const { return m_engine; }
    const QByteArray &name() const { return m_name; }

private:
    Engine &m_engine;
    QByteArray m_name;
};
