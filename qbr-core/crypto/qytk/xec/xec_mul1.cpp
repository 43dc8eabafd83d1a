// xec_mul1.cpp - the doubling table of a fixed point and the multiplication
// that sums its entries along the NAF of the scalar, with no doubling.
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_comb.h"
#include "qbr-core/crypto/qytk/xec/xec_mul1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/qytk/xec/xec_mul1";

// The table record with its two arrays, entries not made.
int tableShell(mul1 *T, const ec1Rec *E, bfContext bf, const char *name) {
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, name);
    ZkMemoryCtx *memory = bf->libCtx->memory;
    const int count = static_cast<int>(qxm_zSizeInBase(E->p, 2)) + 1;
    const auto bytes = static_cast<std::uint32_t>(count * sizeof(qxm_z));
    auto *table = static_cast<mul1>(qbr::tableAlloc(memory, sizeof(mul1Rec), 0, name, __LINE__));
    if (table == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    table->count = count;
    table->ctx = bf;
    table->limbs = nullptr;
    table->limbsWidth = 0;
    table->limbsReady = 0;
    table->comb = nullptr;
    table->combRows = 0;
    table->combReady = 0;
    table->xs = static_cast<qxm_z *>(qbr::tableAlloc(memory, bytes, 0, name, __LINE__));
    table->ys = static_cast<qxm_z *>(qbr::tableAlloc(memory, bytes, 0, name, __LINE__));
    if (table->xs != nullptr)
        memory->Memset(table->xs, 0, bytes, memory);
    if (table->ys != nullptr)
        memory->Memset(table->ys, 0, bytes, memory);
    if (table->xs == nullptr || table->ys == nullptr) {
        mul1Del(table);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    *T = table;
    return 0;
}

} // namespace

int mul1New(mul1 *T, const ec1Rec *E, bfContext bf) {
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "mul1New");
    mul1 table = nullptr;
    if (int status = tableShell(&table, E, bf, "mul1New"); status != 0)
        return err.pass(status, __LINE__);
    for (int i = 0; i < table->count; ++i) {
        int status = qxm_zNew(bf->mpCtx, &table->xs[i]);
        if (status == 0)
            status = qxm_zNew(bf->mpCtx, &table->ys[i]);
        if (status != 0) {
            mul1Del(table);
            return err.pass(status, __LINE__);
        }
    }
    if (const qbr::qy::MontLimbs *m = qbr::qy::limbsOf(E->p); m != nullptr) {
        const std::uint32_t rows = qbr::qy::combRowsFor(E, table->count);
        const std::size_t entries = static_cast<std::size_t>(table->count) + 8 * static_cast<std::size_t>(rows);
        const std::size_t bytes = entries * 2 * m->n * sizeof(std::uint64_t);
        table->limbs = static_cast<std::uint64_t *>(
            qbr::tableAlloc(bf->libCtx->memory, static_cast<std::uint32_t>(bytes), 0, "mul1New", __LINE__));
        if (table->limbs == nullptr) {
            mul1Del(table);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        table->limbsWidth = m->n;
        if (rows != 0) {
            table->comb = table->limbs + static_cast<std::size_t>(table->count) * 2 * m->n;
            table->combRows = rows;
        }
    }
    *T = table;
    return 0;
}

int mul1NewSmall(mul1 *T, const ec1Rec *E, bfContext bf) {
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "mul1NewSmall");
    return err.pass(tableShell(T, E, bf, "mul1NewSmall"), __LINE__);
}

void mul1Del(mul1 T) {
    if (T == nullptr)
        return;
    ZkMemoryCtx *memory = T->ctx->libCtx->memory;
    for (int i = 0; i < T->count; ++i) {
        if (T->xs != nullptr)
            qxm_zDel(T->xs[i]);
        if (T->ys != nullptr)
            qxm_zDel(T->ys[i]);
    }
    qbr::tableFree(memory, T->xs);
    qbr::tableFree(memory, T->ys);
    if (T->limbs != nullptr)
        qbr::tableFree(memory, T->limbs);
    qbr::tableFree(memory, T);
}

