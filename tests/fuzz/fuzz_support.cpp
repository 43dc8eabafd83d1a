#include "fuzz/fuzz_check.h"

#include "support/test_context.h"

namespace qbr::fuzz {

ZkLibCtx *context() {
    // Never destroyed: the targets run until the process ends.
    static qbr::test::TestContext *shared = new qbr::test::TestContext(true);
    return shared->ctx();
}

} // namespace qbr::fuzz
