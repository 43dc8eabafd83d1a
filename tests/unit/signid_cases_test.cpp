// The signing cases of tests/data/signid/signing_cases.txt: a signer named
// by its identity with a certified pair stored beforehand (as one entry,
// apart, or a certificate of another key) or none, the clock moved past the
// client policy's refresh interval or hard expiration, and a key server
// that issues or refuses.  Each row runs over the loopback key server
// (tests/keyserver: refusal by a switch in the identity, requests counted
// in its log as well) and through the local test transport offline
// (refusal by a slot answering ZK_ERROR_AUTHORIZATION_DENIED in front of
// it).  Checked: ZkPkcs7WriteInit's status, the certificate requests
// sent, the deletion statistic and what entry 10 (or 5 and 6) holds after.
// The obtain-case table (tests/data/signid/obtain_cases.txt) runs the same
// way through ZkObtainPrivateKeysAndCert with its modes, and checks the key
// and certificate handed out as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "https_keyserver.h"
#include "localtest_support.h"
#include "pkcs7_support.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/getdsaparams.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_transport_curl.h"
#include "signed_support.h"
#include "support/data_file.h"
#include "symkey_support.h"

namespace signid_cases_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::KeyServer;
namespace symkey = qbr::test::symkey;
namespace localtest = qbr::test::localtest;

// Also the key under which DSA donors sit in the donors map beside the ECDSA sizes, so it must
// differ from all three of them.
constexpr ZkU32 kDsa = 0; // the writer's key kind: DSA, else an ECDSA size
// setUpCommon gives both to the policy. The age column of the two tables is chosen against them,
// so changing either moves rows across a limit and makes their expected results wrong.
constexpr int kRefresh = 600, kHardExpiry = 7200;

const Bytes kPayload = {'s', 'i', 'g', 'n', 'i', 'n', 'g', ' ', 'c', 'a', 's', 'e'};

struct Case {
    // Shown through SCOPED_TRACE, so a failure names its row in the data file.
    int line;
    ZkU32 kind;
    std::string stored; // none, pair, apart, mismatch
    // How far the clock moves between storing and signing; with separate entries the move is split
    // in two halves.
    long long age;
    bool refuses;
    int status;
    int requests;
    // Compared with the growth of the statistic during one call, not with its total.
    ZkU32 deleted;
    std::string after; // stored, new, none, apart
};

std::vector<Case> readCases() {
    std::vector<Case> cases;
    const std::map<std::string, ZkU32> kinds = {
        {"dsa", kDsa}, {"p192", ZK_ECDSA_P192}, {"p224", ZK_ECDSA_P224}, {"p256", ZK_ECDSA_P256}};
    for (const auto &line : qbr::test::readDataFile("signid/signing_cases.txt")) {
        const auto &f = line.fields;
        // The field count is tested first, so the later conditions can index f. A malformed row
        // fails the test but the others still run. The number columns must hold numbers, since
        // std::stoi and its kin throw on other text.
        if (f.size() != 8 || kinds.count(f[0]) == 0 || (f[3] != "issues" && f[3] != "refuses")) {
            ADD_FAILURE() << "signing_cases.txt line " << line.lineNumber;
            continue;
        }
        cases.push_back(Case{line.lineNumber, kinds.at(f[0]), f[1], std::stoll(f[2]), f[3] == "refuses",
                             std::stoi(f[4]), std::stoi(f[5]), ZkU32(std::stoul(f[6])), f[7]});
    }
    // A table without usable rows would otherwise pass with nothing tested.
    EXPECT_FALSE(cases.empty());
    return cases;
}

// The rows of tests/data/signid/obtain_cases.txt.
struct ObtainCase {
    int line;
    ZkU32 kind;
    ZkU32 flags;
    // runObtainCase also takes cancel: nothing is stored, and the store's retrieve slot is
    // replaced by cancelledPrompt for the one call.
    std::string stored; // none, pair, apart, mismatch, keyonly
    long long age;
    // Joined by OR with flags into the single flags argument of ZkObtainPrivateKeysAndCert.
    ZkU32 mode;
    std::string server; // issues, refuses, down
    int status;
    int requests;
    ZkU32 deleted;
    // cert and key say what the caller's two objects hold after the call, after what the store
    // holds. A cert word other than stored or new expects an empty certificate.
    std::string cert, key, after;
};

