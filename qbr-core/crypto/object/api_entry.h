// api_entry.h - the one entry path of every exported function.
//
//     extern "C" ZK_EXPORT int ZkGetKeyParam(ZkKeyObject *key, ZkKeyParam param, void **out) {
//         return qbr::Entry(kSource, "ZkGetKeyParam")
//             .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
//             .notNull(param, out)
//             .run([&](qbr::ErrorSite &err) { ... });
//     }
//
// The checks run in the order they are written and stop at the first
// failure: a NULL argument answers ZK_ERROR_NULL_ARG, an object of another
// kind (or a library context that is not one) the status given for it.
// Each failure is recorded once, against the exported function, with a
// location number that names which check failed.  The body runs only when
// every check passed, inside the catch-all of guarded(): no C++ exception
// crosses the C boundary, an allocation failure becomes ZK_ERROR_MEMORY and
// anything else ZK_ERROR_GENERAL.  Functions below the entry trust what it
// checked and do not check it again.
#pragma once

#include <cstdint>
#include <utility>

#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace qbr {

// Location numbers of the entry checks: the base plus the check's place in
// the chain (0 for the first check written).
inline constexpr std::uint32_t kLocationEntryCheck = 0xFFE0;

class Entry {
public:
    Entry(const char *source, const char *function) noexcept : err_(nullptr, nullptr, source, function) {}

    // A library context: NULL, then a block that is not one (wrongKind).
    // Later failures are recorded in it.
    Entry &context(const ZkLibCtx *ctx, int wrongKind = ZK_ERROR_INVALID_LIB_CTX) noexcept {
        if (next()) {
            if (ctx == nullptr)
                fail(ZK_ERROR_NULL_ARG);
            else if (!isLibCtx(ctx))
                fail(wrongKind);
            else
                err_.setContext(const_cast<ZkLibCtx *>(ctx));
        }
        return *this;
    }

    // An object of one kind: NULL, then another kind (wrongKind).  Later
    // failures are recorded against it (and so in its library context).
    Entry &object(const ZkObject *object, ObjectKind kind, int wrongKind) noexcept {
        if (next()) {
            if (object == nullptr)
                fail(ZK_ERROR_NULL_ARG);
            else if (!isKind(object, kind))
                fail(wrongKind);
            else
                err_.setObject(object);
        }
        return *this;
    }

    // An object of any kind: NULL, then a block that is no object (wrongKind).
    Entry &object(const ZkObject *object, int wrongKind) noexcept {
        if (next()) {
            if (object == nullptr)
                fail(ZK_ERROR_NULL_ARG);
            else if (!isObject(object))
                fail(wrongKind);
            else
                err_.setObject(object);
        }
        return *this;
    }

    // Records later failures against `object` when it is of `kind`, without
    // requiring it (destroy calls accept NULL).
    Entry &recordAgainst(const ZkObject *object, ObjectKind kind) noexcept {
        if (isKind(object, kind))
            err_.setObject(object);
        return *this;
    }

    // Records later failures into `ctx` when it is a library context, without
    // requiring it (the recorder ignores anything else).
    Entry &recordInto(const ZkLibCtx *ctx) noexcept {
        if (isLibCtx(ctx))
            err_.setContext(const_cast<ZkLibCtx *>(ctx));
        return *this;
    }

    // Records later failures against `object` when it is an object of any
    // kind, without requiring it.
    Entry &recordAgainst(const ZkObject *object) noexcept {
        err_.setObject(object);
        return *this;
    }

    // The place a new object or an out value goes: NULL answers
    // ZK_ERROR_NULL_ARG, a place already holding something
    // ZK_ERROR_NON_NULL_ARG.
    template <typename T>
    Entry &emptyPlace(T *const *place) noexcept {
        if (next()) {
            if (place == nullptr)
                fail(ZK_ERROR_NULL_ARG);
            else if (*place != nullptr)
                fail(ZK_ERROR_NON_NULL_ARG);
        }
        return *this;
    }

    // Clears an out value (to NULL, 0) once every check so far has passed,
    // before the later ones run: the value stays cleared after their failure.
    template <typename T>
    Entry &clear(T *out) noexcept {
        if (status_ == 0 && out != nullptr)
            *out = T{};
        return *this;
    }

    // Pointers that must not be NULL, checked left to right.
    template <typename... Pointers>
    Entry &notNull(const Pointers &...pointers) noexcept {
        (check(pointers != nullptr, ZK_ERROR_NULL_ARG), ...);
        return *this;
    }

    // Any other argument rule: `ok` false answers `status`.  `ok` is
    // evaluated before the chain runs, so it must not reach through an
    // argument an earlier check is still to test; use rule() for that.
    Entry &check(bool ok, int status) noexcept {
        if (next() && !ok)
            fail(status);
        return *this;
    }

    // A rule evaluated only when every earlier check passed:
    // `bool predicate()` false answers `status`.
    template <typename Predicate>
    Entry &rule(Predicate &&predicate, int status) noexcept {
        if (next() && !std::forward<Predicate>(predicate)())
            fail(status);
        return *this;
    }

    // `hook(arg)` runs after a failure, of a later check or of the body, so
    // that a call can leave its object in a known state whatever went wrong
    // (the cipher setup calls mark the object unusable).  Set it first.
    Entry &onFailure(void (*hook)(void *), void *arg) noexcept {
        hook_ = hook;
        hookArg_ = arg;
        return *this;
    }

    // The body, `int body(ErrorSite &err)`, when every check passed.
    template <typename Body>
    int run(Body &&body) noexcept {
        if (status_ != 0)
            return status_;
        const int status = guarded(err_, [&] { return std::forward<Body>(body)(err_); });
        if (status != 0 && hook_ != nullptr)
            hook_(hookArg_);
        return status;
    }

    const ErrorSite &site() const noexcept { return err_; }

private:
    // Counts the check; false once an earlier check failed.
    bool next() noexcept {
        ++checks_;
        return status_ == 0;
    }

    void fail(int status) noexcept {
        status_ = err_.raise(status, kLocationEntryCheck + checks_ - 1);
        if (hook_ != nullptr)
            hook_(hookArg_);
    }

    ErrorSite err_;
    int status_ = 0;
    std::uint32_t checks_ = 0;
    void (*hook_)(void *) = nullptr;
    void *hookArg_ = nullptr;
};

} // namespace qbr
