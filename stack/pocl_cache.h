#pragma once
// PoCL compiles its kernels into a cache folder and finds no device when it
// cannot write there: which folder that is for this process, and whether it
// can.
#include <string>

// The folder PoCL would cache in when this process cannot write it (or make
// it); empty when it can.
std::string unwritable_pocl_cache();
