// der_coder_protocol_test.cpp - the generic DER operations over coder lists.
//
// Small recording coders show the walk rules (550 moves on, any other answer
// stops; ZkFindDerCoder looks for the first 0), the encode call's measuring
// rule, where the first identifier of a piece of BER is found (a data file of
// shapes, plus keys made by `openssl genpkey` at test time), and how the
// three BER operations leave their objects on success and on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

// SEQUENCE of nine octets holding the SHA-1 identifier and a NULL, 11 octets in all. Tests below
// that pass a literal 11 rely on this size.
const Bytes kSha1AlgId = fromHex("300906052B0E03021A0500");
const Bytes kSha384AlgId = fromHex("300D06096086480165030402020500");
// These two are the content octets of the identifiers, without tag 06 and length, because that is
// the form in which coders are handed them.
const Bytes kEcPublicKeyOid = fromHex("2A8648CE3D0201");  // 1.2.840.10045.2.1
const Bytes kRsaEncryptionOid = fromHex("2A864886F70D010101");  // 1.2.840.113549.1.1.1
// The code answers0 reports on a match. Seeing it in a result proves that the value came from the
// toy coder.
constexpr ZkU32 kToyType = 4242;

// ---------------------------------------------------------------------------
// Recording coders.  Each notes what it was asked, then gives its fixed
// answer.

struct Call {
    // The number a coder passes to note, 1 to 9. Fields that do not belong to the recorded
    // selector keep their defaults.
    int coder = 0;
    ZkU32 selector = 0;
    void *object = nullptr;
    ZkU32 position = 0;
    Bytes oid;
    ZkU32 kind = 0;
    void *decoded = nullptr;
    void *berInfo = nullptr;
    ZkU32 outSize = 0;
    bool outGiven = false;
};

// Shared by the toy coders and not guarded by a lock, so toy coders must not be used from several
// threads at once. Tests clear it before each part whose calls they count.
std::vector<Call> gCalls;

void note(int coder, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    Call call;
    call.coder = coder;
    call.selector = selector;
    call.object = object;
    // The selector decides which member of the info is meaningful, so just that member is read.
    // The identifier's octets are copied because the tests compare them after the operation has
    // returned.
    if (selector == ZK_SEL_DER_MATCH && info != nullptr) {
        call.position = info->match.position;
        if (info->match.oid != nullptr)
            call.oid.assign(info->match.oid, info->match.oid + info->match.oidLen);
    } else if (selector == ZK_SEL_DER_DECODE && info != nullptr) {
        call.kind = info->decode.kind;
        call.decoded = info->decode.decoded;
        call.berInfo = info->decode.berInfo;
    } else if (selector == ZK_SEL_DER_ENCODE && info != nullptr) {
        call.outSize = info->encode.outSize;
        call.outGiven = info->encode.out != nullptr;
    }
    gCalls.push_back(call);
}

// The ids in call order, which shows both who was asked and where the walk ended.
std::vector<int> calledCoders() {
    std::vector<int> ids;
    for (const Call &call : gCalls)
        ids.push_back(call.coder);
    return ids;
}

// refuseA and refuseB give the answer that lets a walk go on. They differ in their id alone, so a
// list of both shows that the order is kept.
int refuseA(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(1, info, object, selector);
    return ZK_ERROR_UNKNOWN_BER;
}
int refuseB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(2, info, object, selector);
    return ZK_ERROR_UNKNOWN_BER;
}
// Answers an error other than the refusal, which ends a match or decode walk but is passed over by
// ZkFindDerCoder.
int fails17(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(3, info, object, selector);
    return ZK_ERROR_INVALID_INPUT;
}
// Answers 0 to whatever it is asked. The type code is written for a match request that supplies a
// place for it. On a decode request it claims success without touching the object, so the tests
// can tell the operation's own effects from those of a coder.
int answers0(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(4, info, object, selector);
    if (selector == ZK_SEL_DER_MATCH && info != nullptr && info->match.typeCode != nullptr)
        *info->match.typeCode = kToyType;
    return 0;
}
int fails9(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(5, info, object, selector);
    return ZK_ERROR_NON_NULL_ARG;
}

// Maps the ids used in the walk tables to coders 1 to 5; a number outside 1 to 4 ends at fails9.
// The coders that note 6 to 9 are named directly by their tests.
ZkDerCoder toyCoder(int id) {
    switch (id) {
    case 1: return refuseA;
    case 2: return refuseB;
    case 3: return fails17;
    case 4: return answers0;
    default: return fails9;
    }
}

// A coder that writes five fixed octets by the library's output rule.
const Bytes kToyEncoding = fromHex("0403010203");
// Stands in for a real encoder in the measuring tests. Requests other than encoding are refused,
// because the encode member would not be filled for them.
int toyEncoder(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(6, info, object, selector);
    if (selector != ZK_SEL_DER_ENCODE)
        return ZK_ERROR_UNKNOWN_BER;
    *info->encode.outLen = static_cast<ZkU32>(kToyEncoding.size());
    // The length has been stored by now, so a caller learns the needed size from this refusal as
    // well. A missing buffer and one that is too short are treated alike, and nothing is written
    // in either case.
    if (info->encode.out == nullptr || info->encode.outSize < kToyEncoding.size())
        return ZK_ERROR_BUFFER_TOO_SMALL;
    std::copy(kToyEncoding.begin(), kToyEncoding.end(), info->encode.out);
    return 0;
}

// A key coder that takes any PrivateKeyInfo or SubjectPublicKeyInfo and
// loads the encoded key's octets as an HMAC key (a real load through a
// public key parameter), noting the algorithm identifier it saw.
Bytes gKeyCoderOid;
// Picks the algorithm identifier and the key octets out of the decoded structure, then loads them
// into the key. Its answer is that of ZkSetKeyParam, so a failed load ends the walk unless the
// status is the refusal.
int toyKeyLoader(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(7, info, object, selector);
    if (selector != ZK_SEL_DER_DECODE)
        return ZK_ERROR_UNKNOWN_BER;
    const Asn1AlgorithmId *algId = nullptr;
    ZkItem bytes{};
    // The kind tells which structure decoded points to, so the cast has to follow it. With another
    // kind the function returns before algId, still null, is used.
    if (info->decode.kind == ZK_DER_DECODE_PRIVATE_KEY) {
        const auto *pki = static_cast<const Asn1PrivateKeyInfo *>(info->decode.decoded);
        algId = pki->algId;
        bytes = ZkItem{pki->encodedKey->data, static_cast<ZkU32>(pki->encodedKey->length)};
    } else if (info->decode.kind == ZK_DER_DECODE_PUBLIC_KEY) {
        const auto *spki = static_cast<const Asn1SubjectPublicKey *>(info->decode.decoded);
        algId = spki->algId;
        bytes = ZkItem{spki->encodedKey->data, static_cast<ZkU32>(spki->encodedKey->length)};
    } else {
        return ZK_ERROR_UNKNOWN_BER;
    }
    // Copied rather than kept as a pointer, since the tests look at it after the whole key
    // operation has finished.
    gKeyCoderOid.assign(algId->oid->data, algId->oid->data + algId->oid->length);
    return ZkSetKeyParam(static_cast<ZkKeyObject *>(object), ZkKeyParamHMAC, &bytes);
}

