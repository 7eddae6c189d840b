/* A one-platform OpenCL driver as small as Debian's ICD loader accepts, built
 * once per way a real driver goes wrong. Each build defines at most a few of:
 *
 *   SWITCHED_ICD_NAME="..."          the platform's name (default "Switched ICD")
 *   SWITCHED_ICD_ON_LOAD=1|2|3       its constructor calls exit(0), aborts, or
 *                                    waits for ever
 *   SWITCHED_ICD_CLAIMED=N           clIcdGetPlatformIDsKHR claims N platforms
 *                                    but fills in only the first
 *   SWITCHED_ICD_PLATFORMS_ERROR     clIcdGetPlatformIDsKHR answers
 *                                    CL_PLATFORM_NOT_FOUND_KHR
 *   SWITCHED_ICD_NO_EXTENSION_ADDRESS  clGetExtensionFunctionAddress left out
 *   SWITCHED_ICD_NO_ENTRY_POINT      clIcdGetPlatformIDsKHR left out
 *   SWITCHED_ICD_NO_ICD_EXTENSION    cl_khr_icd left out of its extensions
 *   SWITCHED_ICD_NO_PLATFORM_INFO    clGetPlatformInfo neither exported nor
 *                                    handed out by clGetExtensionFunctionAddress
 *   SWITCHED_ICD_NO_SUFFIX           no answer to CL_PLATFORM_ICD_SUFFIX_KHR
 *
 * No real library does these on purpose. Its one device is a CPU. */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl_icd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef SWITCHED_ICD_NAME
/* Must be a string literal, because device_info joins it to " device" at compile time; the default
   gives "Switched ICD device". */
#define SWITCHED_ICD_NAME "Switched ICD"
#endif
#ifndef SWITCHED_ICD_CLAIMED
#define SWITCHED_ICD_CLAIMED 1
#endif
#ifdef SWITCHED_ICD_NO_ICD_EXTENSION
#define SWITCHED_ICD_EXTENSIONS "cl_khr_fp64"
#else
#define SWITCHED_ICD_EXTENSIONS "cl_khr_icd cl_khr_fp64"
#endif

/* Keeps the entry points visible to the loader even if the build hides symbols by default. */
#define EXPORTED __attribute__((visibility("default")))

/* The ICD loader finds a driver's functions through the pointer at the very start of each handle,
   so dispatch has to stay the first member. */
struct _cl_platform_id {
    const cl_icd_dispatch* dispatch;
};
struct _cl_device_id {
    const cl_icd_dispatch* dispatch;
};

#ifdef SWITCHED_ICD_ON_LOAD
/* Runs while the library is being loaded, before the loader can look up or call any entry point. */
__attribute__((constructor)) static void misbehave(void)
{
    if (SWITCHED_ICD_ON_LOAD == 1)
        exit(0);
    if (SWITCHED_ICD_ON_LOAD == 2)
        abort();
    /* Reached for 3, and for any other value but 1 and 2. pause returns after a handled signal, so
       it needs the loop. */
    for (;;)
        pause();
}
#endif

/* Serves OpenCL's two-step query: a call with a null value asks for the size, a second one fetches
   the text. For "SWITCHED" the size is 9 with the terminator; a buffer of 8 gets CL_INVALID_VALUE,
   and neither output is written. */
static cl_int answer_text(const char* text, size_t size, void* value, size_t* sizeReturned)
{
    const size_t length = strlen(text) + 1;
    if (value != NULL && size < length)
        return CL_INVALID_VALUE;
    if (value != NULL)
        memcpy(value, text, length);
    if (sizeReturned != NULL)
        *sizeReturned = length;
    return CL_SUCCESS;
}

/* Declared ahead because of a circle: the table needs these functions, the two handles need the
   table, and the functions compare against the handles. */
static cl_int CL_API_CALL platform_info(cl_platform_id platform, cl_platform_info param, size_t size, void* value,
                                        size_t* sizeReturned);
static cl_int CL_API_CALL device_ids(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                     cl_device_id* devices, cl_uint* count);
static cl_int CL_API_CALL device_info(cl_device_id device, cl_device_info param, size_t size, void* value,
                                      size_t* sizeReturned);

/* Slots not named here are null, so a further call must be added to this table before it can be
   reached through a handle. */
static const cl_icd_dispatch dispatch = {
    .clGetPlatformInfo = platform_info,
    .clGetDeviceIDs = device_ids,
    .clGetDeviceInfo = device_info,
};
/* The handles are recognised by address alone, so there must be just this one object of each kind. */
static struct _cl_platform_id the_platform = {&dispatch};
static struct _cl_device_id the_device = {&dispatch};

