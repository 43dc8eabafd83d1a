// Private points of the BF and BB key imports on the models' small curve
// (tests/data/ibe_keys/private_points.txt, computed by
// tests/tools/gen_private_point_cases.py): points off the curve and
// coordinates not below p are refused with 17 and leave the key empty, and
// so are BB points of small order, of order 2q or of another order than q;
// points of the subgroup load.  The setter of freshly derived BB keys keeps
// the curve and range checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_status.h"
#include "support/data_file.h"
#include "unit/ibe_objects_support.h"

namespace ibe_private_point_test {
namespace {

using Bytes = std::vector<unsigned char>;
using ibeobj::Env;
using ibeobj::item;

// The models' q65537 set (tests/data/tate/bf_params.txt, bb1 params): P and
// Ppub, and P, P1, P2, P3 with v, compressed.
const Bytes kP = {0x18, 0x00, 0x17}, kQ = {0x01, 0x00, 0x01};
const Bytes kPc[4] = {{0x02, 0x0c, 0xb1, 0x9a}, {0x02, 0x02, 0x23, 0x3f}, {0x03, 0x11, 0x79, 0x28},
                      {0x02, 0x17, 0xff, 0x1e}};
const Bytes kV = {0x16, 0xe5, 0x76, 0x13, 0x5d, 0x5e};
const Bytes kAlice = {'a', 'l', 'i', 'c', 'e', '@', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'};

ibeobj::Params bfParams(const Env &env) {
    ibeobj::Params params = ibeobj::newParams(env);
    ZkBFType1IBEParamsInfo info{item(kP), item(kQ), ZkECPointInfo{0, item(kPc[0]), ZkItem{}},
                                ZkECPointInfo{0, item(kPc[1]), ZkItem{}}};
    EXPECT_EQ(ZkSetParameterParam(params.get(), ZkParameterParamBFType1IBEParams, &info), 0);
    return params;
}

ibeobj::Params bbParams(const Env &env) {
    ibeobj::Params params = ibeobj::newParams(env);
    ZkBBType1IBEParamsInfo info{item(kP),
                                item(kQ),
                                ZkECPointInfo{0, item(kPc[0]), ZkItem{}},
                                ZkECPointInfo{0, item(kPc[1]), ZkItem{}},
                                ZkECPointInfo{0, item(kPc[2]), ZkItem{}},
                                ZkECPointInfo{0, item(kPc[3]), ZkItem{}},
                                item(kV)};
    EXPECT_EQ(ZkSetParameterParam(params.get(), ZkParameterParamBBParamsNoCheck, &info), 0);
    return params;
}

TEST(IbePrivatePoints, ImportTable) {
    Env env;
    ibeobj::Params bf = bfParams(env), bb = bbParams(env);
    int rows = 0, refused = 0;
    for (const auto &line : qbr::test::readDataFile("ibe_keys/private_points.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("private_points.txt:" + std::to_string(line.lineNumber) + " " + f[0] + " " + f[1]);
        std::vector<Bytes> c;
        for (std::size_t i = 3; i < f.size(); ++i)
            c.push_back(qbr::test::fromHex(f[i]));
        const bool isBf = f[0] == "bf";
        ZkIBEPrivateKeyInfo info{isBf ? bf.get() : bb.get(), item(kAlice), ZkECPointInfo{0, item(c[0]), item(c[1])},
                                 ZkECPointInfo{}};
        if (!isBf)
            info.point2 = ZkECPointInfo{0, item(c[2]), item(c[3])};
        ibeobj::Key key = ibeobj::newKey(env);
        const int status =
            ZkSetKeyParam(key.get(), isBf ? ZkKeyParamBFType1IBEPrivate : ZkKeyParamBBType1IBEPrivate, &info);
        if (f[2] == "ok") {
            EXPECT_EQ(status, 0) << env.trail();
            void *view = nullptr;
            ASSERT_EQ(ZkGetKeyParam(key.get(), isBf ? ZkKeyParamBFType1IBEPrivate : ZkKeyParamBBType1IBEPrivate,
                                    &view),
                      0);
            const auto *got = static_cast<const ZkIBEPrivateKeyInfo *>(view);
            EXPECT_EQ(Bytes(got->point1.y.data, got->point1.y.data + got->point1.y.len), c[1]);
        } else {
            EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT) << env.trail();
            EXPECT_EQ(key->typeWord, 0u);
            EXPECT_EQ(key->data, nullptr);
            ++refused;
        }
        ++rows;
    }
    EXPECT_GE(rows, 20);
    EXPECT_GE(refused, 12);
}

// The setter of keys a derivation has just made skips only the order check:
// the table's accepted points load through it, and points off the curve or
// with a coordinate not below p are refused with 17 as from outside.
TEST(IbePrivatePoints, DerivedSetterKeepsTheCurveChecks) {
    Env env;
    ibeobj::Params bb = bbParams(env);
    int refused = 0;
    for (const auto &line : qbr::test::readDataFile("ibe_keys/private_points.txt")) {
        const auto &f = line.fields;
        const bool curveFault = f[1].rfind("off-curve", 0) == 0 || f[1].rfind("x-not-below-p", 0) == 0;
        if (f[0] != "bb" || (f[2] != "ok" && !curveFault))
            continue;
        SCOPED_TRACE("private_points.txt:" + std::to_string(line.lineNumber) + " " + f[1]);
        std::vector<Bytes> c;
        for (std::size_t i = 3; i < f.size(); ++i)
            c.push_back(qbr::test::fromHex(f[i]));
        ZkIBEPrivateKeyInfo info{bb.get(), item(kAlice), ZkECPointInfo{0, item(c[0]), item(c[1])},
                                 ZkECPointInfo{0, item(c[2]), item(c[3])}};
        ibeobj::Key key = ibeobj::newKey(env);
        const int status = CorxSetDerivedBBPrivateKey(key.get(), &info);
        if (f[2] == "ok") {
            EXPECT_EQ(status, 0) << env.trail();
        } else {
            EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT) << env.trail();
            EXPECT_EQ(key->typeWord, 0u);
            EXPECT_EQ(key->data, nullptr);
            ++refused;
        }
    }
    EXPECT_GE(refused, 4);
}

} // namespace
} // namespace ibe_private_point_test
