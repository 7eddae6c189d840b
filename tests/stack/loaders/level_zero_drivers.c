/* What Debian's Level Zero loader (libze_loader.so.1) gives a program:
 * "zeInit 0x..." and, when that succeeds, "drivers N". The suite runs it
 * beside the stack check, which must agree. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef uint32_t (*Init)(uint32_t);
typedef uint32_t (*DriverGet)(uint32_t*, void**);

int main(void)
{
    void* loader = dlopen("libze_loader.so.1", RTLD_NOW | RTLD_LOCAL);
    if (loader == NULL) {
        printf("no loader %s\n", dlerror());
        return 2;
    }
    Init init = (Init)dlsym(loader, "zeInit");
    DriverGet driverGet = (DriverGet)dlsym(loader, "zeDriverGet");
    if (init == NULL || driverGet == NULL)
        return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    const uint32_t result = init(0);
    printf("zeInit 0x%x\n", result);
    /* After a failed zeInit, zeDriverGet crashes this loader with some drivers. */
    uint32_t count = 0;
    if (result == 0 && driverGet(&count, NULL) == 0)
        printf("drivers %u\n", count);
    return 0;
}
