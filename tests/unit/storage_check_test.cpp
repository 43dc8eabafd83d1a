// storage_check_test.cpp - the reference and entry check of the entry calls
// as one table (tests/data/storage/check_reference_entry.txt): entry type x
// operation x reference x entry, each in a named state, giving a status,
// the skip verdict or the provider mode.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "storage_fixtures.h"
#include "support/data_file.h"

namespace {

using namespace qbr::test::storage;
namespace st = qbr::storage;

int emptyPolicyImpl(ZkPolicyCtx **, void *, ZkU32) { return 0; }
int someAnswer(ZkPolicyCtx *, std::uint32_t, void *, void **) { return 0; }

// The objects of the table, each put into its state for one case and put
// back afterwards (the check reads fields only).
class Objects {
public:
    explicit Objects(ZkLibCtx *ctx)
        : distQ_(ctx, "example.com#1"), distU_(ctx), distDerived_(ctx, "example.com#2"),
          identity_(ctx, encodingOf(symKeyRecord())), key_(ctx), certKey_(ctx) {
        distDerived_.d->domainDerived = 1;
        ZkCreateCertObject(ctx, nullptr, nullptr, &cert_);
        ZkCreateCertObject(ctx, nullptr, nullptr, &partner_);
        ZkCreatePolicyCtx(ctx, emptyPolicyImpl, nullptr, &policy_);
        ZkCreateIBECacheCtx(ctx, ZkIBECacheCtxImplBasic, nullptr, &cache_);
        item_.data = itemBytes_;
        item_.len = sizeof itemBytes_;
        itemEmpty_.data = itemBytes_;
        itemEmpty_.len = 0;
        cacheRefBad_.mpCtx = reinterpret_cast<ZkMpIntCtx *>(distU_.d);
    }
    ~Objects() {
        ZkDestroyCertObject(&cert_);
        ZkDestroyCertObject(&partner_);
        ZkDestroyPolicyCtx(&policy_);
        ZkDestroyIBECacheCtx(&cache_);
    }

    void *get(const std::string &token) {
        restore();
        if (token == "none") return nullptr;
        if (token == "text") return text_;
        if (token == "dist-q") return distQ_.d;
        if (token == "dist-u") return distU_.d;
        if (token == "dist-derived") return distDerived_.d;
        if (token == "identity") return identity_.id;
        if (token == "item") return &item_;
        if (token == "item-empty") return &itemEmpty_;
        if (token == "cacheref") return &cacheRef_;
        if (token == "cacheref-badmp") return &cacheRefBad_;
        if (token == "token-out") return &tokenOut_;
        if (token == "ibecache") return cache_;
        if (token.rfind("key-", 0) == 0) {
            static const std::map<std::string, std::uint32_t> words = {
                {"key-empty", 0},           {"key-sym", 0x81800000u},     {"key-bf-priv", 0x1001u},
                {"key-bf-pub", 0x2001u},    {"key-dsa-priv", 0x1010u},    {"key-dsa-priv-cert", 0x1010u}};
            key_.key->typeWord = words.at(token);
            if (token == "key-dsa-priv-cert")
                key_.key->further = partner_;
            return key_.key;
        }
        if (token == "cert-decoded") {
            cert_->decoded = reinterpret_cast<Asn1X509Cert *>(&dummy_);
            cert_->der.data = itemBytes_;
            cert_->der.len = sizeof itemBytes_;
            return cert_;
        }
        if (token == "cert-empty") return cert_;
        if (token == "policy-text") {
            policy_->xmlText = text_;
            return policy_;
        }
        if (token == "policy-empty") return policy_;
        if (token == "policy-provider") {
            policy_->GetInfoAlloc = someAnswer;
            return policy_;
        }
        ADD_FAILURE() << "unknown token " << token;
        return nullptr;
    }

    // Puts every object back into its plain state.
    void restore() {
        key_.key->typeWord = 0;
        key_.key->further = nullptr;
        cert_->decoded = nullptr;
        cert_->der = ZkItem{};
        policy_->xmlText = nullptr;
        policy_->GetInfoAlloc = nullptr;
    }

private:
    District distQ_, distU_, distDerived_;
    Identity identity_;
    Key key_, certKey_;
    ZkCertObject *cert_ = nullptr;
    ZkCertObject *partner_ = nullptr;
    ZkPolicyCtx *policy_ = nullptr;
    ZkIBECacheCtx *cache_ = nullptr;
    char text_[16] = "policy.example";
    unsigned char itemBytes_[4] = {1, 2, 3, 4};
    ZkItem item_{}, itemEmpty_{};
    ZkStorageIBECacheRef cacheRef_{itemBytes_, 4, nullptr};
    ZkStorageIBECacheRef cacheRefBad_{itemBytes_, 4, nullptr};
    ZkStorageTokenEntry tokenOut_{};
    int dummy_ = 0;
};

std::uint32_t operationOf(const std::string &name) {
    static const std::map<std::string, std::uint32_t> ops = {
        {"store", st::kOpStore}, {"count", st::kOpCount}, {"retrieve", st::kOpRetrieve}, {"delete", st::kOpDelete}};
    return ops.at(name);
}

TEST(StorageCheck, ReferenceEntryTable) {
    StoreTest tc;
    Storage storage(tc.ctx(), 1);
    Objects objects(tc.ctx());
    int cases = 0;
    for (const auto &line : qbr::test::readDataFile("storage/check_reference_entry.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(7u, f.size()) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const std::uint32_t access = std::stoul(f[0]);
        storage.s->ibeCacheAccess.store(access);
        storage.s->ktbAccess.store(access);
        storage.s->merchantKeyAccess.store(access);
        const std::uint32_t type = std::stoul(f[1]);
        // References carry no state of their own: the entry's state is
        // put in place last.
        void *reference = objects.get(f[3]);
        void *entry = objects.get(f[4]);
        std::uint32_t mode = 77;
        const int verdict = CorxCheckReferenceEntry(storage.s, operationOf(f[2]), type, reference, entry, &mode);
        const std::string &result = f[5];
        if (result == "skip") {
            EXPECT_EQ(st::kSkip, verdict);
        } else {
            EXPECT_EQ(std::stoi(result), verdict);
        }
        if (f[6] != "-") {
            EXPECT_EQ(std::stoul(f[6]), mode);
        }
        ++cases;
    }
    objects.restore();
    EXPECT_GT(cases, 100);
}

} // namespace
