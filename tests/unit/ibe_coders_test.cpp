// The identity-based coders' rules beyond the goldens: identifier matches
// and claims as tables, the stored encodings (made once, the BF slot kept
// in its first form), the IETF wrapper reader, the argument errors, the
// list orders, a decoded key that decrypts, the rule that decoding a key
// reaches no host it was not given, and allocation failures.
#include <map>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "qbr-core/providers/der/source/ietfparams.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_transport.h"
#include "support/counting_memory.h"
#include "unit/ibe_coders_support.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_identity.h"

using namespace ibecoders;

namespace {

// Lets data rows and tables name a coder by its identifier. ArgumentErrors also walks the whole
// map, so a coder added here is covered by its unknown-selector check as well.
const std::map<std::string, ZkDerCoder> &codersByName() {
    static const std::map<std::string, ZkDerCoder> coders = {
        {"ZkDerCoderBFType1IBE", ZkDerCoderBFType1IBE},
        {"ZkDerCoderBBType1IBE", ZkDerCoderBBType1IBE},
        {"ZkDerCoderBFType1IBEwSHA256", ZkDerCoderBFType1IBEwSHA256},
        {"ZkDerCoderBBX", ZkDerCoderBBX},
        {"ZkDerCoderBFType1IBEParams", ZkDerCoderBFType1IBEParams},
        {"ZkDerCoderBFType1IBEParamsIETF", ZkDerCoderBFType1IBEParamsIETF},
        {"ZkDerCoderBBType1IBEParams", ZkDerCoderBBType1IBEParams},
        {"ZkDerCoderBBType1IBEParamsIETF", ZkDerCoderBBType1IBEParamsIETF},
        {"ZkDerCoderBBXParamsIETF", ZkDerCoderBBXParamsIETF},
        {"ZkDerCoderBFType1IBEPrivateKey", ZkDerCoderBFType1IBEPrivateKey},
        {"ZkDerCoderBBType1IBEPrivateKey", ZkDerCoderBBType1IBEPrivateKey},
        {"ZkDerCoderBBXPrivateKey", ZkDerCoderBBXPrivateKey},
        {"ZkDerCoderBBWrappedPrivateKey", ZkDerCoderBBWrappedPrivateKey}};
    return coders;
}

// Each row gives a coder name, an OID in hex, the expected status and, for a match, the expected
// type code. The coder is called directly, without a list around it, so a row shows what that one
// coder claims.
TEST(IbeCoders, MatchTable) {
    Env env;
    int rows = 0;
    for (const auto &line : readDataFile("ibe_coders/match.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("match.txt:" + std::to_string(line.lineNumber));
        const Bytes oid = qyt::hexBytes(f[1]);
        // A marker value: a refusing coder must leave it alone, and a matching one must replace it
        // with the type from the row.
        ZkU32 type = 0xABCD;
        // Both outputs start non-null so that the null checks below prove the coder wrote them.
        // The cast function pointer is a marker as well and is not called by this test.
        ZkDerParamFunction paramFn = reinterpret_cast<ZkDerParamFunction>(&ZkDerCoderBBX);
        ZkAlgorithmImpl implFn = ZkAlgorithmImplBBX;
        ZkDerCoderInfo info{};
        info.match = ZkDerMatchForm{env.ctx(), oid.data(), u32(oid.size()), 2, &type, &paramFn, &implFn};
        const int status = codersByName().at(f[0])(&info, nullptr, ZK_SEL_DER_MATCH);
        EXPECT_EQ(status, std::stoi(f[2]));
        if (status == 0) {
            // The type field is read for matches alone, so a refusal row does not need one.
            EXPECT_EQ(type, std::stoul(f[3]));
            EXPECT_EQ(paramFn, nullptr);
            EXPECT_EQ(implFn, nullptr);
        } else {
            EXPECT_EQ(type, 0xABCDu);
        }
        ++rows;
    }
    // Keeps an empty or truncated table from passing, since the loop above checks nothing when
    // there are no rows.
    EXPECT_GT(rows, 30);
}

// Which objects each coder claims for encoding (selector 804).
TEST(IbeCoders, AcceptsTable) {
    // One loaded parameter object and one private key per scheme, plus a public key and an empty
    // parameter object, are offered to the coders. Status 0 means the coder claims the object and
    // 550 means it does not.
    Env env;
    const ModelSet bf = modelSet("bf:p512q160"), bb = modelSet("bb:p512q160"), bbx = modelSet("bbx:2048");
    Params bfParams = paramsOf(env, bf), bbParams = paramsOf(env, bb), bbxParams = paramsOf(env, bbx);
    Key bfKey = newKey(env), bbKey = newKey(env), bbxKey = newKey(env), bbPublic = newKey(env);
    ASSERT_EQ(loadKey(bfKey.get(), bfParams.get(), bf, identityDer()), 0);
    ASSERT_EQ(loadKey(bbKey.get(), bbParams.get(), bb, identityDer()), 0);
    ASSERT_EQ(loadKey(bbxKey.get(), bbxParams.get(), bbx, identityDer()), 0);
    const Bytes id = identityDer();
    // A public key is set from parameters and an identity, with no point. It shares its scheme
    // with bbKey, so the row that uses it shows that the private key coder looks at the kind of
    // key and not at the scheme alone.
    ZkIBEPublicKeyInfo pub{bbParams.get(), item(id)};
    ASSERT_EQ(ZkSetKeyParam(bbPublic.get(), ZkKeyParamBBType1IBEPublic, &pub), 0);
    // Nothing is loaded into this one, so it is a parameter object that belongs to no scheme yet.
    Params empty = newParams(env);

    struct Row {
        const char *coder;
        // Untyped because coders take parameter objects and keys through the same argument. A
        // coder has to find out which it was given, as the rows that pass a key to a parameter
        // coder, or the reverse, check.
        void *object;
        int status;
    };
    // Besides the scheme mismatches, three refusals are easy to miss: the wrapped BB coder does
    // not claim a BB key, the algorithm coders claim neither keys nor parameters, and a null
    // object gets 550 and not an argument error.
    const Row rows[] = {
        {"ZkDerCoderBFType1IBEParams", bfParams.get(), 0},
        {"ZkDerCoderBFType1IBEParamsIETF", bfParams.get(), 0},
        {"ZkDerCoderBFType1IBEParams", bbParams.get(), 550},
        {"ZkDerCoderBBType1IBEParams", bbParams.get(), 0},
        {"ZkDerCoderBBType1IBEParamsIETF", bbParams.get(), 0},
        {"ZkDerCoderBBType1IBEParams", bbxParams.get(), 550},
        {"ZkDerCoderBBXParamsIETF", bbxParams.get(), 0},
        {"ZkDerCoderBBXParamsIETF", empty.get(), 550},
        {"ZkDerCoderBBXParamsIETF", bbxKey.get(), 550},
        {"ZkDerCoderBFType1IBEPrivateKey", bfKey.get(), 0},
        {"ZkDerCoderBFType1IBEPrivateKey", bbKey.get(), 550},
        {"ZkDerCoderBBType1IBEPrivateKey", bbKey.get(), 0},
        {"ZkDerCoderBBType1IBEPrivateKey", bbPublic.get(), 550},
        {"ZkDerCoderBBXPrivateKey", bbxKey.get(), 0},
        {"ZkDerCoderBBXPrivateKey", bbxParams.get(), 550},
        {"ZkDerCoderBBWrappedPrivateKey", bbKey.get(), 550},
        {"ZkDerCoderBFType1IBE", bfKey.get(), 550},
        {"ZkDerCoderBBX", bbxParams.get(), 550},
        {"ZkDerCoderBBXPrivateKey", nullptr, 550},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.coder);
        // The info pointer is null, so a coder must answer this selector from the object alone.
        EXPECT_EQ(codersByName().at(row.coder)(nullptr, row.object, ZK_SEL_DER_ACCEPTS), row.status);
    }
    // ZkFindDerCoder over the default list picks the scheme's key coder.
    ZkDerCoderArray all = CorxDefaultDerCoders();
    ZkU32 index = 0;
    // The plain BB key coder has to win although the wrapped one is in the same list; the table
    // above shows the wrapped one refusing this key.
    ASSERT_EQ(ZkFindDerCoder(bbKey.get(), all.coders, all.count, &index), 0);
    EXPECT_EQ(all.coders[index], ZkDerCoderBBType1IBEPrivateKey);
    ASSERT_EQ(ZkFindDerCoder(bbxParams.get(), all.coders, all.count, &index), 0);
    EXPECT_EQ(all.coders[index], ZkDerCoderBBXParamsIETF);
}

// The argument rules of the three selectors.
TEST(IbeCoders, ArgumentErrors) {
    // Starts from valid objects and spoils one argument at a time where it can, so that the status
    // belongs to that argument.
    Env env;
    const ModelSet bf = modelSet("bf:p512q160"), bb = modelSet("bb:p512q160");
    Params bfParams = paramsOf(env, bf), bbParams = paramsOf(env, bb);
    Key bfKey = newKey(env);
    ASSERT_EQ(loadKey(bfKey.get(), bfParams.get(), bf, identityDer()), 0);
    ZkU32 length = 0;
    // Large and fixed, so that a short buffer is not what makes the calls below fail.
    Bytes out(4096);
    // An object can reach a coder in two places, inside the encode form or as the separate
    // argument. The helper exposes both, so a test can put it in the wrong one.
    auto encode = [&](ZkDerCoder coder, void *inForm, void *argument, ZkU32 *len) {
        ZkDerCoderInfo info{};
        info.encode = ZkDerEncodeForm{env.ctx(), inForm, out.data(), u32(out.size()), len};
        return coder(&info, argument, ZK_SEL_DER_ENCODE);
    };
    // An algorithm coder takes no object when encoding, so one in either place is refused. With
    // both places empty, the null length pointer is what gets reported.
    EXPECT_EQ(encode(ZkDerCoderBFType1IBE, nullptr, bfKey.get(), &length), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBE, bfKey.get(), nullptr, &length), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBE, nullptr, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    // For parameters the object belongs in the form. The same object passed again as the argument
    // is refused, even though the form is complete.
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEParams, bfParams.get(), bfParams.get(), &length), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEParams, nullptr, nullptr, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEParams, bfParams.get(), nullptr, nullptr), ZK_ERROR_NULL_ARG);
    // Parameters of another scheme, and on the next line a key where parameters are expected, get
    // the same status.
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEParams, bbParams.get(), nullptr, &length), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(encode(ZkDerCoderBBXParamsIETF, bfKey.get(), nullptr, &length), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEPrivateKey, bfKey.get(), bfKey.get(), &length), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEPrivateKey, nullptr, nullptr, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(encode(ZkDerCoderBFType1IBEPrivateKey, bfKey.get(), nullptr, nullptr), ZK_ERROR_NULL_ARG);
    // A key of another scheme: the key function's refusal.
    EXPECT_NE(encode(ZkDerCoderBBType1IBEPrivateKey, bfKey.get(), nullptr, &length), 0);

    // Match: an object argument, a missing typeCode or OID.
    const Bytes oid = qyt::hexBytes("2b06010401983b010205");
    ZkU32 type = 0;
    ZkDerCoderInfo info{};
    // This form is complete, so the first refusal comes from the object argument alone. The steps
    // after it clear one field each.
    info.match = ZkDerMatchForm{env.ctx(), oid.data(), u32(oid.size()), 5, &type, nullptr, nullptr};
    EXPECT_EQ(ZkDerCoderBFType1IBEPrivateKey(&info, bfKey.get(), ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
    info.match.typeCode = nullptr;
    EXPECT_EQ(ZkDerCoderBFType1IBEPrivateKey(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
    // Put back before the OID is cleared; otherwise the missing type code could cause the same
    // status and the OID check would prove nothing.
    info.match.typeCode = &type;
    info.match.oid = nullptr;
    EXPECT_EQ(ZkDerCoderBBXParamsIETF(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);

    // Decode: kinds that are not the coder's; other selectors.
    ZkDerCoderInfo decode{};
    // An algorithm identifier with null pointers. The parameter and key coders reject the kind
    // itself, while the BF algorithm coder handles that kind and so gets as far as complaining
    // about a null.
    decode.decode = ZkDerDecodeForm{ZK_DER_DECODE_ALGORITHM_ID, nullptr, nullptr};
    EXPECT_EQ(ZkDerCoderBFType1IBEParams(&decode, bfParams.get(), ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(ZkDerCoderBFType1IBEPrivateKey(&decode, bfKey.get(), ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(ZkDerCoderBFType1IBE(&decode, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    for (const auto &[name, coder] : codersByName()) {
        SCOPED_TRACE(name);
        // 802 is a selector that no coder in the map answers. The info still has its null OID from
        // above, which must not change the status.
        EXPECT_EQ(coder(&info, nullptr, 802), ZK_ERROR_UNKNOWN_BER);
    }
    // The wrapped BB coder does not encode, and it says so even when it gets no info at all.
    EXPECT_EQ(ZkDerCoderBBWrappedPrivateKey(nullptr, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_UNKNOWN_BER);
}

// Returns the bytes instead of a status, so a failure is recorded with EXPECT and the test goes on
// with whatever was written, possibly nothing.
Bytes encodeBytes(int (*encode)(ZkLibCtx *, ZkDerCoder, void *, unsigned char *, ZkU32, ZkU32 *), const Env &env,
                  ZkDerCoder coder, void *object) {
    Bytes out;
    EXPECT_EQ(encodeWith(encode, env.ctx(), coder, object, &out), 0) << env.trail();
    return out;
}

// The key structure is made once; the second encode reuses it.
TEST(IbeCoders, KeyEncodingMadeOnce) {
    // Equal bytes alone would not show reuse, because a rebuilt encoding would be the same. The
    // test therefore compares the address of the stored block before and after the second encode.
    Env env;
    const ModelSet bf = modelSet("bf:p512q160");
    Params params = paramsOf(env, bf);
    Key key = newKey(env);
    ASSERT_EQ(loadKey(key.get(), params.get(), bf, identityDer()), 0);
    const Bytes first = encodeBytes(ZkDerEncodeKey, env, ZkDerCoderBFType1IBEPrivateKey, key.get());
    // Read straight from the key object. A second build would be expected to replace this block,
    // and the comparison at the end would then see another address.
    const unsigned char *stored = key->encoding.data;
    ASSERT_NE(stored, nullptr);
    const Bytes second = encodeBytes(ZkDerEncodeKey, env, ZkDerCoderBFType1IBEPrivateKey, key.get());
    EXPECT_EQ(hexStr(first), hexStr(second));
    EXPECT_EQ(key->encoding.data, stored);
}

// A key marked read-only without a stored encoding cannot be written.
TEST(IbeCoders, ReadOnlyKeyWithoutEncoding) {
    Env env;
    const ModelSet bb = modelSet("bb:p512q160");
    Params params = paramsOf(env, bb);
    Key key = newKey(env);
    ASSERT_EQ(loadKey(key.get(), params.get(), bb, identityDer()), 0);
    // Set directly on the object header, and after the load, so the key has all its values and
    // lacks nothing but the stored encoding.
    qbr::header(key.get())->typeWord |= 0x1000;
    ZkU32 length = 0;
    // The size query is refused already, so no buffer is needed to see the error.
    EXPECT_EQ(ZkDerEncodeKey(env.ctx(), ZkDerCoderBBType1IBEPrivateKey, key.get(), nullptr, 0, &length),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The refused call must not have filled the slot on the way.
    EXPECT_EQ(key->encoding.data, nullptr);
}

// The BB form and its IETF wrapping share one stored encoding: the wrapped
// content is the plain form, and repeated encodes agree.
TEST(IbeCoders, BbFormsShareTheStoredEncoding) {
    Env env;
    // A p1024 set is used here, so the identifier expected below is the one for a 128-byte p.
    Params params = paramsOf(env, modelSet("bb:p1024q160"));
    // The plain form runs first and fills the slot; both wrapped encodes after it then start from
    // an encoding that already exists.
    const Bytes plain = encodeBytes(ZkDerEncodeParams, env, ZkDerCoderBBType1IBEParams, params.get());
    const Bytes wrapped = encodeBytes(ZkDerEncodeParams, env, ZkDerCoderBBType1IBEParamsIETF, params.get());
    EXPECT_EQ(hexStr(wrapped), hexStr(encodeBytes(ZkDerEncodeParams, env, ZkDerCoderBBType1IBEParamsIETF, params.get())));
    const unsigned char *oid = nullptr, *inner = nullptr;
    ZkU32 oidLen = 0, innerLen = 0;
    // The two contents come back as pointers into wrapped, so wrapped has to stay alive and
    // unchanged while they are compared.
    ASSERT_EQ(CorxDecodeIETFParams(env.ctx(), wrapped.data(), u32(wrapped.size()), &oid, &oidLen, &inner, &innerLen), 0);
    EXPECT_EQ(hexStr(Bytes(oid, oid + oidLen)), "2b06010401983b01020803");  // len(p) 128
    EXPECT_EQ(hexStr(Bytes(inner, inner + innerLen)), hexStr(plain));
}

// Both BF forms: the stored slot keeps the first form whichever coder runs
// first, and each coder writes its own form.
TEST(IbeCoders, BfFormsKeepTheirLabels) {
    // Each order gets a fresh context and fresh parameters, because a slot filled in the first
    // round would hide the effect of the order in the second.
    for (bool ietfFirst : {false, true}) {
        SCOPED_TRACE(ietfFirst);
        Env env;
        Params params = paramsOf(env, modelSet("bf:p512q160"));
        Bytes ietf, plain;
        // In the round where IETF runs first, the slot is still empty at this point. That is the
        // case in which a careless coder would store its own form.
        if (ietfFirst)
            ietf = encodeBytes(ZkDerEncodeParams, env, ZkDerCoderBFType1IBEParamsIETF, params.get());
        plain = encodeBytes(ZkDerEncodeParams, env, ZkDerCoderBFType1IBEParams, params.get());
        if (!ietfFirst)
            ietf = encodeBytes(ZkDerEncodeParams, env, ZkDerCoderBFType1IBEParamsIETF, params.get());
        EXPECT_NE(hexStr(plain), hexStr(ietf));
        ASSERT_NE(params->encoding.data, nullptr);
        // Checked after both coders have run, so it also catches a second coder that overwrites
        // the slot.
        EXPECT_EQ(hexStr(Bytes(params->encoding.data, params->encoding.data + params->encoding.len)), hexStr(plain));
        // The form readers agree: each form decodes only through its coder.
        ZkDerCoder bfOnly[] = {ZkDerCoderBFType1IBEParams};
        // The list holds the plain BF coder alone, so the IETF bytes have nobody to claim them and
        // the decode must end as unknown.
        ZkBerInfo ber{bfOnly, 1, ietf.data(), u32(ietf.size())};
        Params other = newParams(env);
        EXPECT_EQ(ZkSetParameterParam(other.get(), ZkParameterParamBer, &ber), ZK_ERROR_UNKNOWN_BER);
    }
}

// Each row gives an input in hex, the expected status and, for inputs that are accepted, the two
// contents. Accepted rows are also written again, which checks the writer against the reader.
TEST(IbeCoders, IetfWrapperReader) {
    Env env;
    for (const auto &line : readDataFile("ibe_coders/ietf_wrapper.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("ietf_wrapper.txt:" + std::to_string(line.lineNumber));
        const Bytes in = qyt::hexBytes(f[0]);
        const unsigned char *oid = nullptr, *params = nullptr;
        // Non-zero start values, so a reader that forgets to set a length cannot pass for one that
        // found empty content.
        ZkU32 oidLen = 77, paramsLen = 77;
        EXPECT_EQ(CorxDecodeIETFParams(env.ctx(), in.data(), u32(in.size()), &oid, &oidLen, &params, &paramsLen),
                  std::stoi(f[1]));
        // Rejected rows end here: the output pointers may still be null and the row has no
        // contents to compare.
        if (f[1] != "0")
            continue;
        EXPECT_EQ(qyt::hexOrDash(Bytes(oid, oid + oidLen)), f[2]);
        EXPECT_EQ(qyt::hexOrDash(Bytes(params, params + paramsLen)), f[3]);
        // The reader must return positions inside the input and not copies. This and the next
        // check bound both ends.
        ASSERT_GE(oid, in.data());
        EXPECT_LE(params + paramsLen, in.data() + in.size());
        // The writer makes the same wrapper from the two contents when
        // nothing else is in it.
        std::uint8_t *made = nullptr;
        ZkU32 madeLen = 0;
        ASSERT_EQ(CorxEncodeIETFParamsAlloc(env.ctx(), oid, oidLen, params, paramsLen, &made, &madeLen), 0);
        const Bytes written(made, made + madeLen);
        void *block = made;
        // The bytes were copied into written first, because the block belongs to the library
        // context and has to be given back through ZkFree.
        ZkFree(env.ctx(), &block);
        // The sum counts three two-byte headers, one for the outer element and one for each
        // content. With an 11-byte OID and 20 bytes of parameters it is 2 + 2 + 11 + 2 + 20 = 37.
        // Inputs with longer length fields or extra elements have another size and are not
        // expected to come back byte for byte.
        if (in.size() == 2 + 2 + oidLen + 2 + paramsLen) {
            EXPECT_EQ(hexStr(written), hexStr(in));
        }
    }
}

// The list orders of the default and key-coder lists.
TEST(IbeCoders, ListPlaces) {
    // Coder lists are ordered, so the test pins neighbours and runs and not just membership.
    // Adding or moving a coder next to the identity-based ones means updating the runs here.
    const ZkDerCoderArray all = CorxDefaultDerCoders();
    std::vector<ZkDerCoder> list(all.coders, all.coders + all.count);
    // Gives the index of the first place where a coder stands in the default list.
    auto at = [&](ZkDerCoder coder) { return std::find(list.begin(), list.end(), coder) - list.begin(); };
    const ZkDerCoder head[] = {ZkDerCoderBBX, ZkDerCoderBFType1IBEwSHA256, ZkDerCoderBFType1IBE, ZkDerCoderBBType1IBE,
                               ZkDerCoderSHA1};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(list[i], head[i]) << i;
    // Finds where the key coders start, then checks the entry before them and the run from there
    // on. The run ends with the DSA coder, which fixes the border on that side too.
    const auto keys = at(ZkDerCoderBFType1IBEPrivateKey);
    EXPECT_EQ(list[keys - 1], ZkDerCoder3DESEDEwCBCPad);
    const ZkDerCoder keyRun[] = {ZkDerCoderBFType1IBEPrivateKey, ZkDerCoderBBType1IBEPrivateKey,
                                 ZkDerCoderBBWrappedPrivateKey, ZkDerCoderBBXPrivateKey, ZkDerCoderDSAPrivateKey};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(list[keys + i], keyRun[i]) << i;
    // The same check for the parameter coders, with a DSA coder as the neighbour on both sides.
    const auto params = at(ZkDerCoderBFType1IBEParams);
    EXPECT_EQ(list[params - 1], ZkDerCoderDSAPublicKey);
    const ZkDerCoder paramRun[] = {ZkDerCoderBFType1IBEParams, ZkDerCoderBFType1IBEParamsIETF,
                                   ZkDerCoderBBType1IBEParams, ZkDerCoderBBType1IBEParamsIETF,
                                   ZkDerCoderBBXParamsIETF, ZkDerCoderDSAParams};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(list[params + i], paramRun[i]) << i;
    // The key list has its own order: BBX comes second here, while in the default list it follows
    // the two BB coders. One list cannot be derived from the other by filtering.
    const ZkDerCoderArray keyList = CorxKeyDerCoders();
    const ZkDerCoder keyHead[] = {ZkDerCoderBFType1IBEPrivateKey, ZkDerCoderBBXPrivateKey,
                                  ZkDerCoderBBType1IBEPrivateKey, ZkDerCoderBBWrappedPrivateKey,
                                  ZkDerCoderECDSAPrivateKey, ZkDerCoderDSAPrivateKey,
                                  ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
    // Fatal on a mismatch, because the loop below reads eight entries.
    ASSERT_EQ(keyList.count, 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(keyList.coders[i], keyHead[i]) << i;
}

// A BF key made by the model's extraction for a DER identity, written,
// read back, and used: it opens what its public key encrypts.
TEST(IbeCoders, DecodedBfKeyDecrypts) {
    // The path is extraction by the model, load, encode, decode into a new key, then encryption to
    // the identity and decryption with the decoded key. A wrong byte in the parameters or the
    // point would show up as a failed or different plaintext.
    Env env;
    const ModelSet bf = modelSet("bf:p512q160");
    Params params = paramsOf(env, bf);
    const Bytes identity = identityDer();
    Bytes point;
    {
        // The model's context is needed for the extraction alone and is gone when this block ends;
        // the point is what leaves it.
        qyt::BfCtx server;
        ASSERT_EQ(qyt::loadBf(server.bf(), "p512q160", true), 0);
        const std::uint32_t L = server.bf()->pBytes;
        Bytes raw(L);
        point.assign(L + 1, 0);
        std::uint32_t length = 0;
        // The identity is hashed in its DER form, tag and length included. The public key below is
        // given the same bytes, and the two must agree or the decryption cannot work.
        ASSERT_EQ(bfRawExtract(raw.data(), L, &length, identity.data(), u32(identity.size()), nullptr, nullptr,
                               server.bf()),
                  0);
        // Turns the raw key of L bytes into a point of L + 1 bytes, the compressed form that
        // loadKey expects for BF.
        ASSERT_EQ(bfPrivateKeyExportToPoint(point.data(), L + 1, &length, raw.data(), L, server.bf()), 0);
    }
    // A copy of the model set with its key point replaced, so the parameters stay those of the
    // model and the point fits the DER identity.
    ModelSet withKey = bf;
    withKey.key[0] = point;
    Key key = newKey(env);
    ASSERT_EQ(loadKey(key.get(), params.get(), withKey, identity), 0) << env.trail();
    const Bytes der = encodeBytes(ZkDerEncodeKey, env, ZkDerCoderBFType1IBEPrivateKey, key.get());
    // Both originals are released before the decode, so the decoded key has to work from the
    // encoded bytes and not from objects that happen to be alive.
    key.reset();
    params.reset();

    Key back = newKey(env);
    ZkKeyBerInfo ber = keyBer(der);
    ASSERT_EQ(ZkSetKeyParam(back.get(), ZkKeyParamBer, &ber), 0) << env.trail();
    void *got = nullptr;
    ASSERT_EQ(ZkGetKeyParam(back.get(), ZkKeyParamBFType1IBEPrivate, &got), 0);
    Key pub = newKey(env);
    // The public key takes its parameters from the decoded key. This tests that the encoding
    // carried them and that they are good enough to encrypt with.
    ZkIBEPublicKeyInfo pubInfo{static_cast<ZkIBEPrivateKeyInfo *>(got)->params, item(identity)};
    ASSERT_EQ(ZkSetKeyParam(pub.get(), ZkKeyParamBFType1IBEPublic, &pubInfo), 0) << env.trail();

    ZkAlgorithmObject *alg = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBE, nullptr, &alg), 0);
    const Bytes message = {'c', 'o', 'd', 'e', 'r', 's'};
    // Fixed random bytes make the encryption repeatable.
    qyt::QueueRandom random(env.ctx(), Bytes(20, 0x5A));
    ZkU32 needed = 0;
    ASSERT_EQ(ZkEncryptInit(alg, pub.get()), 0);
    // Asks for the ciphertext size first. The real call follows without another init, so this
    // query must not use up the operation.
    ASSERT_EQ(ZkEncryptFinal(alg, random.get(), message.data(), u32(message.size()), nullptr, 0, &needed),
              ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes ct(needed);
    ASSERT_EQ(ZkEncryptFinal(alg, random.get(), message.data(), u32(message.size()), ct.data(), needed, &needed), 0);
    // As large as the ciphertext, which leaves room for the shorter message; it is cut to the
    // written length before the comparison.
    Bytes pt(ct.size());
    ZkU32 written = 0;
    ASSERT_EQ(ZkDecryptInit(alg, back.get()), 0) << env.trail();
    ASSERT_EQ(ZkDecryptFinal(alg, nullptr, ct.data(), u32(ct.size()), pt.data(), u32(pt.size()), &written), 0)
        << env.trail();
    pt.resize(written);
    EXPECT_EQ(pt, message);
    ZkDestroyAlgorithmObject(&alg);
}

// A transport whose parameter download counts its calls and finds nothing.
std::atomic<int> gDownloads{0};
// The returned status is the same one a decode with no transport at all ends in, so the call count
// is what tells the two cases apart.
int countingDownload(ZkTransportCtx *, ZkDistrictObject *, std::uint32_t *, std::uint32_t) {
    ++gDownloads;
    return ZK_ERROR_UNKNOWN_DISTRICT;
}
// Installs the download function when the context is set up and declines every other selector.
int countingTransportImpl(ZkTransportCtx **ctx, void *, ZkU32 selector) {
    if (selector != ZK_SEL_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    (*ctx)->DownloadParameters = countingDownload;
    return 0;
}

// A key without parameters names its district through its identity: with
// nothing given to reach it, 568, and no download through the library
// context's transport; a transport given is the only one asked.
TEST(IbeCoders, KeyDecodeReachesOnlyTheTransportGiven) {
    // Builds an identity that names a district but carries no parameters, writes a key for it, and
    // decodes that key twice: first with no transport passed in, then with one.
    Env env;
    // An application identity of BB1 (algorithm 0) in the district
    // nowhere.test#1, encoded without its parameters.
    ZkDistrictObject *district = nullptr;
    ASSERT_EQ(ZkCreateDistrictObject(env.ctx(), ZkDistrictImplMpCtx, nullptr, &district), 0);
    ASSERT_EQ(ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, const_cast<char *>("nowhere.test#1")), 0);
    ZkIdentityObject *id = nullptr;
    ASSERT_EQ(ZkCreateIdentityObject(env.ctx(), ZkIdentityImplBasic, nullptr, &id), 0);
    ZkAppIdInfo app{};
    app.commonName = "alice";
    app.time.year = 2026;
    app.time.month = 1;
    app.time.day = 1;
    app.application = "payroll";
    ASSERT_EQ(ZkSetIdentityParam(id, ZkIdentityParamAppId, &app), 0) << env.trail();
    ASSERT_EQ(ZkSetIdentityParam(id, ZkIdentityParamDistrict, district), 0) << env.trail();
    ZkDestroyDistrictObject(&district);
    ZkU32 length = 0;
    // Without the no-parameters flag the identity could supply what the decoder needs, and no
    // lookup would be necessary.
    const ZkU32 flags = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS;
    ASSERT_EQ(ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL)
        << env.trail();
    Bytes identity(length);
    ASSERT_EQ(ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, identity.data(), length, &length), 0);
    identity.resize(length);
    ZkDestroyIdentityObject(&id);

    // A BB key's stored encoding is the bare key structure.
    const ModelSet bb = modelSet("bb:p512q160");
    Params params = paramsOf(env, bb);
    Key key = newKey(env);
    ASSERT_EQ(loadKey(key.get(), params.get(), bb, identity), 0) << env.trail();
    // The returned bytes are ignored on purpose: the call is made to fill the key's stored
    // encoding, which is copied on the next line.
    encodeBytes(ZkDerEncodeKey, env, ZkDerCoderBBType1IBEPrivateKey, key.get());
    const Bytes bare(key->encoding.data, key->encoding.data + key->encoding.len);

    ZkTransportCtx *libTransport = nullptr, *given = nullptr;
    // Both transports use the same counting function and so the same counter. A download through
    // either one is seen, whichever the decoder picks.
    ASSERT_EQ(ZkCreateTransportCtx(env.ctx(), countingTransportImpl, nullptr, &libTransport), 0);
    // From here on the library context has a working transport, which the first decode must leave
    // unused.
    ASSERT_EQ(ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamTransportCtx, libTransport), 0);
    ASSERT_EQ(ZkCreateTransportCtx(env.ctx(), countingTransportImpl, nullptr, &given), 0);

    gDownloads = 0;
    Key back = newKey(env);
    ZkKeyBerInfo ber = keyBer(bare);
    // No transport is passed, so the district cannot be resolved. The zero count after it proves
    // that the context's transport was not tried as a fallback.
    EXPECT_EQ(ZkSetKeyParam(back.get(), ZkKeyParamBer, &ber), ZK_ERROR_UNKNOWN_DISTRICT) << env.trail();
    EXPECT_EQ(gDownloads.load(), 0);
    // A failed decode leaves the key empty, which lets the same object be used for the next
    // attempt.
    EXPECT_EQ(back->typeWord, 0u);

    ZkKeyBerInfo withTransport = keyBer(bare, given);
    EXPECT_EQ(ZkSetKeyParam(back.get(), ZkKeyParamBer, &withTransport), ZK_ERROR_UNKNOWN_DISTRICT) << env.trail();
    // Exactly one call: the given transport was asked, and the context's transport was not asked
    // as well, which would have made it two.
    EXPECT_EQ(gDownloads.load(), 1);
    EXPECT_EQ(back->typeWord, 0u);

    ZkDestroyTransportCtx(&given);
    ZkDestroyTransportCtx(&libTransport);
}

// Every allocation of a key's encode and decode made to fail in turn: 3,
// and no block left behind; the decode's key stays empty.
TEST(IbeCoders, AllocationFailuresLeaveNothing) {
    // Runs the same encode and decode again and again, failing the first allocation, then the
    // second, and so on, until a round passes with no failure.
    auto &memory = qbr::test::countingMemory();
    for (const char *target : {"bf:p512q160", "bb:p512q160", "bbx:2048"}) {
        SCOPED_TRACE(target);
        const ModelSet s = modelSet(target);
        bool succeeded = false;
        // With 12 allocations in the encode and decode, rounds 1 to 12 fail and round 13 succeeds
        // and ends the loop. The bound of 400 stops a run that never succeeds, and the check after
        // the loop then reports it.
        for (long failAt = 1; failAt < 400 && !succeeded; ++failAt) {
            SCOPED_TRACE(failAt);
            // Reset before the context is created, so that the live count at the end covers this
            // round alone.
            memory.reset();
            {
                Env env(qbr::test::countingMemoryImpl);
                Params params = paramsOf(env, s);
                Key key = newKey(env), back = newKey(env);
                ASSERT_EQ(loadKey(key.get(), params.get(), s, identityDer()), 0);
                // Counted from the present number of calls, so the setup above is spared. If the
                // setup made 50 allocations and failAt is 3, the target is the 53rd, the third one
                // of the encode.
                memory.failAt = memory.mallocCalls.load() + failAt;
                Bytes der;
                int status = encodeWith(ZkDerEncodeKey, env.ctx(), keyCoderOf(s.scheme), key.get(), &der);
                // Low values of failAt hit the encode and skip the decode; higher ones get through
                // the encode and hit the decode.
                if (status == 0) {
                    ZkKeyBerInfo ber = keyBer(der);
                    status = ZkSetKeyParam(back.get(), ZkKeyParamBer, &ber);
                }
                // Switched off before the checks, so that reading the keys back or printing the
                // trail cannot run into the planned failure.
                memory.failAt = -1;
                if (status == 0) {
                    EXPECT_EQ(viewOf(back.get(), s.scheme), viewOf(key.get(), s.scheme));
                    succeeded = true;
                } else {
                    EXPECT_EQ(status, ZK_ERROR_MEMORY) << env.trail();
                    // Holds for both kinds of failure: after a failed encode the key was not
                    // touched, and after a failed decode it must have been left empty.
                    EXPECT_EQ(back->typeWord, 0u);
                }
            }
            // Stands outside the inner block, so the keys, the parameters and the context have
            // been destroyed by now. Anything still live is a block that one of them lost.
            EXPECT_EQ(memory.live.load(), 0);
        }
        EXPECT_TRUE(succeeded);
    }
}

} // namespace
