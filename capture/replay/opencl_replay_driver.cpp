// The OpenCL replay driver: an ICD that Debian's ICD loader loads when
// OCL_ICD_VENDORS names it, answering the four queries of the GPU check from
// the capture named by GRAVIK_REPLAY_CAPTURE. Platforms and devices are the
// captured indexes; a question the capture lacks is refused with
// CL_INVALID_VALUE, as a driver refuses a query it does not know.
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <CL/cl_icd.h>

#include <cstring>
#include <vector>

#include "replay_answers.h"

#define REPLAY_EXPORT extern "C" __attribute__((visibility("default")))

struct _cl_platform_id {
    cl_icd_dispatch* dispatch;
};

struct _cl_device_id {
    cl_icd_dispatch* dispatch;
};

namespace {

cl_icd_dispatch& dispatch_table();

// The objects the loader and the check hold, one per captured index.
struct Objects {
    std::vector<_cl_platform_id> platforms;
    std::vector<_cl_device_id> devices;
    // The ICD loader's own start-up questions (the platform extensions and
    // suffix, how many GPUs each platform has) come before the check's
    // first; they are answered here and do not use up the check's answers.
    bool loaderStarting = false;
};

Objects& objects()
{
    static Objects made = [] {
        Objects o;
        CaptureAnswers& answers = replay_answers();
        o.platforms.assign(answers.HandleCount(HandleKind::Platform), {&dispatch_table()});
        o.devices.assign(answers.HandleCount(HandleKind::ClDevice), {&dispatch_table()});
        return o;
    }();
    return made;
}

// The index of a handle made here; -1 for any other.
template <typename Handle, typename Object> int64_t index_of(Handle handle, std::vector<Object>& all)
{
    const auto* object = reinterpret_cast<const Object*>(handle);
    if (all.empty() || object < all.data() || object >= all.data() + all.size())
        return -1;
    return object - all.data();
}

cl_int answer_text(const char* text, size_t size, void* value, size_t* sizeReturned)
{
    size_t length = std::strlen(text) + 1;
    if (value != nullptr && size < length)
        return CL_INVALID_VALUE;
    if (value != nullptr)
        std::memcpy(value, text, length);
    if (sizeReturned != nullptr)
        *sizeReturned = length;
    return CL_SUCCESS;
}

cl_int CL_API_CALL replay_platform_ids(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
    std::vector<_cl_platform_id>& all = objects().platforms;
    objects().loaderStarting = true;
    if (all.empty())
        return CL_PLATFORM_NOT_FOUND_KHR;
    if ((entries == 0 && platforms != nullptr) || (platforms == nullptr && count == nullptr))
        return CL_INVALID_VALUE;
    for (cl_uint i = 0; platforms != nullptr && i < entries && i < all.size(); ++i)
        platforms[i] = &all[i];
    if (count != nullptr)
        *count = static_cast<cl_uint>(all.size());
    return CL_SUCCESS;
}

cl_int answer_info(const char* entry, int64_t object, cl_uint param, size_t size, void* value, size_t* sizeReturned)
{
    CallQuestion q{entry, object, param, size, value != nullptr, sizeReturned != nullptr};
    const CallAnswer* a = replay_answers().Next(q);
    if (a == nullptr)
        return CL_INVALID_VALUE;
    if (a->result == CL_SUCCESS) {
        replay_bytes(*a, value, size);
        if (sizeReturned != nullptr && a->size)
            *sizeReturned = *a->size;
    }
    return static_cast<cl_int>(a->result);
}

cl_int CL_API_CALL replay_platform_info(cl_platform_id platform, cl_platform_info param, size_t size, void* value,
                                        size_t* sizeReturned)
{
    Objects& o = objects();
    if (o.loaderStarting && param == CL_PLATFORM_EXTENSIONS)
        return answer_text("cl_khr_icd", size, value, sizeReturned);
    if (param == CL_PLATFORM_ICD_SUFFIX_KHR)
        return answer_text("Replay", size, value, sizeReturned);
    o.loaderStarting = false;
    return answer_info("clGetPlatformInfo", index_of(platform, o.platforms), param, size, value, sizeReturned);
}

cl_int CL_API_CALL replay_device_ids(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                     cl_device_id* devices, cl_uint* count)
{
    Objects& o = objects();
    // The loader counts each platform's devices of several types to put
    // platforms with GPUs first; none has any for it, so the captured order
    // stays.
    if (o.loaderStarting)
        return CL_DEVICE_NOT_FOUND;
    o.loaderStarting = false;
    CallQuestion q{"clGetDeviceIDs", index_of(platform, o.platforms), type, entries, devices != nullptr,
                   count != nullptr};
    const CallAnswer* a = replay_answers().Next(q);
    if (a == nullptr)
        return CL_INVALID_VALUE;
    if (a->result == CL_SUCCESS) {
        replay_list(*a, devices, entries, o.devices.data(), static_cast<int64_t>(o.devices.size()));
        if (count != nullptr && a->size)
            *count = static_cast<cl_uint>(*a->size);
    }
    return static_cast<cl_int>(a->result);
}

cl_int CL_API_CALL replay_device_info(cl_device_id device, cl_device_info param, size_t size, void* value,
                                      size_t* sizeReturned)
{
    Objects& o = objects();
    o.loaderStarting = false;
    return answer_info("clGetDeviceInfo", index_of(device, o.devices), param, size, value, sizeReturned);
}

cl_icd_dispatch& dispatch_table()
{
    static cl_icd_dispatch table = [] {
        cl_icd_dispatch filled{};
        filled.clGetPlatformIDs = replay_platform_ids;
        filled.clGetPlatformInfo = replay_platform_info;
        filled.clGetDeviceIDs = replay_device_ids;
        filled.clGetDeviceInfo = replay_device_info;
        return filled;
    }();
    return table;
}

} // namespace

bool replay_driver_calls(const std::string& entry) { return entry.compare(0, 2, "cl") == 0; }

REPLAY_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param, size_t size,
                                                   void* value, size_t* sizeReturned)
{
    return replay_platform_info(platform, param, size, value, sizeReturned);
}

REPLAY_EXPORT cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
    return replay_platform_ids(entries, platforms, count);
}

REPLAY_EXPORT void* CL_API_CALL clGetExtensionFunctionAddress(const char* name)
{
    if (std::strcmp(name, "clIcdGetPlatformIDsKHR") == 0)
        return reinterpret_cast<void*>(clIcdGetPlatformIDsKHR);
    return nullptr;
}