// Loads a key, then fails: the generic operation must leave the key empty.
int toyKeyHalfLoader(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    // The load has to succeed first so that the key really holds data when the error is returned.
    // If the loader itself fails, its own status is passed on.
    if (int status = toyKeyLoader(info, object, selector); status != 0)
        return status;
    return ZK_ERROR_INVALID_INPUT;
}

// Sets the class byte of the object in the slot, then fails.
int toyClassSetter(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(8, info, object, selector);
    // The selector is tested first, so the kind is read for decode requests alone. For an
    // algorithm identifier the object argument is the address of the caller's slot, not the object
    // itself as for keys and parameters, hence the double pointer below.
    if (selector != ZK_SEL_DER_DECODE || info->decode.kind != ZK_DER_DECODE_ALGORITHM_ID)
        return ZK_ERROR_UNKNOWN_BER;
    (*static_cast<ZkAlgorithmObject **>(object))->algClass = ZK_ALG_CLASS_DIGEST;
    return ZK_ERROR_INVALID_INPUT;
}

// Marks a parameter object as loaded.
int toyParameterLoader(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    note(9, info, object, selector);
    if (selector != ZK_SEL_DER_DECODE || info->decode.kind != ZK_DER_DECODE_PARAMETERS)
        return ZK_ERROR_UNKNOWN_BER;
    // Nonzero flags are what marks the object as loaded. No data stands behind them, so a test
    // that uses this coder has to clear the flags before it destroys the object.
    static_cast<ZkParameterObject *>(object)->flags = ZK_PARAMETER_HELD_IN_OBJECT | 1u;
    return 0;
}

// ---------------------------------------------------------------------------

// Keys made by the openssl command line for this run.
struct OpensslKeys {
    // All four are DER. A key that could not be made stays an empty vector, which several tests
    // check before they use it.
    Bytes ecPrivate, ecPublic, rsaPrivate, rsaPublic;
};

// Owns a temporary directory for its lifetime. The keys are read into memory by make, so the
// directory can go as soon as they have been made.
class OpensslKeyFiles {
public:
    OpensslKeyFiles() {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array. If
        // it fails, dir_ stays empty and make returns false.
        char pattern[] = "/tmp/der_protocol_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made != nullptr)
            dir_ = made;
    }
    ~OpensslKeyFiles() {
        // Without a directory there is nothing to remove, and the command would be given an empty
        // path.
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // PKCS #8 PrivateKeyInfo and SubjectPublicKeyInfo DER of a fresh key.
    bool make(const std::string &name, const std::string &genpkeyArgs, Bytes *privateKey, Bytes *publicKey) {
        // The names keep the files of several keys apart in one directory. The commands form a
        // chain, each reading what the one before wrote, and the first that fails ends it with the
        // output vectors untouched.
        const std::string raw = dir_ + "/" + name + ".key";
        const std::string p8 = dir_ + "/" + name + ".p8";
        const std::string pub = dir_ + "/" + name + ".spki";
        // genpkey writes DER keys in their traditional forms (RFC 8017,
        // RFC 5915); pkcs8 -topk8 turns them into PrivateKeyInfo.
        if (dir_.empty() || !run("openssl genpkey " + genpkeyArgs + " -outform DER -out '" + raw + "'") ||
            !run("openssl pkcs8 -topk8 -nocrypt -inform DER -in '" + raw + "' -outform DER -out '" + p8 + "'") ||
            !run("openssl pkey -inform DER -in '" + p8 + "' -pubout -outform DER -out '" + pub + "'"))
            return false;
        *privateKey = read(p8);
        *publicKey = read(pub);
        // An unreadable file comes back from read as an empty vector, so emptiness is counted as
        // failure too.
        return !privateKey->empty() && !publicKey->empty();
    }

private:
    // True when the shell command ends with status 0. Its error output is dropped, so a failure is
    // seen through the return value alone.
    static bool run(const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
    static Bytes read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string dir_;
};

const OpensslKeys &opensslKeys() {
    // Key generation is slow, so it runs once per process, on the first call, and later tests
    // share the result. The directory is removed when the lambda ends, by which time made holds
    // the octets. A failure is reported in whichever test calls first.
    static const OpensslKeys keys = [] {
        OpensslKeys made;
        OpensslKeyFiles files;
        EXPECT_TRUE(files.make("ec", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", &made.ecPrivate, &made.ecPublic));
        EXPECT_TRUE(files.make("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", &made.rsaPrivate, &made.rsaPublic));
        return made;
    }();
    return keys;
}

class DerCoderProtocol : public ::testing::Test {
protected:
    // gCalls outlives a single test, so without this the calls of an earlier one would be counted
    // again.
    void SetUp() override { gCalls.clear(); }

    // The result borrows both arrays, so ber and coders must outlive it, and coders must not grow
    // while it is in use. An empty list becomes a null pointer with count 0.
    ZkBerInfo berInfo(const Bytes &ber, std::vector<ZkDerCoder> &coders) {
        return ZkBerInfo{coders.empty() ? nullptr : coders.data(), static_cast<ZkU32>(coders.size()), ber.data(),
                         static_cast<ZkU32>(ber.size())};
    }

    // The caller destroys the key. EXPECT is used because the fatal ASSERT form cannot stand in a
    // function that returns a value.
    ZkKeyObject *emptyKey() {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        return key;
    }

    // Without an implementation the object has no class: algClass is 0, the state in which
    // ZkAlgorithmImplAlgId accepts it. The caller destroys it.
    ZkAlgorithmObject *emptyAlgorithm() {
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), nullptr, nullptr, &object), 0);
        return object;
    }

    void installDefaultList() {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        // The context parameter takes a generic list of function pointers, so the coder array is
        // cast to that type and its count goes along unchanged.
        ZkLibCtxFunctionList functions{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamDERCoderArray, &functions), 0);
    }

    TestContext context;
};