void mul1FillLimbs(mul1 T, const ec1Rec *E) {
    T->limbsReady = 0;
    T->combReady = 0;
    const qbr::qy::MontLimbs *m = qbr::qy::limbsOf(E->p);
    if (T->limbs == nullptr || m == nullptr || T->limbsWidth != m->n || T->count < 2 || T->xs[1] == nullptr)
        return;
    const std::uint32_t n = m->n;
    for (int i = 0; i < T->count; ++i) {
        qbr::qy::FpL x, y;
        if (!qbr::qy::lLoad(*m, T->xs[i], E->p, x) || !qbr::qy::lLoad(*m, T->ys[i], E->p, y))
            return;
        std::uint64_t *at = T->limbs + static_cast<std::size_t>(2 * i) * n;
        for (std::uint32_t j = 0; j < n; ++j) {
            at[j] = x.v[j];
            at[n + j] = y.v[j];
        }
    }
    T->limbsReady = 1;
    if (T->comb != nullptr && T->combRows != 0 && qbr::qy::combFill(*m, T->limbs, T->count, T->comb, T->combRows))
        T->combReady = 1;
}

int ec1PointMulPreprocess(mul1 T, const pt1Rec *P, const ec1Rec *E) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1PointMulPreprocess");
    T->limbsReady = 0;
    T->combReady = 0;
    int special = 0;
    if (int status = ec1IsPointSpecial(&special, P, E); status != 0)
        return err.pass(status, __LINE__);
    if (special == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    int status = qxm_zSet(T->xs[0], P->x->a);
    if (status == 0)
        status = qxm_zSet(T->ys[0], P->y->a);
    for (int i = 1; i < T->count && status == 0; ++i)
        status = ec1fpPointDouble(T->xs[i], T->ys[i], T->xs[i - 1], T->ys[i - 1], E->p, E->ctx);
    if (status == 0)
        mul1FillLimbs(T, E);
    return err.pass(status, __LINE__);
}

int ec1PointMulPostprocess(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E, ZkSurrenderCtx *progress,
                           int code, int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1PointMulPostprocess");
    qbr::qy::Progress steps(progress, code, counter);
    if (qxm_zSgn(k) <= 0 || qxm_zCmp(k, E->p) >= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (T->count < 2 || T->xs[1] == nullptr) {
        // Through this entry point a multiple that is O answers as the full
        // table's does.
        const int status = ec1PointMulSmall(R, k, T, E, progress, code, steps.counter());
        if (status == 0 && R->infinity != 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return err.pass(status, __LINE__);
    }
    if (int status = steps.step(); status != 0)
        return err.pass(status, __LINE__);
    int *digits = nullptr;
    int n = 0;
    if (int status = zMakeNAF(&digits, &n, k, E->ctx); status != 0)
        return err.pass(status, __LINE__);
    struct Digits {
        int *&d;
        bfContext bf;
        ~Digits() { zFreeNAF(&d, bf); }
    } guard{digits, E->ctx};
    if (digits[n] == 0)
        --n;
    if (n < 0 || digits[n] == 0 || n >= T->count)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::qy::Temps<4> t(E->ctx->mpCtx); // X, Y, Z, a negated y
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    qbr::qy::Jacobian acc{t[0], t[1], t[2], 0};
    int status = qbr::qy::jacobianAdd(acc, T->xs[n], T->ys[n], E->p, E->ctx);
    for (int j = n - 1; j >= 0 && status == 0; --j) {
        if ((status = steps.step()) != 0)
            break;
        if (digits[j] == 1) {
            status = qbr::qy::jacobianAdd(acc, T->xs[j], T->ys[j], E->p, E->ctx);
        } else if (digits[j] == -1) {
            status = fpNegate(t[3], T->ys[j], E->p);
            if (status == 0)
                status = qbr::qy::jacobianAdd(acc, T->xs[j], t[3], E->p, E->ctx);
        }
    }
    if (status == 0)
        status = steps.step();
    if (status != 0)
        return err.pass(status, __LINE__);
    if (acc.valid == 0) // k*P = O: k is a multiple of P's order
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    status = pt1Set0(R);
    if (status == 0)
        status = ec1ProjToAffine(R->x->a, R->y->a, acc.X, acc.Y, acc.Z, E->p, E->ctx);
    if (status == 0)
        R->infinity = 0;
    return err.pass(status, __LINE__);
}
