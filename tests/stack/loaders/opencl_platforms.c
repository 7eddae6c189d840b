/* What Debian's OpenCL ICD loader (libOpenCL.so.1) gives a program: one line
 * "platform NAME" per platform, or "none CODE" when clGetPlatformIDs finds
 * none. The suite runs it beside the stack check, which must agree. */
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef cl_int (*GetPlatformIDs)(cl_uint, cl_platform_id*, cl_uint*);
typedef cl_int (*GetPlatformInfo)(cl_platform_id, cl_platform_info, size_t, void*, size_t*);

int main(void)
{
    void* loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (loader == NULL) {
        printf("no loader %s\n", dlerror());
        return 2;
    }
    GetPlatformIDs getIds = (GetPlatformIDs)dlsym(loader, "clGetPlatformIDs");
    GetPlatformInfo getInfo = (GetPlatformInfo)dlsym(loader, "clGetPlatformInfo");
    if (getIds == NULL || getInfo == NULL)
        return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    cl_uint count = 0;
    const cl_int result = getIds(0, NULL, &count);
    if (result != CL_SUCCESS || count == 0) {
        printf("none %d\n", result);
        return 0;
    }
    cl_platform_id* platforms = calloc(count, sizeof *platforms);
    if (platforms == NULL || getIds(count, platforms, NULL) != CL_SUCCESS)
        return 2;
    for (cl_uint i = 0; i < count; ++i) {
        char name[1024] = "";
        getInfo(platforms[i], CL_PLATFORM_NAME, sizeof name - 1, name, NULL);
        printf("platform %s\n", name);
    }
    free(platforms);
    return 0;
}
