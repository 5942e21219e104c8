// Where Google Benchmark is not built (the 32-bit build: Debian installs it
// for the host only), --rounds measures instead.
#include "bench/bench_cases.h"

#include <cstdio>

int RunGoogleBenchmark(int, char**, const std::vector<BenchCase>&) {
    std::fprintf(stderr, "built without Google Benchmark (Debian: libbenchmark-dev): use --rounds or --profile\n");
    return 1;
}
