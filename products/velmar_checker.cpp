// The product check module (placeholder until discovery lands).
#include <cstdio>

int main()
{
    std::puts("The check can't be ran manually because it depends on another check.");
    return 1;
}
