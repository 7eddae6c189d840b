/* The bare cost of asking the OpenCL platform what the GPU check asks:
 * opens the same ICD loader at run time, lists every platform and device,
 * asks each the same queries in the same count-then-fill manner and prints
 * the answers as plain text. No JSON, no report tree: the benchmark's floor.
 *
 * Build: cc -O2 -o opencl_enumerate opencl_enumerate.c -ldl
 */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

/* dlsym hands back a bare address, so these types are all the compiler has to check the calls by;
   they have to match the OpenCL prototypes parameter for parameter. */
typedef cl_int (*GetPlatformIDs)(cl_uint, cl_platform_id*, cl_uint*);
typedef cl_int (*GetPlatformInfo)(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
typedef cl_int (*GetDeviceIDs)(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*);
typedef cl_int (*GetDeviceInfo)(cl_device_id, cl_device_info, size_t, void*, size_t*);

/* main fills all four before the first query and stops if one is missing, so the functions below
   call through them without a null test. */
static GetPlatformIDs get_platform_ids;
static GetPlatformInfo get_platform_info;
static GetDeviceIDs get_device_ids;
static GetDeviceInfo get_device_info;

/* The kind settles how many bytes a query is given and how its answer is printed. UINT also serves
   the cl_bool queries, such as CL_DEVICE_AVAILABLE, and ULONG the bit fields, such as
   CL_DEVICE_TYPE. */
enum Kind { UINT, ULONG, SIZE, TEXT, SIZE_ARRAY };

struct Param {
    const char* name;
    cl_uint param;
    enum Kind kind;
};

/* The # operator takes its argument before macro expansion, so the label stays "CL_DEVICE_NAME"
   while the second member becomes the number behind it. */
#define P(name, kind) {#name, name, kind}

/* Rows here have to be TEXT: main hands them straight to print_text, which does not look at the
   kind. */
static const struct Param platform_params[] = {
    P(CL_PLATFORM_NAME, TEXT),    P(CL_PLATFORM_VENDOR, TEXT),     P(CL_PLATFORM_VERSION, TEXT),
    P(CL_PLATFORM_PROFILE, TEXT), P(CL_PLATFORM_EXTENSIONS, TEXT),
};

/* The distinct queries of the GPU check's device table, in its order; a
 * SIZE_ARRAY row takes its length from the row before it. */
static const struct Param device_params[] = {
    P(CL_DEVICE_TYPE, ULONG),
    P(CL_DEVICE_NAME, TEXT),
    P(CL_DEVICE_VENDOR, TEXT),
    P(CL_DEVICE_VERSION, TEXT),
    P(CL_DEVICE_PROFILE, TEXT),
    P(CL_DRIVER_VERSION, TEXT),
    P(CL_DEVICE_EXTENSIONS, TEXT),
    P(CL_DEVICE_MAX_COMPUTE_UNITS, UINT),
    P(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, UINT),
    P(CL_DEVICE_MAX_WORK_ITEM_SIZES, SIZE_ARRAY),
    P(CL_DEVICE_MAX_WORK_GROUP_SIZE, SIZE),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, UINT),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, UINT),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, UINT),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, UINT),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, UINT),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, UINT),
    P(CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, UINT),
    P(CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, UINT),
    P(CL_DEVICE_MAX_CLOCK_FREQUENCY, UINT),
    P(CL_DEVICE_ADDRESS_BITS, UINT),
    P(CL_DEVICE_MAX_MEM_ALLOC_SIZE, ULONG),
    P(CL_DEVICE_IMAGE_SUPPORT, UINT),
    P(CL_DEVICE_MAX_READ_IMAGE_ARGS, UINT),
    P(CL_DEVICE_MAX_WRITE_IMAGE_ARGS, UINT),
    P(CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS, UINT),
    P(CL_DEVICE_IMAGE2D_MAX_WIDTH, SIZE),
    P(CL_DEVICE_IMAGE2D_MAX_HEIGHT, SIZE),
    P(CL_DEVICE_IMAGE3D_MAX_WIDTH, SIZE),
    P(CL_DEVICE_IMAGE3D_MAX_HEIGHT, SIZE),
    P(CL_DEVICE_IMAGE3D_MAX_DEPTH, SIZE),
    P(CL_DEVICE_MAX_SAMPLERS, UINT),
    P(CL_DEVICE_MAX_PARAMETER_SIZE, SIZE),
    P(CL_DEVICE_MEM_BASE_ADDR_ALIGN, UINT),
    P(CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, UINT),
    P(CL_DEVICE_SINGLE_FP_CONFIG, ULONG),
    P(CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, UINT),
    P(CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, UINT),
    P(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, ULONG),
    P(CL_DEVICE_GLOBAL_MEM_SIZE, ULONG),
    P(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, ULONG),
    P(CL_DEVICE_MAX_CONSTANT_ARGS, UINT),
    P(CL_DEVICE_LOCAL_MEM_TYPE, UINT),
    P(CL_DEVICE_LOCAL_MEM_SIZE, ULONG),
    P(CL_DEVICE_ERROR_CORRECTION_SUPPORT, UINT),
    P(CL_DEVICE_PROFILING_TIMER_RESOLUTION, SIZE),
    P(CL_DEVICE_AVAILABLE, UINT),
    P(CL_DEVICE_COMPILER_AVAILABLE, UINT),
    P(CL_DEVICE_ENDIAN_LITTLE, UINT),
    P(CL_DEVICE_EXECUTION_CAPABILITIES, ULONG),
    P(CL_DEVICE_QUEUE_PROPERTIES, ULONG),
};

