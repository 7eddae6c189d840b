// The driver face: what the real Level Zero loader loads when
// ZE_ENABLE_ALT_DRIVERS names this library. The loader asks for every
// dispatch table at zeInit; the tables this driver does not serve are
// handed out empty, the others point at the fake entry points.
#include "fake_level_zero.h"
#include "level_zero_table_getters.h"

namespace {

namespace fake = fake_level_zero;

template <typename Table> void fill(Table*) {}

void fill(ze_global_dditable_t* t) { t->pfnInit = fake::zeInit; }

void fill(ze_driver_dditable_t* t)
{
    t->pfnGet = fake::zeDriverGet;
    t->pfnGetApiVersion = fake::zeDriverGetApiVersion;
    t->pfnGetProperties = fake::zeDriverGetProperties;
    t->pfnGetIpcProperties = fake::zeDriverGetIpcProperties;
    t->pfnGetExtensionProperties = fake::zeDriverGetExtensionProperties;
}

void fill(ze_device_dditable_t* t)
{
    t->pfnGet = fake::zeDeviceGet;
    t->pfnGetProperties = fake::zeDeviceGetProperties;
    t->pfnGetComputeProperties = fake::zeDeviceGetComputeProperties;
}

void fill(zes_device_dditable_t* t)
{
    t->pfnEnumFrequencyDomains = fake::zesDeviceEnumFrequencyDomains;
    t->pfnEnumMemoryModules = fake::zesDeviceEnumMemoryModules;
    t->pfnPciGetProperties = fake::zesDevicePciGetProperties;
}

void fill(zes_frequency_dditable_t* t) { t->pfnGetProperties = fake::zesFrequencyGetProperties; }

void fill(zes_memory_dditable_t* t) { t->pfnGetBandwidth = fake::zesMemoryGetBandwidth; }

template <typename Table> ze_result_t hand_out(Table* table)
{
    if (table == nullptr)
        return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
    *table = Table{};
    fill(table);
    return ZE_RESULT_SUCCESS;
}

} // namespace

#define FAKE_LEVEL_ZERO_GETTER(getter, table) \
    ze_result_t ZE_APICALL getter(ze_api_version_t, table* pDdiTable) { return hand_out(pDdiTable); }
LEVEL_ZERO_TABLE_GETTERS(FAKE_LEVEL_ZERO_GETTER)
