#include "tests/support/TestFolders.h"

// AddressSanitizer's settings for the fuzzers (not for the corpus replays of the tests): a
// quarantine of 16 MB instead of 256 MB still holds every block an input frees, and eight
// frames of each allocation's stack still place it; with the defaults, keeping freed memory
// out of use and recording deep stacks took over half of a run's time.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=8";
}

// A fuzzer run by hand keeps to a test tree of its own as the corpus replays keep to CTest's.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testfolders::Use();
    return 0;
}
