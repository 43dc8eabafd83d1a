// toy_support.h - owners for the objects the algorithm tests make.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"

namespace qbr::toy {

struct AlgorithmRelease {
    void operator()(ZkAlgorithmObject *object) const { ZkDestroyAlgorithmObject(&object); }
};
struct KeyRelease {
    void operator()(ZkKeyObject *key) const { ZkDestroyKeyObject(&key); }
};
struct MpRelease {
    void operator()(ZkMpIntCtx *mp) const { ZkDestroyMpIntCtx(&mp); }
};

using AlgorithmPtr = std::unique_ptr<ZkAlgorithmObject, AlgorithmRelease>;
using KeyPtr = std::unique_ptr<ZkKeyObject, KeyRelease>;
using MpPtr = std::unique_ptr<ZkMpIntCtx, MpRelease>;

// An algorithm object made with impl; a failed creation fails the test.
inline AlgorithmPtr makeAlgorithm(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info = nullptr) {
    ZkAlgorithmObject *object = nullptr;
    const int status = ZkCreateAlgorithmObject(ctx, impl, info, &object);
    EXPECT_EQ(status, 0) << "ZkCreateAlgorithmObject";
    return AlgorithmPtr(object);
}

// A key object loaded with bytes through param.
inline KeyPtr makeKey(ZkLibCtx *ctx, ZkKeyParam param, const std::vector<unsigned char> &bytes) {
    ZkKeyObject *key = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key), 0);
    ZkItem item{const_cast<unsigned char *>(bytes.data()), static_cast<ZkU32>(bytes.size())};
    EXPECT_EQ(ZkSetKeyParam(key, param, &item), 0);
    return KeyPtr(key);
}

inline std::vector<unsigned char> bytesOf(const char *text) {
    std::vector<unsigned char> bytes;
    for (const char *p = text; *p != '\0'; ++p)
        bytes.push_back(static_cast<unsigned char>(*p));
    return bytes;
}

} // namespace qbr::toy
