// mp_scratch.h - integers of one multiple-precision context that are
// destroyed (and so wiped) when they go out of scope.
//
//     qbr::MpScratch<3> t(mpCtx);
//     if (int status = t.status(); status != 0) return status;
//     t.ops().ModExp(t[0], e, p, t[1]);
//
// take(i) hands integer i over to the caller, who destroys it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/object/mpintctx.h"
#include "quiblumo/zk_mpint.h"

namespace qbr {

inline const ZkMpIntOps &mpOps(const ZkMpIntCtx *ctx) { return ctx->ops; }
inline const ZkMpIntOps &mpOps(const ZkMpInt *integer) { return integer->ctx->ops; }

template <std::size_t N>
class MpScratch {
public:
    explicit MpScratch(ZkMpIntCtx *ctx) noexcept : ctx_(ctx) {
        for (std::size_t i = 0; i < N && status_ == 0; ++i)
            status_ = ctx_->ops.CreateMpInt(ctx_, &values_[i]);
    }
    ~MpScratch() {
        for (std::size_t i = 0; i < N; ++i)
            if (values_[i] != nullptr)
                ctx_->ops.DestroyMpInt(&values_[i]);
    }
    MpScratch(const MpScratch &) = delete;
    MpScratch &operator=(const MpScratch &) = delete;

    int status() const noexcept { return status_; }
    const ZkMpIntOps &ops() const noexcept { return ctx_->ops; }
    ZkMpIntCtx *ctx() const noexcept { return ctx_; }
    ZkMpInt *operator[](std::size_t i) const noexcept { return values_[i]; }
    ZkMpInt *take(std::size_t i) noexcept {
        ZkMpInt *value = values_[i];
        values_[i] = nullptr;
        return value;
    }

private:
    ZkMpIntCtx *ctx_;
    ZkMpInt *values_[N] = {};
    int status_ = 0;
};

// Exact bit length of a non-negative integer (0 for zero).
inline int mpBits(const ZkMpInt *a, int &bits) {
    int cls = 0;
    if (int status = mpOps(a).EvenOddZeroPositiveNegative(a, &cls); status != 0)
        return status;
    if (cls == ZK_MP_INT_ZERO) {
        bits = 0;
        return 0;
    }
    return mpOps(a).GetBitLength(a, &bits);
}

} // namespace qbr
