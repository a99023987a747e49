// What every fuzz target shares: a check that stops the run with its line, also in release builds.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

#define CHECK(condition) ((condition) ? (void)0 : FuzzFail(__FILE__, __LINE__, #condition))
