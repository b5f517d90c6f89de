#pragma once

#include <cstdio>
#include <cstdlib>

// A fuzz target's own check failed: says which before libFuzzer saves the input.
[[noreturn]] inline void fuzzCheckFailed (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