// The order of the ids is the order in which the coders will be asked.
std::vector<ZkDerCoder> toyList(const std::vector<int> &ids) {
    std::vector<ZkDerCoder> coders;
    for (int id : ids)
        coders.push_back(toyCoder(id));
    return coders;
}

// One walk: the toy coders in order, the answer, the coders asked, and the
// index CorxGetAlgorithmFromBer reports.
struct WalkCase {
    std::vector<int> list;
    // The status the operation must return: the answer that ended the walk, or the refusal when
    // the list ran out.
    int status;
    std::vector<int> asked;
    // The place of the coder whose answer ended the walk, or the length of the list when all of
    // them refused.
    ZkU32 index;
};

// In {1, 3, 4} coder 1 refuses, coder 3 answers an error and ends the walk at index 1, and coder 4
// is not asked although it would have answered 0. In {1, 2} both refuse, so the index is the
// list's length, 2.
const WalkCase kWalks[] = {
    {{1, 2}, ZK_ERROR_UNKNOWN_BER, {1, 2}, 2},
    {{1, 3, 4}, ZK_ERROR_INVALID_INPUT, {1, 3}, 1},
    {{4, 3}, 0, {4}, 0},
    {{1, 5, 4}, ZK_ERROR_NON_NULL_ARG, {1, 5}, 1},
    {{1, 4, 2}, 0, {1, 4}, 1},
    {{2}, ZK_ERROR_UNKNOWN_BER, {2}, 1},
};

std::string describe(const std::vector<int> &ids) {
    std::string text;
    for (int id : ids)
        text += std::to_string(id) + " ";
    return text;
}

TEST_F(DerCoderProtocol, MatchWalkStopsAtTheFirstAnswerOtherThan550) {
    for (const WalkCase &walk : kWalks) {
        SCOPED_TRACE("list " + describe(walk.list));
        gCalls.clear();
        std::vector<ZkDerCoder> coders = toyList(walk.list);
        ZkU32 type = 0;
        // No case expects 99, so a call that left the index unwritten would be noticed. The type
        // has to be overwritten too: a failed walk must report the none code.
        ZkU32 index = 99;
        EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), static_cast<ZkU32>(kSha1AlgId.size()),
                                          coders.data(), static_cast<ZkU32>(coders.size()), &type, &index),
                  walk.status);
        EXPECT_EQ(calledCoders(), walk.asked);
        EXPECT_EQ(index, walk.index);
        EXPECT_EQ(type, walk.status == 0 ? kToyType : ZK_DER_TYPE_NONE);
        for (const Call &call : gCalls) {
            EXPECT_EQ(call.selector, ZK_SEL_DER_MATCH);
            // A match request concerns the BER alone, so no object goes with it. The identifier
            // arrives without its leading 06 05.
            EXPECT_EQ(call.object, nullptr);
            EXPECT_EQ(call.oid, fromHex("2B0E03021A"));
        }
        // The public form says the same without the index.
        gCalls.clear();
        type = 0;
        EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), static_cast<ZkU32>(kSha1AlgId.size()),
                                        coders.data(), static_cast<ZkU32>(coders.size()), &type),
                  walk.status);
        EXPECT_EQ(calledCoders(), walk.asked);
    }
}

TEST_F(DerCoderProtocol, DecodeWalksFollowTheSameRule) {
    ZkMpIntCtx *mp = nullptr;
    // The parameter objects below are created over this integer context. It is made once for the
    // whole test and destroyed after the last of them.
    ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    const OpensslKeys &keys = opensslKeys();
    for (const WalkCase &walk : kWalks) {
        SCOPED_TRACE("list " + describe(walk.list));
        std::vector<ZkDerCoder> coders = toyList(walk.list);

        gCalls.clear();
        ZkAlgorithmObject *object = nullptr;
        ZkBerInfo algInfo = berInfo(kSha1AlgId, coders);
        // Here the operation creates the object itself, so a walk that fails must end with a null
        // pointer. In the lists where answers0 ends the walk an object remains, although the coder
        // did nothing to it.
        EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &algInfo, &object), walk.status);
        EXPECT_EQ(calledCoders(), walk.asked);
        for (const Call &call : gCalls) {
            EXPECT_EQ(call.selector, ZK_SEL_DER_DECODE);
            EXPECT_EQ(call.kind, ZK_DER_DECODE_ALGORITHM_ID);
            EXPECT_NE(call.decoded, nullptr);
            // The coder is given the address of the caller's own structure, not a copy, so it can
            // reach the list and the BER through it.
            EXPECT_EQ(call.berInfo, &algInfo);
        }
        EXPECT_EQ(object != nullptr, walk.status == 0);
        ZkDestroyAlgorithmObject(&object);

        gCalls.clear();
        ZkKeyObject *key = emptyKey();
        // A private key is used because the key operation decodes the outer structure before it
        // asks a coder. The three null members after the BER information are not needed by the toy
        // coders.
        ZkKeyBerInfo keyInfo{berInfo(keys.ecPrivate, coders), nullptr, nullptr, nullptr};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &keyInfo), walk.status);
        EXPECT_EQ(calledCoders(), walk.asked);
        for (const Call &call : gCalls) {
            EXPECT_EQ(call.object, key);
            EXPECT_EQ(call.kind, ZK_DER_DECODE_PRIVATE_KEY);
            // What the coder sees is the address of the whole ZkKeyBerInfo that was passed to
            // ZkSetKeyParam.
            EXPECT_EQ(call.berInfo, &keyInfo);
        }
        // The toy that answers 0 loads nothing, but it is the key's coder.
        EXPECT_EQ(key->coder, walk.status == 0 ? reinterpret_cast<CorxKeyCoder>(answers0) : nullptr);
        ZkDestroyKeyObject(&key);

        gCalls.clear();
        ZkParameterObject *params = nullptr;
        ASSERT_EQ(ZkCreateParameterObject(context.ctx(), ZkParameterImplMpCtx, mp, &params), 0);
        ZkBerInfo paramInfo = berInfo(kSha1AlgId, coders);
        EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &paramInfo), walk.status);
        EXPECT_EQ(calledCoders(), walk.asked);
        for (const Call &call : gCalls) {
            EXPECT_EQ(call.object, params);
            EXPECT_EQ(call.kind, ZK_DER_DECODE_PARAMETERS);
            // Unlike the other two operations, this one hands over no decoded structure. A
            // parameter coder has to read the BER through berInfo.
            EXPECT_EQ(call.decoded, nullptr);
            EXPECT_EQ(call.berInfo, &paramInfo);
        }
        ZkDestroyParameterObject(&params);
    }
    // Comes after the loop because the parameter objects were built on it.
    ZkDestroyMpIntCtx(&mp);
}