std::vector<ObtainCase> readObtainCases() {
    std::vector<ObtainCase> cases;
    // The first number selects the donor pair and the expected key kind, the second is passed as
    // flags. dsa and dsa-own share the kind and so the same donors; they differ only in the flag
    // for the built-in parameters.
    const std::map<std::string, std::pair<ZkU32, ZkU32>> kinds = {
        {"dsa", {kDsa, ZK_OBTAIN_KEY_DSA_BUILTIN_PARAMS}},
        {"dsa-own", {kDsa, 0}},
        {"p192", {ZK_ECDSA_P192, ZK_OBTAIN_KEY_ECDSA_P192}},
        {"p224", {ZK_ECDSA_P224, ZK_OBTAIN_KEY_ECDSA_P224}},
        {"p256", {ZK_ECDSA_P256, ZK_OBTAIN_KEY_ECDSA_P256}}};
    for (const auto &line : qbr::test::readDataFile("signid/obtain_cases.txt")) {
        const auto &f = line.fields;
        if (f.size() != 11 || kinds.count(f[0]) == 0 ||
            (f[4] != "issues" && f[4] != "refuses" && f[4] != "down")) {
            ADD_FAILURE() << "obtain_cases.txt line " << line.lineNumber;
            continue;
        }
        cases.push_back(ObtainCase{line.lineNumber, kinds.at(f[0]).first, kinds.at(f[0]).second, f[1],
                                   std::stoll(f[2]), ZkU32(std::stoul(f[3])), f[4], std::stoi(f[5]), std::stoi(f[6]),
                                   ZkU32(std::stoul(f[7])), f[8], f[9], f[10]});
    }
    EXPECT_FALSE(cases.empty());
    return cases;
}

// The transport's certificate download, counted, and refused when asked.
struct Slot {
    // Must be set before countingSlot is installed, since the wrapper forwards to it.
    CorxDownloadKeyAndCertSlot original = nullptr;
    // Set to 0 right before the call under test, which discards requests made while the row was
    // prepared.
    int calls = 0;
    bool refuse = false;
    int fail = 0; // answered instead of asking the server (0: ask it)
} slot;

int countingSlot(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                 ZkObject *certRequest, ZkCertObject *cert, ZkKeyObject *ibeKey, std::uint32_t reserved) {
    // Counted before the refusals, so a refused or failed request counts too: a row whose only
    // request is refused still expects 1.
    ++slot.calls;
    if (slot.refuse)
        return ZK_ERROR_AUTHORIZATION_DENIED;
    if (slot.fail != 0)
        return slot.fail;
    return slot.original(transport, identity, policy, storage, certRequest, cert, ibeKey, reserved);
}

// A store whose password prompt the user cancels.
int cancelledPrompt(ZkStorageCtx *, ZkTransportCtx *, std::uint32_t, std::uint32_t, void *, void *, std::uint32_t,
                    ZkTime *) {
    // Stands in for the store's RetrieveEntry, so every lookup made through that slot during the
    // call ends this way.
    return ZK_ERROR_PASSWORD_CANCEL;
}

// Each row starts from the present time again; otherwise the ages of earlier rows would add up in
// the shared library context.
void setClockNow(ZkLibCtx *ctx) {
    ZkTime now{};
    ASSERT_EQ(ZkConvertSecondsToZkTime(nullptr, std::uint64_t(std::time(nullptr)), &now), 0);
    ASSERT_EQ(CorxSetLibCtxClock(ctx, &now), 0);
}

