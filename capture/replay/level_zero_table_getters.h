/*
 * Pairs each getter's name with the table type it fills, as one X-macro list that the including
 * file expands into code. The Level Zero replay driver expands it once, into exported C functions
 * that all share the body hand_out; the table type alone decides which fill runs. The three
 * headers above the list supply the types of the ze, zes and zet rows. A row added here is thus
 * enough to export one more getter, whose table stays null throughout until a fill overload exists
 * for its type.
 */
#pragma once
// Every dispatch-table getter that Debian's Level Zero loader asks a driver
// for at zeInit: a driver must export them all, and all but the
// experimental ones must succeed. X(getter, table type).
#include <level_zero/ze_ddi.h>
#include <level_zero/zes_ddi.h>
#include <level_zero/zet_ddi.h>

// X is a macro of two arguments. Rows are joined by blanks alone, so X must expand to something
// complete, such as a function definition, or bring its own separator. Under REPLAY_TABLE_GETTER
// the row X(zeGetDriverProcAddrTable, ze_driver_dditable_t) becomes a C function of that name
// taking a version and a ze_driver_dditable_t pointer. A name may stand here once only, or the
// function would be defined twice. Each row but the last needs its backslash, and a double-slash
// comment between rows would swallow the rest of the list.
#define LEVEL_ZERO_TABLE_GETTERS(X) \
    X(zeGetGlobalProcAddrTable, ze_global_dditable_t) \
    X(zeGetDriverProcAddrTable, ze_driver_dditable_t) \
    X(zeGetDeviceProcAddrTable, ze_device_dditable_t) \
    X(zeGetDeviceExpProcAddrTable, ze_device_exp_dditable_t) \
    X(zeGetContextProcAddrTable, ze_context_dditable_t) \
    X(zeGetCommandQueueProcAddrTable, ze_command_queue_dditable_t) \
    X(zeGetCommandListProcAddrTable, ze_command_list_dditable_t) \
    X(zeGetImageProcAddrTable, ze_image_dditable_t) \
    X(zeGetImageExpProcAddrTable, ze_image_exp_dditable_t) \
    X(zeGetFenceProcAddrTable, ze_fence_dditable_t) \
    X(zeGetEventPoolProcAddrTable, ze_event_pool_dditable_t) \
    X(zeGetEventProcAddrTable, ze_event_dditable_t) \
    X(zeGetEventExpProcAddrTable, ze_event_exp_dditable_t) \
    X(zeGetModuleProcAddrTable, ze_module_dditable_t) \
    X(zeGetModuleBuildLogProcAddrTable, ze_module_build_log_dditable_t) \
    X(zeGetKernelProcAddrTable, ze_kernel_dditable_t) \
    X(zeGetKernelExpProcAddrTable, ze_kernel_exp_dditable_t) \
    X(zeGetSamplerProcAddrTable, ze_sampler_dditable_t) \
    X(zeGetPhysicalMemProcAddrTable, ze_physical_mem_dditable_t) \
    X(zeGetMemProcAddrTable, ze_mem_dditable_t) \
    X(zeGetVirtualMemProcAddrTable, ze_virtual_mem_dditable_t) \
    X(zeGetFabricVertexExpProcAddrTable, ze_fabric_vertex_exp_dditable_t) \
    X(zeGetFabricEdgeExpProcAddrTable, ze_fabric_edge_exp_dditable_t) \
    X(zesGetDriverProcAddrTable, zes_driver_dditable_t) \
    X(zesGetDeviceProcAddrTable, zes_device_dditable_t) \
    X(zesGetSchedulerProcAddrTable, zes_scheduler_dditable_t) \
    X(zesGetPerformanceFactorProcAddrTable, zes_performance_factor_dditable_t) \
    X(zesGetPowerProcAddrTable, zes_power_dditable_t) \
    X(zesGetFrequencyProcAddrTable, zes_frequency_dditable_t) \
    X(zesGetEngineProcAddrTable, zes_engine_dditable_t) \
    X(zesGetStandbyProcAddrTable, zes_standby_dditable_t) \
    X(zesGetFirmwareProcAddrTable, zes_firmware_dditable_t) \
    X(zesGetMemoryProcAddrTable, zes_memory_dditable_t) \
    X(zesGetFabricPortProcAddrTable, zes_fabric_port_dditable_t) \
    X(zesGetTemperatureProcAddrTable, zes_temperature_dditable_t) \
    X(zesGetPsuProcAddrTable, zes_psu_dditable_t) \
    X(zesGetFanProcAddrTable, zes_fan_dditable_t) \
    X(zesGetLedProcAddrTable, zes_led_dditable_t) \
    X(zesGetRasProcAddrTable, zes_ras_dditable_t) \
    X(zesGetDiagnosticsProcAddrTable, zes_diagnostics_dditable_t) \
    X(zetGetDeviceProcAddrTable, zet_device_dditable_t) \
    X(zetGetContextProcAddrTable, zet_context_dditable_t) \
    X(zetGetCommandListProcAddrTable, zet_command_list_dditable_t) \
    X(zetGetModuleProcAddrTable, zet_module_dditable_t) \
    X(zetGetKernelProcAddrTable, zet_kernel_dditable_t) \
    X(zetGetMetricGroupProcAddrTable, zet_metric_group_dditable_t) \
    X(zetGetMetricGroupExpProcAddrTable, zet_metric_group_exp_dditable_t) \
    X(zetGetMetricProcAddrTable, zet_metric_dditable_t) \
    X(zetGetMetricStreamerProcAddrTable, zet_metric_streamer_dditable_t) \
    X(zetGetMetricQueryPoolProcAddrTable, zet_metric_query_pool_dditable_t) \
    X(zetGetMetricQueryProcAddrTable, zet_metric_query_dditable_t) \
    X(zetGetTracerExpProcAddrTable, zet_tracer_exp_dditable_t) \
    X(zetGetDebugProcAddrTable, zet_debug_dditable_t)