TEST_F(DerCoderProtocol, FindDerCoderSkipsEveryRefusalAndLooksForTheFirstZero) {
    ZkAlgorithmObject *object = emptyAlgorithm();
    struct FindCase {
        std::vector<int> list;
        int status;
        std::vector<int> asked;
        ZkU32 index;
    };
    // In the first case the errors of coders 3 and 5 are passed over just like the refusal of
    // coder 1, and the search ends at index 3. When nobody answers 0 the index is 0, not the
    // length of the list as with CorxGetAlgorithmFromBer, so the status must be checked before the
    // index is used.
    const FindCase cases[] = {
        {{3, 1, 5, 4, 2}, 0, {3, 1, 5, 4}, 3},
        {{4, 1}, 0, {4}, 0},
        {{3, 1, 5}, ZK_ERROR_UNKNOWN_BER, {3, 1, 5}, 0},
    };
    for (const FindCase &find : cases) {
        SCOPED_TRACE("list " + describe(find.list));
        gCalls.clear();
        std::vector<ZkDerCoder> coders = toyList(find.list);
        ZkU32 index = 99;
        EXPECT_EQ(ZkFindDerCoder(object, coders.data(), static_cast<ZkU32>(coders.size()), &index), find.status);
        EXPECT_EQ(calledCoders(), find.asked);
        EXPECT_EQ(index, find.index);
        for (const Call &call : gCalls) {
            // The search asks with a selector of its own and passes the object along, because the
            // question is about that object and not about a piece of BER.
            EXPECT_EQ(call.selector, ZK_SEL_DER_ACCEPTS);
            EXPECT_EQ(call.object, object);
        }
    }
    // Repeated searches keep one OpenSSL hold on the object, not one each.
    int holds = 0;
    // Walks the linked list of special nodes in the object's header and counts those with the
    // OpenSSL cleanup. Three searches have run on the same object by now, so one node per search
    // would give 3.
    for (const CorxSpecialNode *node = object->header.specials; node != nullptr; node = node->next)
        holds += node->cleanup == CorxSpecialOpenSSLCleanup ? 1 : 0;
    EXPECT_LE(holds, 1);
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(DerCoderProtocol, FindDerCoderOverDigestCodersFindsNothing) {
    ZkAlgorithmObject *object = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplSHA256, nullptr, &object), 0);
    // The list includes the coder of the object's own algorithm, SHA-256, and the search is still
    // expected to find nothing. The count of 7 in the call is the number of entries here.
    ZkDerCoder digests[] = {ZkDerCoderSHA1,  ZkDerCoderSHA224,   ZkDerCoderSHA256,  ZkDerCoderSHA512,
                            ZkDerCoderMD5,   ZkDerCoderHMACwSHA1, ZkDerCoderHMACwMD5};
    ZkU32 index = 99;
    EXPECT_EQ(ZkFindDerCoder(object, digests, 7, &index), ZK_ERROR_UNKNOWN_BER);
    // The starting value 99 shows that a failed search writes the index too.
    EXPECT_EQ(index, 0u);
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(DerCoderProtocol, EncodeMeasuresWithoutBufferThenWritesExactly) {
    // The three entry points share one signature and must obey the same output rule, so one body
    // covers them all.
    for (auto encode : {ZkDerEncodeAlgId, ZkDerEncodeParams, ZkDerEncodeKey}) {
        // The size given with no buffer counts as 0.
        gCalls.clear();
        ZkU32 length = 0;
        // A size of 100 without a buffer could lead a coder to write through a null pointer. The
        // recorded call below shows that the coder is told 0 instead.
        EXPECT_EQ(encode(context.ctx(), toyEncoder, nullptr, nullptr, 100, &length), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, kToyEncoding.size());
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].selector, ZK_SEL_DER_ENCODE);
        EXPECT_EQ(gCalls[0].object, nullptr);
        EXPECT_EQ(gCalls[0].outSize, 0u);
        EXPECT_FALSE(gCalls[0].outGiven);

        // A buffer of just the measured size must be enough. The 0xEE filler makes an octet that
        // was left unwritten stand out in the comparison.
        Bytes out(length, 0xEE);
        ZkU32 written = 0;
        EXPECT_EQ(encode(context.ctx(), toyEncoder, nullptr, out.data(), length, &written), 0);
        EXPECT_EQ(written, length);
        EXPECT_EQ(out, kToyEncoding);

        // A real coder, SHA-1: 11 octets.
        length = 0;
        EXPECT_EQ(encode(context.ctx(), ZkDerCoderSHA1, nullptr, nullptr, 100, &length), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, kSha1AlgId.size());
        // One octet short, 10 for an encoding of 11. The coder must refuse before it writes, so
        // the filler has to be intact afterwards, not partly overwritten.
        Bytes sha1(length - 1, 0xEE);
        EXPECT_EQ(encode(context.ctx(), ZkDerCoderSHA1, nullptr, sha1.data(), length - 1, &written),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(sha1, Bytes(length - 1, 0xEE));
        sha1.assign(length, 0xEE);
        EXPECT_EQ(encode(context.ctx(), ZkDerCoderSHA1, nullptr, sha1.data(), length, &written), 0);
        EXPECT_EQ(sha1, kSha1AlgId);
    }
}

