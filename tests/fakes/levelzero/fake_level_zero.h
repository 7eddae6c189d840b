#pragma once
// A Level Zero driver for tests: it reports the drivers and devices that a
// JSON data file describes and fails the calls that the file names. Two
// faces share it: a driver behind the real loader (driver_face.cpp) and a
// stand-in loader that exports the entry points itself (loader_face.cpp).
//
// Environment:
//   LZ_FAKE_DATA   path of the data file (required; read at the first zeInit)
//   LZ_FAKE_TRACE  optional path; every call appends "name k result", where
//                  k counts the calls of that entry point from 1
// Sysman calls on a device answer only when ZES_ENABLE_SYSMAN was "1" at
// zeInit, as real drivers behave.
//
// Data file (every member optional, absent numbers are 0; numbers may be
// JSON numbers or texts such as "0x10000"; unknown members are an error):
// {
//   "drivers": [{
//     "apiVersion": "0x00010003", "driverVersion": "0x01034a2b", "ipcFlags": 3,
//     "reportedDeviceCount": 4294967295,             // a broken count answer
//     "uuid": [0, 1, ..., 15],                       // bytes by index
//     "extensions": [{"name": "ZE_extension_x", "version": "0x00010000"}],
//     "devices": [{
//       "properties": {"type": 1, "vendorId": ..., "name": "...", "uuid": [...],
//                      any field of ze_device_properties_t by its name},
//       "compute": {any field of ze_device_compute_properties_t by its name},
//       "frequencyDomains": [{"min": 300.0, "max": 1299.99}],
//       "memoryModules": [{"maxBandwidth": 536870912000}],
//       "pci": {"maxBandwidth": 31504000000}          // -1: unknown
//     }]
//   }],
//   "faults": [{"call": "zeDeviceGet", "nth": 2, "result": "0x78000001"}]
// }
// A fault makes the nth call of that entry point (counted per entry point
// from 1 over the whole process) return the result; "nth" 0 or absent means
// every call. The loader may add calls of its own: the trace shows them.
#include <level_zero/ze_api.h>
#include <level_zero/zes_api.h>

// The fourteen entry points: name, parameter list, argument list.
#define FAKE_LEVEL_ZERO_ENTRY_POINTS(X)                                                                               \
    X(zeInit, (ze_init_flags_t flags), (flags))                                                                       \
    X(zeDriverGet, (uint32_t * pCount, ze_driver_handle_t * phDrivers), (pCount, phDrivers))                           \
    X(zeDriverGetApiVersion, (ze_driver_handle_t hDriver, ze_api_version_t * version), (hDriver, version))              \
    X(zeDriverGetProperties, (ze_driver_handle_t hDriver, ze_driver_properties_t * pProperties),                      \
      (hDriver, pProperties))                                                                                         \
    X(zeDriverGetIpcProperties, (ze_driver_handle_t hDriver, ze_driver_ipc_properties_t * pProperties),               \
      (hDriver, pProperties))                                                                                         \
    X(zeDriverGetExtensionProperties,                                                                                 \
      (ze_driver_handle_t hDriver, uint32_t * pCount, ze_driver_extension_properties_t * pExtensionProperties),       \
      (hDriver, pCount, pExtensionProperties))                                                                        \
    X(zeDeviceGet, (ze_driver_handle_t hDriver, uint32_t * pCount, ze_device_handle_t * phDevices),                    \
      (hDriver, pCount, phDevices))                                                                                   \
    X(zeDeviceGetProperties, (ze_device_handle_t hDevice, ze_device_properties_t * pDeviceProperties),                \
      (hDevice, pDeviceProperties))                                                                                   \
    X(zeDeviceGetComputeProperties, (ze_device_handle_t hDevice, ze_device_compute_properties_t * pComputeProperties), \
      (hDevice, pComputeProperties))                                                                                  \
    X(zesDeviceEnumFrequencyDomains, (zes_device_handle_t hDevice, uint32_t * pCount, zes_freq_handle_t * phFrequency), \
      (hDevice, pCount, phFrequency))                                                                                 \
    X(zesFrequencyGetProperties, (zes_freq_handle_t hFrequency, zes_freq_properties_t * pProperties),                 \
      (hFrequency, pProperties))                                                                                      \
    X(zesDeviceEnumMemoryModules, (zes_device_handle_t hDevice, uint32_t * pCount, zes_mem_handle_t * phMemory),      \
      (hDevice, pCount, phMemory))                                                                                    \
    X(zesMemoryGetBandwidth, (zes_mem_handle_t hMemory, zes_mem_bandwidth_t * pBandwidth), (hMemory, pBandwidth))      \
    X(zesDevicePciGetProperties, (zes_device_handle_t hDevice, zes_pci_properties_t * pProperties),                   \
      (hDevice, pProperties))

namespace fake_level_zero {
#define FAKE_LEVEL_ZERO_DECLARE(name, parameters, arguments) ze_result_t name parameters;
FAKE_LEVEL_ZERO_ENTRY_POINTS(FAKE_LEVEL_ZERO_DECLARE)
#undef FAKE_LEVEL_ZERO_DECLARE
} // namespace fake_level_zero
