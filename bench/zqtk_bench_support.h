// zqtk_bench_support.h - what the pairing-arithmetic benchmarks share: one
// library context over the counting memory table and one multiple-precision
// context for the whole run, and integers from OpenSSL's BIGNUMs.
#pragma once

#include <openssl/bn.h>

#include <cstdlib>
#include <vector>

#include "quiblumo/quiblumo.h"
#include "quiblumo/zq_arith.h"
#include "support/counting_memory.h"

namespace qbr::bench {

inline void check(bool ok) {
    if (!ok)
        std::abort();
}

struct Toolkit {
    Toolkit() {
        qbr::test::countingMemory().reset();
        check(ZkCreateLibCtx(qbr::test::countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0);
        check(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        bn = BN_CTX_new();
    }
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    BN_CTX *bn = nullptr;
};

inline Toolkit &toolkit() {
    static Toolkit *made = new Toolkit; // lives as long as the process
    return *made;
}

// value as a ZQZ of the run's multiple-precision context, sign included.
inline ZQZ *newZ(const BIGNUM *value) {
    ZQZ *z = nullptr;
    check(ZQZCreate(toolkit().mp, &z) == 0);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(value)) + 1);
    const int n = BN_bn2bin(value, bytes.data());
    check(ZQOctetStringToZQZ(BN_is_negative(value) ? 1 : 0, bytes.data(), n == 0 ? 1 : static_cast<ZkU32>(n), z) ==
          0);
    return z;
}

} // namespace qbr::bench
