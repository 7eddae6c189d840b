// The Level Zero replay driver: what Debian's Level Zero loader loads when
// ZE_ENABLE_ALT_DRIVERS names it, answering the GPU check's fourteen calls
// from the capture named by GRAVIK_REPLAY_CAPTURE. Drivers, devices,
// frequency domains and memory modules are the captured indexes; a question
// the capture lacks is refused as an unsupported feature.
#include <vector>

#include "level_zero_table_getters.h"
#include "replay_answers.h"

namespace {

// One object per captured index of each kind; a handle is its address.
struct Object {
    HandleKind kind;
};

// The first call, for whichever kind, sizes the vectors of all kinds, and nothing resizes them
// later. That must stay so: handles are element addresses, and a reallocation would leave the
// loader and the check with dangling ones.
std::vector<Object>& objects(HandleKind kind)
{
    static std::vector<Object> made[static_cast<int>(HandleKind::Count)];
    static bool filled = false;
    if (!filled) {
        filled = true;
        for (int k = 0; k < static_cast<int>(HandleKind::Count); ++k)
            made[k].assign(replay_answers().HandleCount(static_cast<HandleKind>(k)), {static_cast<HandleKind>(k)});
    }
    return made[static_cast<int>(kind)];
}

// The index of a handle made here; -1 for any other.
int64_t index_of(HandleKind kind, const void* handle)
{
    std::vector<Object>& all = objects(kind);
    const auto* object = static_cast<const Object*>(handle);
    // With three devices, the address of the second gives 1, while null or the address just past
    // the third gives -1. The -1 goes into the question as its object and is never used to index.
    if (all.empty() || object < all.data() || object >= all.data() + all.size())
        return -1;
    return object - all.data();
}

constexpr ze_result_t kUnknownQuestion = ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;

// A count-and-list query.
template <typename Handle>
ze_result_t answer_list(const char* entry, HandleKind kind, const void* parent, HandleKind listed, uint32_t* count,
                        Handle* list)
{
    // The count is read before anything is written, because it is the list's capacity on entry and
    // the number of items on return. A null count means capacity 0, so no slot is written.
    uint32_t given = count != nullptr ? *count : 0;
    // The sizing call and the filling call ask different questions: a null list with count 0 gives
    // size 0 and no list, a list of two gives size 2 with a list. The 0 before the size is the
    // parameter, which only the OpenCL queries have.
    const CallAnswer* a = replay_answers().Next(
        {entry, index_of(kind, parent), 0, given, list != nullptr, count != nullptr});
    if (a == nullptr)
        return kUnknownQuestion;
    // Outputs are touched only on a captured success; a captured failure returns its code and
    // leaves count and list as the caller had them.
    if (a->result == ZE_RESULT_SUCCESS) {
        std::vector<Object>& all = objects(listed);
        // Bounded by the capacity given, not by the captured count: with given 4 and captured
        // indexes 0 and 1, slots 0 and 1 get handles and slots 2 and 3 become null.
        replay_list(*a, list, given, all.data(), static_cast<int64_t>(all.size()));
        if (count != nullptr && a->size)
            *count = static_cast<uint32_t>(*a->size);
    }
    return static_cast<ze_result_t>(a->result);
}

// A query that fills one record.
template <typename Record>
ze_result_t answer_record(const char* entry, HandleKind kind, const void* handle, Record* record)
{
    const CallAnswer* a =
        replay_answers().Next({entry, index_of(kind, handle), 0, sizeof(Record), record != nullptr, false});
    if (a == nullptr)
        return kUnknownQuestion;
    // Copies the smaller of the record's size and the captured bytes, so a shorter answer leaves
    // the record's tail as the caller filled it.
    if (a->result == ZE_RESULT_SUCCESS)
        replay_bytes(*a, record, sizeof(Record));
    return static_cast<ze_result_t>(a->result);
}

// zeInit: a captured failure is answered by gravik itself, since the loader
// cannot pass one on; the driver always starts.
ze_result_t ZE_APICALL replay_init(ze_init_flags_t) { return ZE_RESULT_SUCCESS; }

ze_result_t ZE_APICALL replay_driver_get(uint32_t* count, ze_driver_handle_t* list)
{
    // Drivers have no parent: the null handle yields index -1, which is the object of this
    // question.
    return answer_list("zeDriverGet", HandleKind::None, nullptr, HandleKind::Driver, count, list);
}

ze_result_t ZE_APICALL replay_api_version(ze_driver_handle_t driver, ze_api_version_t* version)
{
    return answer_record("zeDriverGetApiVersion", HandleKind::Driver, driver, version);
}

ze_result_t ZE_APICALL replay_driver_properties(ze_driver_handle_t driver, ze_driver_properties_t* properties)
{
    return answer_record("zeDriverGetProperties", HandleKind::Driver, driver, properties);
}

ze_result_t ZE_APICALL replay_ipc_properties(ze_driver_handle_t driver, ze_driver_ipc_properties_t* properties)
{
    return answer_record("zeDriverGetIpcProperties", HandleKind::Driver, driver, properties);
}

ze_result_t ZE_APICALL replay_extensions(ze_driver_handle_t driver, uint32_t* count,
                                         ze_driver_extension_properties_t* list)
{
    uint32_t given = count != nullptr ? *count : 0;
    const CallAnswer* a = replay_answers().Next({"zeDriverGetExtensionProperties",
                                                 index_of(HandleKind::Driver, driver), 0, given, list != nullptr,
                                                 count != nullptr});
    if (a == nullptr)
        return kUnknownQuestion;
    if (a->result == ZE_RESULT_SUCCESS) {
        // Extensions are plain records, not handles, so their bytes are copied instead of going
        // through answer_list. The bound is in bytes: room for three records allows three times
        // the record size, however much was captured.
        replay_bytes(*a, list, uint64_t{given} * sizeof *list);
        if (count != nullptr && a->size)
            *count = static_cast<uint32_t>(*a->size);
    }
    return static_cast<ze_result_t>(a->result);
}

ze_result_t ZE_APICALL replay_device_get(ze_driver_handle_t driver, uint32_t* count, ze_device_handle_t* list)
{
    return answer_list("zeDeviceGet", HandleKind::Driver, driver, HandleKind::Device, count, list);
}

ze_result_t ZE_APICALL replay_device_properties(ze_device_handle_t device, ze_device_properties_t* properties)
{
    return answer_record("zeDeviceGetProperties", HandleKind::Device, device, properties);
}

ze_result_t ZE_APICALL replay_compute_properties(ze_device_handle_t device, ze_device_compute_properties_t* properties)
{
    return answer_record("zeDeviceGetComputeProperties", HandleKind::Device, device, properties);
}

ze_result_t ZE_APICALL replay_frequency_domains(zes_device_handle_t device, uint32_t* count, zes_freq_handle_t* list)
{
    // The zes calls look the device up among the same objects that zeDeviceGet hands out, so one
    // handle serves both.
    return answer_list("zesDeviceEnumFrequencyDomains", HandleKind::Device, device, HandleKind::Frequency, count, list);
}

ze_result_t ZE_APICALL replay_frequency_properties(zes_freq_handle_t domain, zes_freq_properties_t* properties)
{
    return answer_record("zesFrequencyGetProperties", HandleKind::Frequency, domain, properties);
}

ze_result_t ZE_APICALL replay_memory_modules(zes_device_handle_t device, uint32_t* count, zes_mem_handle_t* list)
{
    return answer_list("zesDeviceEnumMemoryModules", HandleKind::Device, device, HandleKind::Memory, count, list);
}

ze_result_t ZE_APICALL replay_memory_bandwidth(zes_mem_handle_t module, zes_mem_bandwidth_t* bandwidth)
{
    return answer_record("zesMemoryGetBandwidth", HandleKind::Memory, module, bandwidth);
}

ze_result_t ZE_APICALL replay_pci_properties(zes_device_handle_t device, zes_pci_properties_t* properties)
{
    return answer_record("zesDevicePciGetProperties", HandleKind::Device, device, properties);
}

// Catches each table type without an overload of its own and leaves it as it is. The overloads
// below must stay above hand_out: its call finds only those declared before it in this unnamed
// namespace, and a later one would be passed over silently for this template.
template <typename Table> void fill(Table*) {}
void fill(ze_global_dditable_t* t) { t->pfnInit = replay_init; }
void fill(ze_driver_dditable_t* t)
{
    t->pfnGet = replay_driver_get;
    t->pfnGetApiVersion = replay_api_version;
    t->pfnGetProperties = replay_driver_properties;
    t->pfnGetIpcProperties = replay_ipc_properties;
    t->pfnGetExtensionProperties = replay_extensions;
}
void fill(ze_device_dditable_t* t)
{
    t->pfnGet = replay_device_get;
    t->pfnGetProperties = replay_device_properties;
    t->pfnGetComputeProperties = replay_compute_properties;
}
void fill(zes_device_dditable_t* t)
{
    t->pfnEnumFrequencyDomains = replay_frequency_domains;
    t->pfnEnumMemoryModules = replay_memory_modules;
    t->pfnPciGetProperties = replay_pci_properties;
}
void fill(zes_frequency_dditable_t* t) { t->pfnGetProperties = replay_frequency_properties; }
void fill(zes_memory_dditable_t* t) { t->pfnGetBandwidth = replay_memory_bandwidth; }

// Succeeds for any table that is not null, even one without a single call filled in, so that the
// loader does not reject the driver over it.
template <typename Table> ze_result_t hand_out(Table* table)
{
    if (table == nullptr)
        return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
    *table = Table{};
    // Runs after the table has been cleared, so an entry that fill leaves alone is null and not
    // what the caller's memory held.
    fill(table);
    return ZE_RESULT_SUCCESS;
}

} // namespace

// The two letters cover the zes and zet calls as well: zesMemoryGetBandwidth passes,
// clGetDeviceInfo does not. replay_answers hands this test to read_capture.
bool replay_driver_calls(const std::string& entry) { return entry.compare(0, 2, "ze") == 0; }

// The C linkage and default visibility let the loader find each getter by its plain name. The
// requested version is ignored.
#define REPLAY_TABLE_GETTER(getter, table)                                                                 \
    extern "C" __attribute__((visibility("default"))) ze_result_t ZE_APICALL getter(ze_api_version_t,     \
                                                                                    table* pDdiTable)      \
    {                                                                                                      \
        return hand_out(pDdiTable);                                                                        \
    }
// No semicolon follows, since each row expands to a whole function definition.
LEVEL_ZERO_TABLE_GETTERS(REPLAY_TABLE_GETTER)
