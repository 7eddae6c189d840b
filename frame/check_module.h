#pragma once
// The binary interface between a check module and the host that loads it.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef char* (*check_entry_function)(const char* input);

// What a module may offer besides its checks, exported as prepare_check: a
// host may call it with a check's name once, in the process that then calls
// that check's entry function, before that call (while the checks that
// supply its input still run). The check then does ahead of its input the
// part of its work that does not need it; its document is the same. A
// module without it, or a host that never calls it, runs each check whole.
typedef void (*check_prepare_function)(const char* name);

struct check_descriptor {
    char name[500];
    char type[500];
    char tags[500];
    char description[500];
    char required_data[500];
    char rights[500];
    int32_t number;
    char version[500];
    check_entry_function entry;
};

} // extern "C"

// The host reads the record by byte offset; any drift breaks it.
static_assert(sizeof(check_descriptor) == 3512, "check_descriptor is 3512 bytes");
static_assert(offsetof(check_descriptor, name) == 0, "name offset");
static_assert(offsetof(check_descriptor, type) == 500, "type offset");
static_assert(offsetof(check_descriptor, tags) == 1000, "tags offset");
static_assert(offsetof(check_descriptor, description) == 1500, "description offset");
static_assert(offsetof(check_descriptor, required_data) == 2000, "required_data offset");
static_assert(offsetof(check_descriptor, rights) == 2500, "rights offset");
static_assert(offsetof(check_descriptor, number) == 3000, "number offset");
static_assert(offsetof(check_descriptor, version) == 3004, "version offset");
static_assert(offsetof(check_descriptor, entry) == 3504, "entry offset");

// Marks the few names a module exports; everything else stays hidden.
// Exported data is defined inside an extern "C" block with CHECK_VISIBLE.
#define CHECK_VISIBLE __attribute__((visibility("default")))
#define CHECK_EXPORT extern "C" CHECK_VISIBLE

constexpr size_t kApiVersionSize = 500;