TEST_F(DerCoderProtocol, EncodeArgumentChecks) {
    // A valid object of another type. Cast to a context it is not null, so it reaches the check of
    // what kind of object it is, which has a status of its own.
    ZkKeyObject *notAContext = emptyKey();
    ZkU32 length = 0;
    unsigned char out[16];
    for (auto encode : {ZkDerEncodeAlgId, ZkDerEncodeParams, ZkDerEncodeKey}) {
        gCalls.clear();
        EXPECT_EQ(encode(nullptr, toyEncoder, nullptr, out, 16, &length), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(encode(context.ctx(), nullptr, nullptr, out, 16, &length), ZK_ERROR_NULL_ARG);
        // The length pointer is required even when the buffer is large enough, since toyEncoder
        // stores through it without looking.
        EXPECT_EQ(encode(context.ctx(), toyEncoder, nullptr, out, 16, nullptr), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(encode(reinterpret_cast<ZkLibCtx *>(notAContext), toyEncoder, nullptr, out, 16, &length),
                  ZK_ERROR_INVALID_LIB_CTX);
        // The arguments are checked before the coder is asked, so none of the four calls may have
        // reached it.
        EXPECT_TRUE(gCalls.empty());
    }
    ZkDestroyKeyObject(&notAContext);
}

TEST_F(DerCoderProtocol, FirstIdentifierPositionsFromTheDataFile) {
    // A single coder that refuses is enough: it records the position and the identifier it was
    // shown, and the walk then ends with the refusal.
    std::vector<ZkDerCoder> recorder{refuseA};
    for (const auto &line : readDataFile("der/coder_first_oid.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // The fields are the BER in hex, the expected status in decimal, the position, and the
        // identifier in hex. The later lines index all four, so a line with fewer must end the
        // test.
        ASSERT_EQ(line.fields.size(), 4u);
        const Bytes ber = fromHex(line.fields[0]);
        gCalls.clear();
        ZkU32 type = 0;
        ZkU32 index = 99;
        EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), ber.data(), static_cast<ZkU32>(ber.size()), recorder.data(),
                                          1, &type, &index),
                  std::stoi(line.fields[1]));
        EXPECT_EQ(type, ZK_DER_TYPE_NONE);
        // A dash marks BER in which no identifier is found. The coder must not have been asked
        // then, and there is no recorded call to compare.
        if (line.fields[2] == "-") {
            EXPECT_TRUE(gCalls.empty());
            continue;
        }
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].position, static_cast<ZkU32>(std::stoul(line.fields[2])));
        EXPECT_EQ(gCalls[0].oid, fromHex(line.fields[3]));
        // The one coder refused, so the index is the length of the list.
        EXPECT_EQ(index, 1u);
    }
}

TEST_F(DerCoderProtocol, PositionsOfOpensslKeys) {
    const OpensslKeys &keys = opensslKeys();
    // The references keep the keys from being copied. The last case binds one to a temporary from
    // fromHex, whose lifetime is extended to that of the array because the array is initialised
    // with braces.
    struct KeyCase {
        const char *name;
        const Bytes &ber;
        ZkU32 position;
        const Bytes &oid;
    };
    // The position is not an octet offset: the EC and RSA keys have outer length fields of
    // different sizes, yet the position is 5 for both private keys and 3 for both public ones.
    const KeyCase cases[] = {
        {"EC P-256 PrivateKeyInfo", keys.ecPrivate, 5, kEcPublicKeyOid},
        {"EC P-256 SubjectPublicKeyInfo", keys.ecPublic, 3, kEcPublicKeyOid},
        {"RSA PrivateKeyInfo", keys.rsaPrivate, 5, kRsaEncryptionOid},
        {"RSA SubjectPublicKeyInfo", keys.rsaPublic, 3, kRsaEncryptionOid},
        {"SHA-1 AlgorithmIdentifier", kSha1AlgId, 2, fromHex("2B0E03021A")},
    };
    std::vector<ZkDerCoder> recorder{refuseA};
    for (const KeyCase &key : cases) {
        SCOPED_TRACE(key.name);
        // If openssl failed to make a key its vector is empty, and the call would then test the
        // argument check instead of the search.
        ASSERT_FALSE(key.ber.empty());
        gCalls.clear();
        ZkU32 type = 0;
        EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), key.ber.data(), static_cast<ZkU32>(key.ber.size()),
                                        recorder.data(), 1, &type),
                  ZK_ERROR_UNKNOWN_BER);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].position, key.position);
        EXPECT_EQ(gCalls[0].oid, key.oid);
    }
}

TEST_F(DerCoderProtocol, Sha1IdentifierThroughTheDefaultList) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    // The place is looked up instead of being written as a number, so reordering the default list
    // does not break the test. If the coder is absent, std::find returns the end and the check
    // below stops the test.
    const ZkU32 sha1At =
        static_cast<ZkU32>(std::find(list.coders, list.coders + list.count, ZkDerCoderSHA1) - list.coders);
    ASSERT_LT(sha1At, list.count);
    ZkU32 type = 0;
    ZkU32 index = 99;
    EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), static_cast<ZkU32>(kSha1AlgId.size()),
                                      list.coders, list.count, &type, &index),
              0);
    EXPECT_EQ(type, ZK_DER_TYPE_SHA1);
    EXPECT_EQ(index, sha1At);

    // SHA-384: every coder refuses, the index runs to the end.
    EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), kSha384AlgId.data(), static_cast<ZkU32>(kSha384AlgId.size()),
                                      list.coders, list.count, &type, &index),
              ZK_ERROR_UNKNOWN_BER);
    // type still held the SHA-1 code from the call before, so this shows that a walk without a
    // match resets it.
    EXPECT_EQ(type, ZK_DER_TYPE_NONE);
    EXPECT_EQ(index, list.count);
}

TEST_F(DerCoderProtocol, NoListAnswers614AndTheContextListIsUsed) {
    ZkU32 type = 0;
    // Holds one coder that would record a call. Passing its address with count 0 must count as no
    // list, and gCalls then proves that it was not asked.
    std::vector<ZkDerCoder> some{refuseA};
    // Neither a list nor a context list; a list without a count is none.
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), 11, nullptr, 0, &type), ZK_ERROR_NO_DER_CODERS);
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), 11, some.data(), 0, &type),
              ZK_ERROR_NO_DER_CODERS);
    EXPECT_EQ(type, ZK_DER_TYPE_NONE);
    // An empty list stands for "the context's list".
    const ZkDerCoderArray emptyList{0, nullptr};
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), 11, emptyList.coders, emptyList.count, &type),
              ZK_ERROR_NO_DER_CODERS);
    EXPECT_TRUE(gCalls.empty());

    installDefaultList();
    // The same arguments as in the first call of this test. The installed list is what turns the
    // failure into a match.
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), 11, nullptr, 0, &type), 0);
    EXPECT_EQ(type, ZK_DER_TYPE_SHA1);
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), 11, emptyList.coders, emptyList.count, &type), 0);
    // A list given wins over the context's.
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), kSha1AlgId.data(), 11, some.data(), 1, &type),
              ZK_ERROR_UNKNOWN_BER);
    // The library's own coders do not write to gCalls, so the one entry belongs to the explicit
    // list. The context's list, which knows SHA-1, was not consulted after the refusal.
    EXPECT_EQ(calledCoders(), (std::vector<int>{1}));
    // Through the context list, ZkAlgorithmImplAlgId builds SHA-1.
    ZkAlgorithmObject *object = nullptr;
    // Null and 0 select the context's list here as well, so the object operation follows the same
    // rule as the search.
    ZkBerInfo info{nullptr, 0, kSha1AlgId.data(), 11};
    ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
    EXPECT_EQ(object->algClass, ZK_ALG_CLASS_DIGEST);
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(DerCoderProtocol, OperationsWithoutAnyListAnswer614) {
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    const ZkDerCoderArray emptyList{0, nullptr};
    // The BER is a valid identifier, so the missing list is what the algorithm and parameter
    // operations have to report. The key operation gives the same answer although this BER is not
    // a key, so there the list is checked before the structure is judged.
    ZkBerInfo info{emptyList.coders, emptyList.count, kSha1AlgId.data(), 11};

    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object), ZK_ERROR_NO_DER_CODERS);
    EXPECT_EQ(object, nullptr);

    ZkKeyObject *key = emptyKey();
    ZkKeyBerInfo keyInfo{info, nullptr, nullptr, nullptr};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &keyInfo), ZK_ERROR_NO_DER_CODERS);
    // A type word of 0 means that the key is still empty and could be loaded later.
    EXPECT_EQ(key->typeWord, 0u);
    ZkDestroyKeyObject(&key);

    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(context.ctx(), ZkParameterImplMpCtx, mp, &params), 0);
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &info), ZK_ERROR_NO_DER_CODERS);
    // The flags play the same part for parameters: 0 is the unloaded state.
    EXPECT_EQ(params->flags, 0u);
    ZkDestroyParameterObject(&params);
    ZkDestroyMpIntCtx(&mp);
}

