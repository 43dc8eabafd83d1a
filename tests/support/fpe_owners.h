// fpe_owners.h - owners of the toolkit objects FPE tests make, and of a
// distilled block handed out by a format's Distill.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"

namespace qbr::test {

struct FPEObjectFree {
    void operator()(ZkFPEObject *object) const { ZkDestroyFPEObject(&object); }
};
using FPEObject = std::unique_ptr<ZkFPEObject, FPEObjectFree>;

struct KeyObjectFree {
    void operator()(ZkKeyObject *key) const { ZkDestroyKeyObject(&key); }
};
using KeyObject = std::unique_ptr<ZkKeyObject, KeyObjectFree>;

// The block, count and capacity a Distill call hands out; the block is freed
// (ZkFree) at scope end or by reset().
class Distilled {
public:
    explicit Distilled(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Distilled() { reset(); }
    Distilled(const Distilled &) = delete;
    Distilled &operator=(const Distilled &) = delete;
    void reset() {
        void *block = data;
        ZkFree(ctx_, &block);
        data = nullptr;
    }
    std::string kept() const { return std::string(reinterpret_cast<const char *>(data), count); }
    unsigned char *data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;

private:
    ZkLibCtx *ctx_;
};

}  // namespace qbr::test
