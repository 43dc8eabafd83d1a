// fixture_sample.cpp - the build kind and QBR_FULL_FIXTURES, read once.
#include "support/fixture_sample.h"

#include <cstdlib>
#include <cstring>

namespace qbr::test {

bool sanitizerBuild() {
#ifdef QBR_SANITIZER_BUILD
    return true;
#else
    return false;
#endif
}

int fixtureStride(int sanitizerStride) {
    const char *full = std::getenv("QBR_FULL_FIXTURES");
    if (full != nullptr && std::strcmp(full, "0") != 0)
        return 1;
    if (!sanitizerBuild() || sanitizerStride < 1)
        return 1;
    return sanitizerStride;
}

} // namespace qbr::test
