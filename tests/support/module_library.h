#pragma once
// A check module opened the way a host opens it.
#include <dlfcn.h>

#include <string>

#include "check_module.h"

struct ModuleLibrary {
    void* handle;
    explicit ModuleLibrary(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ModuleLibrary()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    template <typename T> T Symbol(const char* name) const { return reinterpret_cast<T>(dlsym(handle, name)); }
    check_descriptor** CheckList() const { return Symbol<check_descriptor** (*)()>("get_check_list")(); }
    char* ApiVersion() const { return Symbol<char* (*)()>("get_api_version")(); }
};

// Runs the descriptor's entry function and takes ownership of the text.
inline std::string run_check(const check_descriptor& descriptor, const char* input)
{
    char* text = descriptor.entry(input);
    std::string document = text;
    delete[] text;
    return document;
}
