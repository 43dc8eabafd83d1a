// ibe_objects_support.h - what the identity-based tests build their objects
// with: a library context with a multiple-precision context (and, when
// asked, an IBE cache), owners of parameter, key and algorithm objects, and
// their creation over that context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "unit/qytk_scheme_support.h"

namespace ibeobj {

inline ZkItem item(const qyt::Bytes &b) {
    return ZkItem{b.empty() ? nullptr : const_cast<unsigned char *>(b.data()), qyt::u32(b.size())};
}

class Env {
public:
    explicit Env(ZkMemoryImpl memory = ZkMemoryImplDefault, bool cache = false) : tc_(true, memory) {
        if (ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_) != 0)
            throw std::runtime_error("ZkCreateMpIntCtx");
        if (ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamMpCtx, mp_) != 0)
            throw std::runtime_error("ZkLibCtxParamMpCtx");
        if (cache) {
            ZkIBECacheCtx *made = nullptr;
            if (ZkCreateIBECacheCtx(tc_.ctx(), ZkIBECacheCtxImplBasic, nullptr, &made) != 0 ||
                ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamIBECacheCtx, made) != 0)
                throw std::runtime_error("IBE cache");
            ZkDestroyIBECacheCtx(&made);
        }
    }
    ~Env() { ZkDestroyMpIntCtx(&mp_); }
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkMpIntCtx *mp() const { return mp_; }
    const qbr::test::TestContext &tc() const { return tc_; }
    // The elements the context's IBE cache holds.
    ZkU32 count() const {
        ZkU32 n = 0;
        EXPECT_EQ(ZkGetIBECacheElementCount(ctx(), &n), 0);
        return n;
    }
    // The recorded failure, innermost function first, for failure messages.
    std::string trail() const {
        std::string out;
        for (const auto &e : tc_.lastEntries())
            out += std::string(e.functionName) + ":" + std::to_string(e.location) + "(" +
                   std::to_string(e.status) + ") ";
        return out;
    }

private:
    qbr::test::TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
};

// A context that holds an IBE cache unless told otherwise.
struct CacheEnv : Env {
    explicit CacheEnv(bool cache = true, ZkMemoryImpl memory = ZkMemoryImplDefault) : Env(memory, cache) {}
};

struct ParamsDel {
    void operator()(ZkParameterObject *p) const { ZkDestroyParameterObject(&p); }
};
using Params = std::unique_ptr<ZkParameterObject, ParamsDel>;
struct KeyDel {
    void operator()(ZkKeyObject *k) const { ZkDestroyKeyObject(&k); }
};
using Key = std::unique_ptr<ZkKeyObject, KeyDel>;
struct AlgDel {
    void operator()(ZkAlgorithmObject *a) const { ZkDestroyAlgorithmObject(&a); }
};
using Alg = std::unique_ptr<ZkAlgorithmObject, AlgDel>;

inline Params newParams(const Env &env) {
    ZkParameterObject *object = nullptr;
    if (ZkCreateParameterObject(env.ctx(), ZkParameterImplMpCtx, env.mp(), &object) != 0)
        throw std::runtime_error("ZkCreateParameterObject");
    return Params(object);
}

inline Key newKey(const Env &env) {
    ZkKeyObject *key = nullptr;
    if (ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &key) != 0)
        throw std::runtime_error("ZkCreateKeyObject");
    return Key(key);
}

} // namespace ibeobj
