// A shared library that is not a check module.
extern "C" __attribute__((visibility("default"))) int fake_plain_function() { return 42; }