// One SignedData of the payload signed by identity (kind kDsa or an ECDSA
// size): ZkPkcs7WriteInit's status, else the final call's.
int sign(ZkLibCtx *ctx, ZkIdentityObject *id, ZkU32 kind, ZkPolicyCtx *policy, ZkStorageCtx *storage,
         ZkTransportCtx *transport, ZkRandomObject *random) {
    // The ECDSA writer is given a pointer to the size. Declared before the writer, this copy
    // outlives it.
    ZkU32 size = kind;
    qbr::test::p7::Pkcs7 writer(ctx, kind == kDsa ? ZkPkcs7ImplWriteSignedDSA : ZkPkcs7ImplWriteSignedECDSA,
                                kind == kDsa ? nullptr : &size);
    // The first step that fails decides the result, so a row's expected status can also come from
    // creating the writer or setting the signer.
    if (writer.status() != 0)
        return writer.status();
    if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, id); status != 0)
        return status;
    if (int status = ZkPkcs7WriteInit(writer, policy, storage, transport, random); status != 0)
        return status;
    Bytes out;
    // A row that expects 0 therefore needs the message to be completed as well, not only a
    // successful init.
    return qbr::test::p7::writeCall(writer, true, kPayload.data(), ZkU32(kPayload.size()), out);
}

// A certified pair: the key with its certificate as partner, and the
// certificate's DER.
struct Pair {
    // Destroyed with the Pair, so a Pair must not be copied: two copies would destroy the same
    // key. The donors map keeps them behind unique_ptr.
    ZkKeyObject *key = nullptr;
    ZkCertObject *cert = nullptr; // the key's partner, owned by the key
    Bytes der;
    ~Pair() { ZkDestroyKeyObject(&key); }
};

// Entry 10 of the identity: the partner certificate's DER, or nothing.
Bytes storedPairCert(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, ZkIdentityObject *id) {
    // A fresh key object for each look, so what it holds afterwards can only come from the store.
    ZkKeyObject *key = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key), 0);
    Bytes der;
    // A missing entry and a failed retrieval both give an empty result, which callers read as no
    // pair.
    if (CorxRetrieveEntry(ctx, storage, transport, 10, 0, id, key, nullptr) == 0) {
        void *partner = nullptr;
        if (ZkGetKeyParam(key, ZkKeyParamPartnerCert, &partner) == 0 && partner != nullptr) {
            // The partner belongs to the key, so its bytes are copied out before the key is
            // destroyed.
            const ZkItem &item = static_cast<const ZkCertObject *>(partner)->der;
            der.assign(item.data, item.data + item.len);
        }
    }
    ZkDestroyKeyObject(&key);
    return der;
}

// A failing count reads as no entry, the same as a count of 0.
bool hasEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, ZkIdentityObject *id, ZkU32 type) {
    ZkU32 count = 0;
    return CorxGetEntryCount(ctx, storage, transport, type, id, &count) == 0 && count > 0;
}

// What the two ways of reaching a key server share: identities, the
// donors' pairs (two per kind), and the run of the table.
class Cases {
public:
    virtual ~Cases() = default;

protected:
    // The fixture owns the context and the transport and must have made them before setUpCommon,
    // which already uses the context.
    virtual ZkLibCtx *ctx() = 0;
    virtual ZkTransportCtx *transport() = 0;
    // A new identity; refusing: one the key server refuses.
    virtual std::unique_ptr<symkey::Identity> identity(bool refusing) = 0;
    // Requests the key server itself saw for id (-1: not known).
    virtual int serverRequests(const symkey::Identity &) { return -1; }

