// The stand-in loader: exports the entry points by their Level Zero names,
// so that the code under test binds them directly when this library comes
// first on the library path. It reaches failures the real loader cannot
// pass on (a failing zeInit) and, built without one entry point, an older
// loader.
#include "fake_level_zero.h"

#define FAKE_LEVEL_ZERO_EXPORT(name, parameters, arguments) \
    ze_result_t ZE_APICALL name parameters { return fake_level_zero::name arguments; }
FAKE_LEVEL_ZERO_ENTRY_POINTS(FAKE_LEVEL_ZERO_EXPORT)
