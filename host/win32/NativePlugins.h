#pragma once

#include "kestrin_engine.h"

// Hands each native plugin library the registrar the engine keeps for it, in a fixed order.
void RegisterNativePlugins(kestrin_engine *engine);