TEST_F(DerCoderProtocol, GetAlgorithmFromBerArgumentChecks) {
    std::vector<ZkDerCoder> coders{refuseA};
    ZkU32 type = 7;
    const unsigned char *ber = kSha1AlgId.data();
    // One argument is bad in each call and the rest are good, so the status can be traced to it. A
    // length of 0 is answered like a null pointer.
    EXPECT_EQ(CorxGetAlgorithmFromBer(nullptr, ber, 11, coders.data(), 1, &type, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), nullptr, 11, coders.data(), 1, &type, nullptr),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), ber, 0, coders.data(), 1, &type, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), ber, 11, coders.data(), 1, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    ZkKeyObject *notAContext = emptyKey();
    EXPECT_EQ(CorxGetAlgorithmFromBer(reinterpret_cast<ZkLibCtx *>(notAContext), ber, 11, coders.data(), 1, &type,
                                      nullptr),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(ZkGetAlgorithmFromBer(reinterpret_cast<ZkLibCtx *>(notAContext), ber, 11, coders.data(), 1, &type),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_TRUE(gCalls.empty());

    ZkAlgorithmObject *object = emptyAlgorithm();
    ZkU32 index = 5;
    EXPECT_EQ(ZkFindDerCoder(nullptr, coders.data(), 1, &index), ZK_ERROR_NULL_ARG);
    // There is no fallback to the context's list in this search: a null list or a count of 0 is an
    // argument error, whereas ZkGetAlgorithmFromBer takes the two together as a request for the
    // context's list.
    EXPECT_EQ(ZkFindDerCoder(object, nullptr, 1, &index), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFindDerCoder(object, coders.data(), 0, &index), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFindDerCoder(object, coders.data(), 1, nullptr), ZK_ERROR_NULL_ARG);
    // Zeroed memory that was never set up as an object. It is large enough for the header check to
    // read, and the check must turn it away before a coder sees it.
    unsigned char notAnObject[64] = {};
    EXPECT_EQ(ZkFindDerCoder(notAnObject, coders.data(), 1, &index), ZK_ERROR_INVALID_OBJ);
    EXPECT_TRUE(gCalls.empty());
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&notAContext);
}

// ---------------------------------------------------------------------------
// ZkAlgorithmImplAlgId

TEST_F(DerCoderProtocol, AlgIdUnknownIdentifierLeavesNoObjectAndNoBlock) {
    // The counter is shared by the whole process, so it is reset before the context that uses it
    // is created.
    auto &counting = qbr::test::countingMemory();
    counting.reset();
    {
        // No error context: the records of the refusals would be live blocks.
        TestContext counted(false, qbr::test::countingMemoryImpl);
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkBerInfo info{list.coders, list.count, kSha384AlgId.data(), static_cast<ZkU32>(kSha384AlgId.size())};
        // A first run settles whatever the context sets up once (the
        // OpenSSL binding's owner); the second must leave nothing behind.
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), ZK_ERROR_UNKNOWN_BER);
        // The baseline is taken after the first failing run. From here on each operation in the
        // block must bring the number of live blocks back to this value.
        const long live = counting.live.load();
        EXPECT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(counting.live.load(), live);

        // Not an AlgorithmIdentifier at all.
        const Bytes notAlgId = fromHex("0403010203");
        // The same info is pointed at other BER, while the list stays. The input is a plain OCTET
        // STRING, so it fails at the structure, not at an unknown identifier.
        info.ber = notAlgId.data();
        info.berLen = static_cast<ZkU32>(notAlgId.size());
        EXPECT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(counting.live.load(), live);

        // A known one: an object that works, and nothing left after it.
        info.ber = kSha1AlgId.data();
        info.berLen = static_cast<ZkU32>(kSha1AlgId.size());
        ASSERT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->algClass, ZK_ALG_CLASS_DIGEST);
        const Bytes abc = fromHex("616263");
        unsigned char digest[20];
        ZkU32 digestLength = 0;
        ASSERT_EQ(ZkDigestInit(object), 0);
        ASSERT_EQ(ZkDigestFinal(object, abc.data(), 3, digest, sizeof digest, &digestLength), 0);
        // The known SHA-1 digest of the three octets "abc", which shows that the decoded object
        // really computes and does not merely carry the right class.
        EXPECT_EQ(Bytes(digest, digest + digestLength), fromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
        ZkDestroyAlgorithmObject(&object);
        EXPECT_EQ(counting.live.load(), live);
    }
    // The inner block has ended and the context with it, so what was set up once must have been
    // released too. That is why the count is now compared with 0 and not with the baseline.
    EXPECT_EQ(counting.live.load(), 0);
}

