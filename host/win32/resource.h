#pragma once

// Resource ids shared by kestrin.rc and the code.
#define IDI_APP_ICON 101