static cl_int CL_API_CALL platform_info(cl_platform_id platform, cl_platform_info param, size_t size, void* value,
                                        size_t* sizeReturned)
{
    if (platform != &the_platform)
        return CL_INVALID_PLATFORM;
    switch (param) {
    case CL_PLATFORM_NAME: return answer_text(SWITCHED_ICD_NAME, size, value, sizeReturned);
    case CL_PLATFORM_VENDOR: return answer_text("Switched", size, value, sizeReturned);
    case CL_PLATFORM_VERSION: return answer_text("OpenCL 1.2 Switched", size, value, sizeReturned);
    case CL_PLATFORM_PROFILE: return answer_text("FULL_PROFILE", size, value, sizeReturned);
    case CL_PLATFORM_EXTENSIONS: return answer_text(SWITCHED_ICD_EXTENSIONS, size, value, sizeReturned);
#ifndef SWITCHED_ICD_NO_SUFFIX
    /* Without this case the query falls to the default and gets CL_INVALID_VALUE, like an unknown
       parameter. */
    case CL_PLATFORM_ICD_SUFFIX_KHR: return answer_text("SWITCHED", size, value, sizeReturned);
#endif
    default: return CL_INVALID_VALUE;
    }
}

static cl_int CL_API_CALL device_ids(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                     cl_device_id* devices, cl_uint* count)
{
    if (platform != &the_platform)
        return CL_INVALID_PLATFORM;
    /* Asking only for the count is allowed with entries 0; a device array with no room is not. */
    if ((devices == NULL && count == NULL) || (devices != NULL && entries == 0))
        return CL_INVALID_VALUE;
    /* type is a bit mask: CPU and GPU together find the device, while GPU alone gives
       CL_DEVICE_NOT_FOUND and leaves both outputs untouched. */
    if ((type & (CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT)) == 0 && type != CL_DEVICE_TYPE_ALL)
        return CL_DEVICE_NOT_FOUND;
    if (devices != NULL)
        devices[0] = &the_device;
    if (count != NULL)
        *count = 1;
    return CL_SUCCESS;
}

static cl_int CL_API_CALL device_info(cl_device_id device, cl_device_info param, size_t size, void* value,
                                      size_t* sizeReturned)
{
    if (device != &the_device)
        return CL_INVALID_DEVICE;
    if (param == CL_DEVICE_NAME)
        return answer_text(SWITCHED_ICD_NAME " device", size, value, sizeReturned);
    /* Name and type are the only device queries answered. */
    if (param != CL_DEVICE_TYPE)
        return CL_INVALID_VALUE;
    /* Same size rules as answer_text, for a value of fixed size. */
    if (value != NULL && size < sizeof(cl_device_type))
        return CL_INVALID_VALUE;
    if (value != NULL)
        *(cl_device_type*)value = CL_DEVICE_TYPE_CPU;
    if (sizeReturned != NULL)
        *sizeReturned = sizeof(cl_device_type);
    return CL_SUCCESS;
}

/* Both uses of this function vanish with SWITCHED_ICD_NO_ENTRY_POINT, and the attribute keeps that
   build free of an unused-function warning. */
__attribute__((unused)) static cl_int CL_API_CALL platform_ids(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
#ifdef SWITCHED_ICD_PLATFORMS_ERROR
    (void)entries;
    (void)platforms;
    (void)count;
    return CL_PLATFORM_NOT_FOUND_KHR;
#else
    if ((platforms == NULL && count == NULL) || (platforms != NULL && entries == 0))
        return CL_INVALID_VALUE;
    if (platforms != NULL)
        platforms[0] = &the_platform;
    /* With a claim of 3, a caller that passes room for 3 gets one handle, and the other two slots
       keep whatever they held. */
    if (count != NULL)
        *count = SWITCHED_ICD_CLAIMED;
    return CL_SUCCESS;
#endif
}

#ifndef SWITCHED_ICD_NO_PLATFORM_INFO
/* Leaving this out hides the function only from lookup by name; the dispatch table still holds
   platform_info. */
EXPORTED cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param, size_t size,
                                              void* value, size_t* sizeReturned)
{
    return platform_info(platform, param, size, value, sizeReturned);
}
#endif

#ifndef SWITCHED_ICD_NO_ENTRY_POINT
EXPORTED cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
    return platform_ids(entries, platforms, count);
}
#endif

#ifndef SWITCHED_ICD_NO_EXTENSION_ADDRESS
/* Hands out the static functions themselves, so this route doesn't depend on the exported
   wrappers. A name switched off by the build gets NULL, just like an unknown one. */
EXPORTED void* CL_API_CALL clGetExtensionFunctionAddress(const char* name)
{
#ifndef SWITCHED_ICD_NO_ENTRY_POINT
    if (strcmp(name, "clIcdGetPlatformIDsKHR") == 0)
        return (void*)platform_ids;
#endif
#ifndef SWITCHED_ICD_NO_PLATFORM_INFO
    if (strcmp(name, "clGetPlatformInfo") == 0)
        return (void*)platform_info;
#endif
    return NULL;
}
#endif