TEST_F(DerCoderProtocol, AlgIdFailureLeavesTheSlotAsItWas) {
    ZkAlgorithmObject *object = emptyAlgorithm();
    ZkAlgorithmObject *const original = object;
    std::vector<ZkDerCoder> none{refuseA};
    ZkBerInfo info = berInfo(kSha1AlgId, none);
    // The implementation is called directly with the set selector. Going through
    // ZkCreateAlgorithmObject would hide the slot, which is what this test has to watch before and
    // after a failure.
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(object, original);
    EXPECT_EQ(object->algClass, 0);

    // A coder that got half-way: the class byte is cleared again.
    std::vector<ZkDerCoder> halfWay{refuseA, toyClassSetter};
    info = berInfo(kSha1AlgId, halfWay);
    // refuseA passes the request on, toyClassSetter stores the digest class and then fails. The
    // operation must undo that byte, or the object would look as if it had a class and later
    // attempts would be refused.
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(object, original);
    EXPECT_EQ(object->algClass, 0);

    // Success replaces the object in the slot.
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    info = ZkBerInfo{list.coders, list.count, kSha1AlgId.data(), 11};
    // The slot's address is passed, so the operation can put another object there. From here on
    // the test reads the slot and leaves the pointer saved in original alone.
    ASSERT_EQ(ZkAlgorithmImplAlgId(&object, &info, ZK_SEL_ALGORITHM_PARAM_SET), 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->algClass, ZK_ALG_CLASS_DIGEST);

    // An object that has a class already is refused before anything is read.
    gCalls.clear();
    ZkAlgorithmObject *const digest = object;
    info = berInfo(kSha1AlgId, none);
    // With refuseA in the list, reaching the walk would give the refusal status and a recorded
    // call. The other status and the empty record show that the class is checked first.
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(object, digest);
    EXPECT_EQ(object->algClass, ZK_ALG_CLASS_DIGEST);
    EXPECT_TRUE(gCalls.empty());
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(DerCoderProtocol, AlgIdArgumentChecks) {
    std::vector<ZkDerCoder> coders{refuseA};
    ZkBerInfo info = berInfo(kSha1AlgId, coders);
    ZkAlgorithmObject *object = emptyAlgorithm();
    // This implementation can be set but not read, so the get selector is answered as a wrong
    // type.
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, &info, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, nullptr, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Missing BER and a length of 0 are faults of the associated information and share its status.
    // A null slot, or a slot that holds null, is reported as a null argument instead.
    ZkBerInfo noBer{coders.data(), 1, nullptr, 11};
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, &noBer, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkBerInfo noLength{coders.data(), 1, kSha1AlgId.data(), 0};
    EXPECT_EQ(ZkAlgorithmImplAlgId(&object, &noLength, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkAlgorithmImplAlgId(nullptr, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *empty = nullptr;
    EXPECT_EQ(ZkAlgorithmImplAlgId(&empty, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
    EXPECT_TRUE(gCalls.empty());
    // After all the refusals the object must still be without a class, so that it could be used
    // for a real attempt.
    EXPECT_EQ(object->algClass, 0);
    ZkDestroyAlgorithmObject(&object);
    // Through ZkCreateAlgorithmObject the refusal leaves no object.
    EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &noLength, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);
}

// ---------------------------------------------------------------------------
// ZkKeyParamBer

TEST_F(DerCoderProtocol, KeyUnknownAlgorithmStaysEmptyThenLoadsWithTheRightCoders) {
    const OpensslKeys &keys = opensslKeys();
    ASSERT_FALSE(keys.ecPrivate.empty());
    ZkKeyObject *key = emptyKey();
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    ZkKeyBerInfo info{{list.coders, list.count, keys.ecPrivate.data(), static_cast<ZkU32>(keys.ecPrivate.size())},
                      nullptr, nullptr, nullptr};
    // The default list has no coder that takes this EC key, so the walk runs to its end although
    // the outer structure was decoded.
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &info), ZK_ERROR_UNKNOWN_BER);
    // Type word, data and coder together make up the empty state. A refusal that reset just one of
    // them would leave a key that looks loaded to some of the code.
    EXPECT_EQ(key->typeWord, 0u);
    EXPECT_EQ(key->data, nullptr);
    EXPECT_EQ(key->coder, nullptr);

    // A coder that loads and then fails: the key is emptied again.
    std::vector<ZkDerCoder> halfWay{refuseA, toyKeyHalfLoader};
    info.ber = berInfo(keys.ecPrivate, halfWay);
    // toyKeyHalfLoader has put real key data into the object before it fails. The operation has to
    // release the data and clear the type, which also makes the successful load below possible on
    // the same key.
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &info), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(key->typeWord, 0u);
    EXPECT_EQ(key->data, nullptr);
    EXPECT_EQ(key->coder, nullptr);

    std::vector<ZkDerCoder> right{refuseA, toyKeyLoader};
    info.ber = berInfo(keys.ecPrivate, right);
    // The half loader filled this during the step before, so it is cleared to make sure that the
    // comparison sees the value of the next load.
    gKeyCoderOid.clear();
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &info), 0);
    EXPECT_NE(key->typeWord, 0u);
    EXPECT_EQ(key->coder, reinterpret_cast<CorxKeyCoder>(toyKeyLoader));
    EXPECT_EQ(gKeyCoderOid, kEcPublicKeyOid);
    // gCalls still holds the calls of the earlier attempts, so the last entry is the one to look
    // at.
    EXPECT_EQ(gCalls.back().kind, ZK_DER_DECODE_PRIVATE_KEY);

    // Loaded: refused with 12, and the BER is not even looked at.
    gCalls.clear();
    // Not a key structure, so if it were decoded the answer would be an encoding error or a
    // refusal. The status for a key that is already set shows that the state is checked first.
    const unsigned char garbage[1] = {0xFF};
    ZkKeyBerInfo unread{{right.data(), 2, garbage, 1}, nullptr, nullptr, nullptr};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &unread), ZK_ERROR_INVALID_SET);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(key->coder, reinterpret_cast<CorxKeyCoder>(toyKeyLoader));
    ZkDestroyKeyObject(&key);
}

TEST_F(DerCoderProtocol, KeyPublicKeysArriveAsSubjectPublicKeyInfo) {
    const OpensslKeys &keys = opensslKeys();
    const struct {
        const char *name;
        const Bytes &ber;
        ZkU32 kind;
        const Bytes &oid;
    } cases[] = {
        {"EC private", keys.ecPrivate, ZK_DER_DECODE_PRIVATE_KEY, kEcPublicKeyOid},
        {"EC public", keys.ecPublic, ZK_DER_DECODE_PUBLIC_KEY, kEcPublicKeyOid},
        {"RSA private", keys.rsaPrivate, ZK_DER_DECODE_PRIVATE_KEY, kRsaEncryptionOid},
        {"RSA public", keys.rsaPublic, ZK_DER_DECODE_PUBLIC_KEY, kRsaEncryptionOid},
    };
    // toyKeyLoader accepts both kinds of structure, so the recorded kind tells how the operation
    // itself classified the BER.
    std::vector<ZkDerCoder> coders{toyKeyLoader};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.ber.empty());
        gCalls.clear();
        gKeyCoderOid.clear();
        ZkKeyObject *key = emptyKey();
        ZkKeyBerInfo info{berInfo(c.ber, coders), nullptr, nullptr, nullptr};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &info), 0);
        // Although the operation may try two structures, the coder is asked once, with the one
        // that fitted.
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].kind, c.kind);
        EXPECT_EQ(gKeyCoderOid, c.oid);
        ZkDestroyKeyObject(&key);
    }
    // Neither structure: the SubjectPublicKeyInfo decoder's refusal.
    ZkKeyObject *key = emptyKey();
    gCalls.clear();
    ZkKeyBerInfo info{berInfo(kSha1AlgId, coders), nullptr, nullptr, nullptr};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &info), ZK_ERROR_UNKNOWN_BER);
    // The BER is an algorithm identifier, which fits neither key structure. The failure comes from
    // decoding, before the list is walked, even though the status equals that of a coder's
    // refusal.
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(key->typeWord, 0u);
    ZkDestroyKeyObject(&key);
}

