#pragma once
// FUZZ_CHECK: a property a fuzz target holds on every input; when it fails, the input is the
// finding, so the target aborts where libFuzzer (or the corpus replay) catches it.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);    \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