/* Works on a real array only; given a pointer it would divide the pointer's size by an element's. */
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

/* One info query, platform or device alike. */
static cl_int ask(void* object, int is_device, cl_uint param, size_t size, void* value, size_t* returned)
{
    /* The handle arrives as a void pointer, so is_device has to say truthfully which of the two it
       is. */
    if (is_device)
        return get_device_info((cl_device_id)object, param, size, value, returned);
    return get_platform_info((cl_platform_id)object, param, size, value, returned);
}

/* Asks for the length first, then for the text. A query refused in either step prints no line, so
   a label missing from the output means there was no answer. */
static void print_text(void* object, int is_device, const struct Param* p)
{
    size_t size = 0;
    if (ask(object, is_device, p->param, 0, NULL, &size) != CL_SUCCESS)
        return;
    /* One byte beyond the answer for the terminator below; a size of 0 still gives a block to
       write it to. */
    char* text = malloc(size + 1);
    if (text == NULL)
        return;
    if (ask(object, is_device, p->param, size, text, NULL) == CL_SUCCESS) {
        /* OpenCL counts the closing NUL in the size: "abc" comes back as size 4 with text[3]
           already NUL, and text[4] then ends the text even where a driver leaves its own NUL out. */
        text[size] = '\0';
        printf("%s%s: %s\n", is_device ? "    " : "  ", p->name, text);
    }
    free(text);
}

/* Returns the number read, for the row after it. */
static cl_ulong print_param(cl_device_id device, const struct Param* p, cl_ulong above)
{
    /* Zero from the start, so that a refused query prints nothing and returns 0 to the next row. */
    cl_uint u = 0;
    cl_ulong ul = 0;
    size_t sz = 0;
    switch (p->kind) {
    case UINT:
        if (get_device_info(device, p->param, sizeof u, &u, NULL) == CL_SUCCESS)
            printf("    %s: %u\n", p->name, u);
        return u;
    case ULONG:
        if (get_device_info(device, p->param, sizeof ul, &ul, NULL) == CL_SUCCESS)
            printf("    %s: %llu\n", p->name, (unsigned long long)ul);
        return ul;
    case SIZE:
        if (get_device_info(device, p->param, sizeof sz, &sz, NULL) == CL_SUCCESS)
            printf("    %s: %zu\n", p->name, sz);
        return sz;
    case TEXT:
        print_text(device, 1, p);
        return 0;
    case SIZE_ARRAY: {
        /* calloc of no elements may return null, which would pass for being out of memory; hence
           at least one. With three dimensions from the row above, the query gets room for three
           size_t values. */
        size_t* sizes = calloc(above > 0 ? above : 1, sizeof(size_t));
        if (sizes == NULL)
            return 0;
        if (get_device_info(device, p->param, above * sizeof(size_t), sizes, NULL) == CL_SUCCESS) {
            printf("    %s:", p->name);
            for (cl_ulong i = 0; i < above; ++i)
                printf(" %zu", sizes[i]);
            printf("\n");
        }
        free(sizes);
        return 0;
    }
    }
    return 0;
}