TEST_F(DerCoderProtocol, KeyArgumentChecks) {
    std::vector<ZkDerCoder> coders{refuseA};
    ZkKeyObject *key = emptyKey();
    ZkKeyBerInfo info{berInfo(kSha1AlgId, coders), nullptr, nullptr, nullptr};
    void *out = nullptr;
    // Reading is refused with a status of its own, both through ZkGetKeyParam and by calling the
    // parameter directly. A selector that is neither get nor set is a wrong type instead.
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamBer, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkKeyParamBer(key, &info, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkKeyParamBer(key, &info, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkKeyParamBer(nullptr, &info, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_NULL_ARG);
    // A valid object that is not a key, so the pointer passes the null check and must be caught by
    // the object type check.
    ZkAlgorithmObject *notAKey = emptyAlgorithm();
    EXPECT_EQ(ZkKeyParamBer(reinterpret_cast<ZkKeyObject *>(notAKey), &info, ZK_SEL_KEY_PARAM_SET),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkKeyBerInfo noBer{{coders.data(), 1, nullptr, 11}, nullptr, nullptr, nullptr};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &noBer), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkKeyBerInfo noLength{{coders.data(), 1, kSha1AlgId.data(), 0}, nullptr, nullptr, nullptr};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &noLength), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_TRUE(gCalls.empty());
    // None of the refused calls may have changed the key, which was empty at the start.
    EXPECT_EQ(key->typeWord, 0u);
    ZkDestroyAlgorithmObject(&notAKey);
    ZkDestroyKeyObject(&key);
}

// ---------------------------------------------------------------------------
// ZkParameterParamBer

TEST_F(DerCoderProtocol, ParameterSelectorsAndState) {
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(context.ctx(), ZkParameterImplMpCtx, mp, &params), 0);
    // The first coder refuses so that the successful load also proves that the walk goes on to the
    // second.
    std::vector<ZkDerCoder> coders{refuseA, toyParameterLoader};
    ZkBerInfo info = berInfo(kSha1AlgId, coders);

    void *out = nullptr;
    // Reading gives the wrong-type status here, unlike a key, where the same attempt is answered
    // as an invalid get.
    EXPECT_EQ(ZkGetParameterParam(params, ZkParameterParamBer, &out), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkParameterParamBer(params, &info, ZK_SEL_PARAMETER_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkParameterParamBer(params, &info, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkParameterParamBer(nullptr, &info, ZK_SEL_PARAMETER_PARAM_SET), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *notParams = emptyAlgorithm();
    EXPECT_EQ(ZkParameterParamBer(reinterpret_cast<ZkParameterObject *>(notParams), &info, ZK_SEL_PARAMETER_PARAM_SET),
              ZK_ERROR_INVALID_PARAM_OBJ);
    ZkDestroyAlgorithmObject(&notParams);
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkBerInfo noBer{coders.data(), 2, nullptr, 11};
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &noBer), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkBerInfo noLength{coders.data(), 2, kSha1AlgId.data(), 0};
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &noLength), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The context has no list installed in this test, so null and 0 leave nothing to fall back on.
    ZkBerInfo emptyList{nullptr, 0, kSha1AlgId.data(), 11};
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &emptyList), ZK_ERROR_NO_DER_CODERS);
    EXPECT_TRUE(gCalls.empty());

    ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &info), 0);
    EXPECT_EQ(calledCoders(), (std::vector<int>{1, 9}));
    EXPECT_NE(params->flags, 0u);
    // Loaded: a second load is refused before any coder is asked.
    gCalls.clear();
    // The same information that loaded a moment ago is refused now. The nonzero flags alone decide
    // this, since the toy coder stored nothing else.
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &info), ZK_ERROR_INVALID_TYPE);
    EXPECT_TRUE(gCalls.empty());
    // The toy left no data behind the flags: clear them before destruction.
    params->flags = 0;
    ZkDestroyParameterObject(&params);
    ZkDestroyMpIntCtx(&mp);
}

TEST_F(DerCoderProtocol, ThreadsDecodeThroughTheContextListAtOnce) {
    // The installed list is read by every thread; each thread builds and
    // uses its own objects.  Every operation takes and gives back its own
    // OpenSSL hold.
    installDefaultList();
    const Bytes sha256 = fromHex("300D06096086480165030402010500");
    const Bytes expected = fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The threads count failures here instead of using EXPECT, and the total is checked once they
    // have all ended. One round can add more than one.
    std::atomic<int> failures{0};
    auto work = [&] {
        // Four threads with 40 rounds each make 160 decodes over the one context. The coders are
        // the library's own, because the toy coders share an unguarded record.
        for (int round = 0; round < 40; ++round) {
            ZkU32 type = 0;
            if (ZkGetAlgorithmFromBer(context.ctx(), sha256.data(), static_cast<ZkU32>(sha256.size()), nullptr, 0,
                                      &type) != 0 ||
                type != ZK_DER_TYPE_SHA256)
                ++failures;
            ZkBerInfo info{nullptr, 0, sha256.data(), static_cast<ZkU32>(sha256.size())};
            ZkAlgorithmObject *object = nullptr;
            if (ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object) != 0) {
                ++failures;
                // Without an object there is nothing to digest or destroy, so the round ends here.
                continue;
            }
            unsigned char digest[32];
            ZkU32 length = 0;
            const unsigned char abc[] = {'a', 'b', 'c'};
            // The order matters: length and digest are compared only after both calls have
            // succeeded. The expected value is the known SHA-256 digest of "abc".
            if (ZkDigestInit(object) != 0 || ZkDigestFinal(object, abc, 3, digest, sizeof digest, &length) != 0 ||
                Bytes(digest, digest + length) != expected)
                ++failures;
            ZkDestroyAlgorithmObject(&object);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(work);
    // The threads refer to locals of this function and to the fixture's context, so they must all
    // have ended before the count is read and before either goes away.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
