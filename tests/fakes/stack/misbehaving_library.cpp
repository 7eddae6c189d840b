// A library that misbehaves as soon as it is loaded, as a broken driver
// named by an ICD file may: MISBEHAVING_LIBRARY=hang waits for ever in its
// constructor, =abort ends the process. No real library can be had that
// does either on purpose.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

__attribute__((constructor)) static void misbehave()
{
    const char* how = std::getenv("MISBEHAVING_LIBRARY");
    if (how == nullptr)
        return;
    if (std::strcmp(how, "hang") == 0)
        for (;;)
            pause();
    if (std::strcmp(how, "abort") == 0)
        std::abort();
}