static void print_devices(cl_platform_id platform)
{
    cl_uint count = 0;
    /* A platform without devices answers CL_DEVICE_NOT_FOUND, so it is printed as "error -1" and
       not as a count of 0. */
    cl_int result = get_device_ids(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &count);
    if (result != CL_SUCCESS) {
        printf("  devices: error %d\n", result);
        return;
    }
    cl_device_id* devices = calloc(count > 0 ? count : 1, sizeof(cl_device_id));
    if (devices == NULL)
        return;
    /* The count from the first call is the room given here, so the array cannot be overrun if more
       devices have turned up since. */
    if (get_device_ids(platform, CL_DEVICE_TYPE_ALL, count, devices, NULL) == CL_SUCCESS) {
        printf("  devices: %u\n", count);
        for (cl_uint d = 0; d < count; ++d) {
            printf("  device %u\n", d);
            /* Starts again at 0 for each device, so no length carries over from the one before. */
            cl_ulong above = 0;
            /* The order of the table matters: the value of each row is passed to the next, and the
               work item sizes need the dimensions directly before them. */
            for (size_t i = 0; i < COUNT(device_params); ++i)
                above = print_param(devices[d], &device_params[i], above);
        }
    }
    free(devices);
}

int main(void)
{
    /* Found at run time, so a machine without OpenCL gets a message and exit status 1 instead of a
       program that does not start. The handle stays open because the four pointers lead into the
       library. */
    void* loader = dlopen("libOpenCL.so.1", RTLD_LAZY);
    if (loader == NULL) {
        fprintf(stderr, "opencl_enumerate: %s\n", dlerror());
        return 1;
    }
    get_platform_ids = (GetPlatformIDs)dlsym(loader, "clGetPlatformIDs");
    get_platform_info = (GetPlatformInfo)dlsym(loader, "clGetPlatformInfo");
    get_device_ids = (GetDeviceIDs)dlsym(loader, "clGetDeviceIDs");
    get_device_info = (GetDeviceInfo)dlsym(loader, "clGetDeviceInfo");
    if (!get_platform_ids || !get_platform_info || !get_device_ids || !get_device_info) {
        fprintf(stderr, "opencl_enumerate: the loader lacks an entry point\n");
        return 1;
    }

    cl_uint count = 0;
    /* A failure here is an answer too, for example an ICD loader that finds no platform: it is
       printed and the exit status is 0, unlike that of a missing loader. */
    cl_int result = get_platform_ids(0, NULL, &count);
    if (result != CL_SUCCESS) {
        printf("platforms: error %d\n", result);
        return 0;
    }
    cl_platform_id* platforms = calloc(count > 0 ? count : 1, sizeof(cl_platform_id));
    if (platforms == NULL)
        return 1;
    /* Second half of the count-then-fill pair; if it fails, nothing more is printed and the exit
       status is still 0. */
    if (get_platform_ids(count, platforms, NULL) == CL_SUCCESS) {
        printf("platforms: %u\n", count);
        for (cl_uint p = 0; p < count; ++p) {
            printf("platform %u\n", p);
            for (size_t i = 0; i < COUNT(platform_params); ++i)
                print_text(platforms[p], 0, &platform_params[i]);
            print_devices(platforms[p]);
        }
    }
    free(platforms);
    return 0;
}