    // The i-th donor pair of kind: certified once for an identity of its own.
    const Pair &donor(ZkU32 kind, int i) {
        // The array is created empty on first use of a kind. Since the Pair itself lives behind a
        // unique_ptr, a pointer to donor 0 stays valid while donor 1 is made.
        auto &slotPair = donors[kind][i];
        // Later rows of the same kind reuse the pair, so only the first one costs a request to the
        // key server.
        if (slotPair)
            return *slotPair;
        slotPair = std::make_unique<Pair>();
        auto id = identity(false);
        symkey::Storage store(ctx());
        // Signing with an empty store makes the library obtain a certified pair and keep it as
        // entry 10, from where it is read back below. This goes through countingSlot too, so
        // refuse and fail must be off at this point.
        EXPECT_EQ(sign(ctx(), id->id, kind, policy->p, store.s, transport(), random.get()), 0);
        EXPECT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplMpCtx, nullptr, &slotPair->key), 0);
        EXPECT_EQ(CorxRetrieveEntry(ctx(), store.s, transport(), 10, 0, id->id, slotPair->key, nullptr), 0);
        void *partner = nullptr;
        EXPECT_EQ(ZkGetKeyParam(slotPair->key, ZkKeyParamPartnerCert, &partner), 0);
        slotPair->cert = static_cast<ZkCertObject *>(partner);
        // If the retrieval failed, the expectations above have reported it and der stays empty.
        if (slotPair->cert != nullptr)
            slotPair->der.assign(slotPair->cert->der.data, slotPair->cert->der.data + slotPair->cert->der.len);
        return *slotPair;
    }

    // The wrapper stays in place for the whole table, donors included; runCase sorts out which
    // calls count.
    void run() {
        slot.original = transport()->DownloadKeyAndCert;
        transport()->DownloadKeyAndCert = countingSlot;
        for (const Case &c : readCases()) {
            SCOPED_TRACE("signing_cases.txt line " + std::to_string(c.line));
            runCase(c);
        }
        // Put back so that the transport no longer runs through the global slot after the table.
        transport()->DownloadKeyAndCert = slot.original;
        ASSERT_EQ(CorxSetLibCtxClock(ctx(), nullptr), 0);
    }

    void runCase(const Case &c) {
        setClockNow(ctx());
        // first is the pair whose key is stored, second the one whose certificate is stored. They
        // differ only for mismatch, where the certificate belongs to another key; for none both
        // are null.
        const Pair *first = c.stored == "none" ? nullptr : &donor(c.kind, 0);
        const Pair *second = c.stored == "mismatch" ? &donor(c.kind, 1) : first;
        // A new identity and an empty store for each row, so nothing an earlier row left behind
        // can answer.
        auto id = identity(c.refuses);
        symkey::Storage store(ctx());
        if (c.stored == "pair") {
            // Stored at the present time, then the clock moves on, so the entry is exactly age old
            // when signing starts.
            ASSERT_EQ(CorxStoreEntry(ctx(), transport(), 10, id->id, first->key, store.s), 0);
            ASSERT_EQ(CorxMoveLibCtxClock(ctx(), c.age), 0);
        } else if (first != nullptr) {
            // The key goes in first and the certificate half way, so the two entries differ in
            // age. With an age of 7201 the clock moves 3600, then 7201 - 3600 = 3601: the key is
            // 7201 old and the certificate 3601. Subtracting the half keeps the sum exact for odd
            // ages.
            ASSERT_EQ(CorxStoreEntry(ctx(), transport(), 5, id->id, first->key, store.s), 0);
            ASSERT_EQ(CorxMoveLibCtxClock(ctx(), c.age / 2), 0);
            ASSERT_EQ(CorxStoreEntry(ctx(), nullptr, 6, id->id, second->cert, store.s), 0);
            ASSERT_EQ(CorxMoveLibCtxClock(ctx(), c.age - c.age / 2), 0);
        }
        // Only now, after donor() may have sent requests of its own. The server's log needs no
        // such reset, as it is searched by this row's new identity.
        slot.calls = 0;
        // serverRequests gives -1 where no server log exists, and only then must countingSlot
        // refuse. Over loopback it gives 0 or more, and the request has to get through to be
        // refused and logged there.
        slot.refuse = c.refuses && serverRequests(*id) < 0; // the loopback server refuses by itself
        ZkU32 deletedBefore = 0, deletedAfter = 0;
        ZkGetStatistic(ctx(), ZK_STAT_KEY_DELETED, &deletedBefore);
        EXPECT_EQ(sign(ctx(), id->id, c.kind, policy->p, store.s, transport(), random.get()), c.status);
        ZkGetStatistic(ctx(), ZK_STAT_KEY_DELETED, &deletedAfter);
        // Left on, it would also refuse the request by which the next row's donor is certified.
        slot.refuse = false;
        EXPECT_EQ(slot.calls, c.requests);
        if (const int seen = serverRequests(*id); seen >= 0) {
            EXPECT_EQ(seen, c.requests) << "requests in the key server's log";
        }
        // The statistic keeps counting across rows and donors, so only the difference belongs to
        // this call. It is read before the lookups below, which therefore cannot change it.
        EXPECT_EQ(deletedAfter - deletedBefore, c.deleted);

        const Bytes held = storedPairCert(ctx(), store.s, transport(), id->id);
        // Entry 6 is looked up without a transport, the way it was stored. Only the presence of
        // the two entries is checked, not their contents.
        const bool apart = hasEntry(ctx(), store.s, transport(), id->id, 5) &&
                           hasEntry(ctx(), store.s, nullptr, id->id, 6);
        if (c.after == "stored") {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(held, first->der) << "entry 10 holds the pair stored beforehand";
        } else if (c.after == "new") {
            EXPECT_FALSE(held.empty()) << "entry 10 holds the new pair";
            // With nothing stored beforehand there is no old certificate to compare with.
            // Otherwise the new one must differ from both donors, which are the same pair unless
            // the row is a mismatch.
            if (first != nullptr) {
                EXPECT_NE(held, first->der);
                EXPECT_NE(held, second->der);
            }
        } else if (c.after == "none") {
            // Entry 10 and both separate entries must be gone; a leftover half fails the row.
            EXPECT_TRUE(held.empty());
            EXPECT_FALSE(hasEntry(ctx(), store.s, transport(), id->id, 5));
            EXPECT_FALSE(hasEntry(ctx(), store.s, nullptr, id->id, 6));
        } else if (c.after == "apart") {
            // The halves must not have been joined into entry 10 either.
            EXPECT_TRUE(held.empty());
            EXPECT_TRUE(apart) << "the entries 5 and 6 stored beforehand stay";
        } else {
            ADD_FAILURE() << "unknown after " << c.after;
        }
    }

    // The objects ZkObtainPrivateKeysAndCert fills: an empty signing key and
    // certificate over one multiple-precision context.
    struct Wanted {
        // Shared by the key and the certificate, so it is created first and destroyed last.
        ZkMpIntCtx *mp = nullptr;
        ZkKeyObject *key = nullptr;
        ZkCertObject *cert = nullptr;
        explicit Wanted(ZkLibCtx *ctx) {
            EXPECT_EQ(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp), 0);
            EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &key), 0);
            EXPECT_EQ(ZkCreateCertObject(ctx, ZkCertImplMpCtx, mp, &cert), 0);
        }
        ~Wanted() {
            ZkDestroyCertObject(&cert);
            ZkDestroyKeyObject(&key);
            ZkDestroyMpIntCtx(&mp);
        }
        Bytes der() const {
            // A certificate object without data gives empty bytes, which is how the checks
            // recognise a wiped or unfilled one.
            return cert->der.data == nullptr ? Bytes{} : Bytes(cert->der.data, cert->der.data + cert->der.len);
        }
    };

    // Whether the private key belongs to the certificate.
    static bool belongs(ZkKeyObject *key, ZkCertObject *cert, ZkRandomObject *random) {
        // A match is reported as 0. Starting from -1 keeps a call that leaves the variable
        // untouched from passing as a match.
        int match = -1;
        return CorxCheckKeyAndCert(key, cert, random, &match) == 0 && match == 0;
    }

    // Same frame as run(): one wrapper for the whole table, and the slot and clock reset at the
    // end.
    void runObtain() {
        slot.original = transport()->DownloadKeyAndCert;
        transport()->DownloadKeyAndCert = countingSlot;
        for (const ObtainCase &c : readObtainCases()) {
            SCOPED_TRACE("obtain_cases.txt line " + std::to_string(c.line));
            runObtainCase(c);
        }
        transport()->DownloadKeyAndCert = slot.original;
        ASSERT_EQ(CorxSetLibCtxClock(ctx(), nullptr), 0);
    }

    void runObtainCase(const ObtainCase &c) {
        setClockNow(ctx());
        const Pair *first = c.stored == "none" || c.stored == "cancel" ? nullptr : &donor(c.kind, 0);
        const Pair *second = c.stored == "mismatch" ? &donor(c.kind, 1) : first;
        // A server that is down is played by slot.fail instead, so such a row gets an ordinary
        // identity.
        auto id = identity(c.server == "refuses");
        symkey::Storage store(ctx());
        if (c.stored == "pair") {
            ASSERT_EQ(CorxStoreEntry(ctx(), transport(), 10, id->id, first->key, store.s), 0);
            ASSERT_EQ(CorxMoveLibCtxClock(ctx(), c.age), 0);
        } else if (first != nullptr) {
            ASSERT_EQ(CorxStoreEntry(ctx(), transport(), 5, id->id, first->key, store.s), 0);
            ASSERT_EQ(CorxMoveLibCtxClock(ctx(), c.age / 2), 0);
            // keyonly leaves out the certificate, but the clock still moves by both halves, so the
            // key reaches the full age.
            if (c.stored != "keyonly") {
                ASSERT_EQ(CorxStoreEntry(ctx(), nullptr, 6, id->id, second->cert, store.s), 0);
            }
            ASSERT_EQ(CorxMoveLibCtxClock(ctx(), c.age - c.age / 2), 0);
        }
        slot.calls = 0;
        slot.refuse = c.server == "refuses" && serverRequests(*id) < 0; // the loopback server refuses by itself
        // The wrapper answers this itself: the attempt counts in slot.calls but never reaches a
        // server.
        slot.fail = c.server == "down" ? ZK_ERROR_GENERAL : 0;
        ZkU32 deletedBefore = 0, deletedAfter = 0;
        ZkGetStatistic(ctx(), ZK_STAT_KEY_DELETED, &deletedBefore);
        Wanted got(ctx());
        // Kept so the real function can be put back right after the call; the checks on entry 10
        // below need it to read the store.
        const CorxRetrieveEntrySlot retrieve = store.s->slots.RetrieveEntry;
        if (c.stored == "cancel")
            store.s->slots.RetrieveEntry = cancelledPrompt;
        EXPECT_EQ(ZkObtainPrivateKeysAndCert(id->id, random.get(), c.flags | c.mode, policy->p, store.s, transport(),
                                             got.key, got.cert, nullptr),
                  c.status);
        store.s->slots.RetrieveEntry = retrieve;
        ZkGetStatistic(ctx(), ZK_STAT_KEY_DELETED, &deletedAfter);
        slot.refuse = false;
        slot.fail = 0;
        EXPECT_EQ(slot.calls, c.requests);
        if (const int seen = serverRequests(*id); seen >= 0) {
            // For down the wrapper may have counted a request, but the log must show none.
            EXPECT_EQ(seen, c.server == "down" ? 0 : c.requests) << "requests in the key server's log";
        }
        EXPECT_EQ(deletedAfter - deletedBefore, c.deleted);

        // What the call handed out.
        const Bytes der = got.der();
        if (c.cert == "stored") {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(der, first->der);
        } else if (c.cert == "new") {
            EXPECT_FALSE(der.empty());
            if (first != nullptr) {
                EXPECT_NE(der, first->der);
                EXPECT_NE(der, second->der);
            }
        } else {
            EXPECT_TRUE(der.empty()) << "the certificate is wiped";
        }
        if (c.key == "none") {
            // A typeWord of 0 marks a key object that holds no key.
            EXPECT_EQ(got.key->typeWord, 0u) << "the key is wiped";
        } else {
            // An assertion, since the parameter reads below need a key in the object.
            ASSERT_NE(got.key->typeWord, 0u);
            if (first != nullptr) {
                // Compared with the stored key's own certificate, even for mismatch. For stored
                // the key must belong to it; for new belongs() must give false, which shows a
                // fresh key was generated.
                EXPECT_EQ(belongs(got.key, first->cert, random.get()), c.key == "stored");
            }
            // The key of the kind the flags ask for.
            void *info = nullptr;
            if (c.kind == kDsa) {
                ASSERT_EQ(ZkGetKeyParam(got.key, ZkKeyParamDSAPublic, &info), 0);
                // Without flag 0x10 a new key never takes the built-in set.
                const ZkItem &p = static_cast<const ZkDSAPublicKeyInfo *>(info)->p;
                const ZkItem &builtin = CorxBuiltinDsaParams().p;
                // The lengths are compared first, so std::equal never reads past the built-in
                // value.
                const bool isBuiltin =
                    p.len == builtin.len && std::equal(p.data, p.data + p.len, builtin.data);
                if (c.key == "new" && (c.flags & ZK_OBTAIN_KEY_DSA_BUILTIN_PARAMS) == 0) {
                    EXPECT_FALSE(isBuiltin);
                }
            } else {
                ASSERT_EQ(ZkGetKeyParam(got.key, ZkKeyParamECDSAPublic, &info), 0);
                EXPECT_EQ(ZkU32(static_cast<const ZkECDSAPublicKeyInfo *>(info)->size), c.kind);
            }
        }
        // Rows may hand out a key without a certificate; only when both are present must they fit.
        if (!der.empty() && got.key->typeWord != 0) {
            EXPECT_TRUE(belongs(got.key, got.cert, random.get())) << "key and certificate belong together";
        }

        const Bytes held = storedPairCert(ctx(), store.s, transport(), id->id);
        const bool apart = hasEntry(ctx(), store.s, transport(), id->id, 5) &&
                           hasEntry(ctx(), store.s, nullptr, id->id, 6);
        if (c.after == "stored") {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(held, first->der) << "entry 10 holds the pair stored beforehand";
        } else if (c.after == "new") {
            EXPECT_FALSE(held.empty()) << "entry 10 holds the new pair";
            // Ties the two results together: the store must hold the very certificate the caller
            // received, not just some new one.
            EXPECT_EQ(held, der) << "the pair handed out";
        } else if (c.after == "none") {
            EXPECT_TRUE(held.empty());
            EXPECT_FALSE(hasEntry(ctx(), store.s, transport(), id->id, 5));
            EXPECT_FALSE(hasEntry(ctx(), store.s, nullptr, id->id, 6));
        } else if (c.after == "apart") {
            EXPECT_TRUE(held.empty());
            EXPECT_TRUE(apart) << "the entries 5 and 6 stored beforehand stay";
        } else {
            ADD_FAILURE() << "unknown after " << c.after;
        }
    }

    std::unique_ptr<symkey::Policy> policy;
    struct RandomHolder {
        ZkRandomObject *r = nullptr;
        ~RandomHolder() { ZkDestroyRandomObject(&r); }
        ZkRandomObject *get() const { return r; }
    } random;
    // Indexed by kind, then by donor number 0 or 1. The map lives as long as the fixture object,
    // and GoogleTest makes a new one for each test, so each table certifies its own donors.
    std::map<ZkU32, std::array<std::unique_ptr<Pair>, 2>> donors;

    // Called last in SetUp: donor() and the rows need the policy and the random object made here.
    void setUpCommon() {
        policy = std::make_unique<symkey::Policy>(ctx(), kRefresh, kHardExpiry);
        ASSERT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random.r), 0);
    }
    void tearDownCommon() {
        // Before the library context goes (the fixture's members go first).
        donors.clear();
        policy.reset();
        ZkDestroyRandomObject(&random.r);
    }
};

