// A BB type-1 set whose p is 96 octets (tests/data/ibe_coders/bb_p96.txt,
// made by tests/tools/gen_bb96_set.py): the parameter coder writes it and
// reads it back, the IETF coder, whose identifiers name 64, 128 and 192
// octets only, answers 550 and writes nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/paramobj.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_status.h"
#include "support/data_file.h"
#include "unit/ibe_objects_support.h"

namespace ibe_coders_bb96_test {
namespace {

using Bytes = std::vector<unsigned char>;
using ibeobj::Env;
using ibeobj::item;

// Loads one BB type-1 set from the data file into a parameter object, then encodes it with two
// coders: the plain one must round-trip, the IETF one must refuse. ASSERT guards the steps whose
// results later ones use; EXPECT marks the outcomes under test.
TEST(IbeCodersBb96, PlainFormOnly) {
    Env env;
    std::map<std::string, Bytes> set;
    // Each line gives a name and a hex value; a repeated name would overwrite the earlier one, and
    // at() below throws if a name is absent.
    for (const auto &line : qbr::test::readDataFile("ibe_coders/bb_p96.txt"))
        set[line.fields[0]] = qbr::test::fromHex(line.fields[1]);
    // Guards the premise: with a p of another size, the IETF refusal below would prove nothing
    // about 96 octets.
    ASSERT_EQ(set.at("p").size(), 96u);
    ibeobj::Params params = ibeobj::newParams(env);
    ZkBBType1IBEParamsInfo info{item(set.at("p")),
                                item(set.at("q")),
                                ZkECPointInfo{0, item(set.at("P")), ZkItem{}},
                                ZkECPointInfo{0, item(set.at("P1")), ZkItem{}},
                                ZkECPointInfo{0, item(set.at("P2")), ZkItem{}},
                                ZkECPointInfo{0, item(set.at("P3")), ZkItem{}},
                                ZkItem{}};
    ASSERT_EQ(ZkSetParameterParam(params.get(), ZkParameterParamBBParamsNoCheck, &info), 0) << env.trail();

    // The null buffer of size 0 only asks for the size, so the too-small status is the expected
    // answer here and length sizes der.
    ZkU32 length = 0;
    ASSERT_EQ(ZkDerEncodeParams(env.ctx(), ZkDerCoderBBType1IBEParams, params.get(), nullptr, 0, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes der(length);
    ASSERT_EQ(ZkDerEncodeParams(env.ctx(), ZkDerCoderBBType1IBEParams, params.get(), der.data(), length, &length), 0);

    // The buffer is filled with a non-zero pattern and compared whole afterwards, so even a
    // partial write before the refusal shows up.
    Bytes untouched(4096, 0xC3);
    ZkU32 ietfLength = 0xABCD;
    EXPECT_EQ(ZkDerEncodeParams(env.ctx(), ZkDerCoderBBType1IBEParamsIETF, params.get(), untouched.data(),
                                ZkU32(untouched.size()), &ietfLength),
              ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(untouched, Bytes(4096, 0xC3));

    // The plain form reads back to a set that writes the same octets.
    ibeobj::Params back = ibeobj::newParams(env);
    // The count in ber must match this array, which holds a single coder.
    ZkDerCoder coders[] = {ZkDerCoderBBType1IBEParams};
    ZkBerInfo ber{coders, 1, der.data(), ZkU32(der.size())};
    ASSERT_EQ(ZkSetParameterParam(back.get(), ZkParameterParamBer, &ber), 0) << env.trail();
    Bytes again(length);
    ZkU32 againLength = 0;
    ASSERT_EQ(ZkDerEncodeParams(env.ctx(), ZkDerCoderBBType1IBEParams, back.get(), again.data(), length, &againLength),
              0);
    // Comparing encodings checks the fields the coder writes without reading them out of either
    // object.
    EXPECT_EQ(again, der);
}

} // namespace
} // namespace ibe_coders_bb96_test