// Over the loopback key server: an application identity of d1.localhost#5,
// whose server certifies with the district CA "d1.localhost#5:S".
class SignIdCasesLoopback : public ::testing::Test, public Cases {
protected:
    void SetUp() override {
        // An assertion in SetUp stops the test before any row runs.
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport_), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport_, ZkTransportParamUserPass, &pair), 0);
        setUpCommon();
    }
    void TearDown() override {
        tearDownCommon();
        ZkDestroyTransportCtx(&transport_);
    }
    ZkLibCtx *ctx() override { return sc.ctx(); }
    ZkTransportCtx *transport() override { return transport_; }
    std::unique_ptr<symkey::Identity> identity(bool refusing) override {
        auto id = std::make_unique<symkey::Identity>();
        // The unique part makes the log entries of one identity its own, so a count cannot pick up
        // other rows. The prefix used for refusing carries the server's switch.
        const std::string name = KeyServer::unique(refusing ? "cases-cert-c304-" : "cases-") + "@d1.localhost";
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        EXPECT_EQ(symkey::makeIdentity(sc.ctx(), *id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host), 0);
        ZkU32 length = 0;
        // A null buffer of length 0 only asks for the size, so the too-small status is the
        // expected outcome here, not a failure.
        EXPECT_EQ(ZkEncodeIdentity(id->id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        return id;
    }
    int serverRequests(const symkey::Identity &id) override {
        // Searches the log for the quoted cert_id field with the identity's encoding in hex; the
        // number of entries found is the number of requests seen.
        return int(server.requests("\"cert_id\": \"" + symkey::hex(id.encoding()) + "\"").size());
    }

    KeyServer &server = KeyServer::get();
    symkey::SymContext sc;
    ZkTransportCtx *transport_ = nullptr;
};

// Both tests change the transport's download slot and the clock, but each on its own fixture's
// transport and context.
TEST_F(SignIdCasesLoopback, SigningCaseTable) { run(); }
TEST_F(SignIdCasesLoopback, ObtainCaseTable) { runObtain(); }

// Offline: e-mail identities of the local test district, certified by the
// information file's certificate authority (item 28).
class SignIdCasesOffline : public ::testing::Test, public Cases {
protected:
    void SetUp() override {
        ASSERT_FALSE(localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
        ASSERT_EQ(local_.status, 0);
        setUpCommon();
    }
    void TearDown() override { tearDownCommon(); }
    ZkLibCtx *ctx() override { return context.ctx(); }
    ZkTransportCtx *transport() override { return local_.t; }
    // The argument is ignored: no switch in the address can refuse here. The inherited
    // serverRequests gives -1, which makes the rows refuse through slot.refuse.
    std::unique_ptr<symkey::Identity> identity(bool) override {
        auto id = std::make_unique<symkey::Identity>();
        EXPECT_EQ(ZkCreateIdentityObject(context.ctx(), ZkIdentityImplBasic, nullptr, &id->id), 0);
        const std::time_t now = std::time(nullptr);
        std::tm broken{};
        gmtime_r(&now, &broken);
        // The counter runs over donors and rows alike (case1, case2, ...), so no two identities of
        // a test share an address or store entries.
        const std::string address = "case" + std::to_string(++count) + "@localtest.qro";
        // std::tm counts years from 1900 and months from 0, hence the additions: March 2024 is 124
        // and 2 there and becomes 2024 and 3.
        ZkEmailInfo mail{address.c_str(), ZkTime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                                                 broken.tm_hour, broken.tm_min, broken.tm_sec}};
        EXPECT_EQ(ZkSetIdentityParam(id->id, ZkIdentityParam822Email, &mail), 0);
        ZkU32 length = 0;
        EXPECT_EQ(ZkEncodeIdentity(id->id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_LOCAL_DOMAIN, nullptr, nullptr, local_.t,
                                   nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        return id;
    }

    localtest::LocalContext context;
    // Declared after context, because its initializer calls context.ctx(); members are destroyed
    // in reverse, so the transport also goes before its context.
    localtest::Transport local_{context.ctx(), localtest::generatedDir()};
    int count = 0;
};

// The same tables as over loopback, so a changed expectation in a row must hold for both ways of
// reaching a key server.
TEST_F(SignIdCasesOffline, SigningCaseTable) { run(); }
TEST_F(SignIdCasesOffline, ObtainCaseTable) { runObtain(); }

} // namespace
} // namespace signid_cases_test
