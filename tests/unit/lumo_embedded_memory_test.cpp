// Allocation failure in the embedded API: QjCreateFPE with each of its
// allocations failing in turn, for a plain card format and an eFPE format
// of the policy, in both modes, over the local test transport.  A failed
// creation answers QJ_ERROR_MEMORY, hands out no object and leaves no
// block behind; the call that finally succeeds gives an object that
// protects (or accesses) like one made without failures.  QjCreateLibCtx
// the same way: whatever fails, the handle holds a context (error-only or
// full) or NULL, and after QjDestroyLibCtx nothing is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_object_record.h"
#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qj_errors.h"
#include "support/counting_memory.h"

namespace lumo_embedded_memory_test {
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::lumo::localTestDir;

const std::string kPolicy = std::string(QBR_TEST_DATA_DIR) + "/lumo/embedded_policy.xml";
constexpr char kSecret[] = "embedded-secret";
const std::string kCard = "4111111111111111";

// A context of the local test district whose memory is the counting provider.
struct Context {
    QjLibCtx *ctx = nullptr;
    qbr::test::lumo::SeamsGuard seams;
    Context() {
        EXPECT_FALSE(localTestDir().empty());
        qx::libCtxSeams().memory = countingMemoryImpl;
        countingMemory().reset();
        const int status = QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_NO_STORAGE | LIB_CTX_FILE_POLICY |
                                              LIB_CTX_KEEP_ON_ERROR,
                                          CHARACTER_SET_ASCII, kPolicy.c_str(), nullptr, nullptr, nullptr, &ctx);
        EXPECT_EQ(status, 0) << (ctx != nullptr ? QjGetErrorDetails(ctx) : "");
    }
    ~Context() { QjDestroyLibCtx(&ctx); }
};

QjFPEParams_v1 fpeParams(bool protect, const char *format, const char *identity) {
    QjFPEParams_v1 p = QjFPEParamsDefaults_v1;
    p.protect = protect ? 1 : 0;
    p.access = protect ? 0 : 1;
    p.format = format;
    p.identity = identity;
    p.sharedSecret = kSecret;
    return p;
}

int protect(QxFPEObject *obj, const std::string &in, std::string &out) {
    unsigned char buffer[64] = {};
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.plaintext = reinterpret_cast<const unsigned char *>(in.data());
    p.plaintextLen = static_cast<ZkU32>(in.size());
    p.ciphertext = buffer;
    p.ciphertextBufferSize = sizeof buffer;
    const int status = QjProtect(obj, &p);
    out.assign(reinterpret_cast<const char *>(buffer), status == 0 ? p.ciphertextLen : 0);
    return status;
}

int access(QxFPEObject *obj, const std::string &in, std::string &out) {
    unsigned char buffer[64] = {};
    QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
    p.ciphertext = reinterpret_cast<const unsigned char *>(in.data());
    p.ciphertextLen = static_cast<ZkU32>(in.size());
    p.plaintext = buffer;
    p.plaintextBufferSize = sizeof buffer;
    const int status = QjAccess(obj, &p);
    out.assign(reinterpret_cast<const char *>(buffer), status == 0 ? p.plaintextLen : 0);
    return status;
}

TEST(LumoEmbeddedMemory, CreateFPEFailsCleanlyAtEveryAllocation) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    auto &memory = countingMemory();
    struct Case {
        const char *format;
        const char *identity;
    };
    const std::vector<Case> cases = {{"pre4FormatType=cc@", "alice::localtest.qro#1"},
                                     {"pre4FormatType=cc@ignorefirst=6", "alice::localtest.qro#1"},
                                     {"EmbeddedCard", nullptr}};
    for (const Case &c : cases) {
        // The value each mode must give, from objects made without failures.
        std::string expected;
        {
            QxFPEObject *enc = nullptr;
            QjFPEParams_v1 p = fpeParams(true, c.format, c.identity);
            ASSERT_EQ(QjCreateFPE(context.ctx, &p, &enc), 0) << QjGetErrorDetails(context.ctx);
            ASSERT_EQ(protect(enc, kCard, expected), 0) << QjGetErrorDetails(enc);
            QjDestroyFPE(&enc);
        }
        for (const bool protectMode : {true, false}) {
            SCOPED_TRACE(std::string(c.format) + (protectMode ? " protect" : " access"));
            bool made = false;
            for (long n = 1; n < 5000 && !made; ++n) {
                const long before = memory.live.load();
                QjFPEParams_v1 p = fpeParams(protectMode, c.format, c.identity);
                QxFPEObject *obj = nullptr;
                memory.failAt = memory.mallocCalls.load() + n;
                const int status = QjCreateFPE(context.ctx, &p, &obj);
                memory.failAt = -1;
                if (status != 0) {
                    EXPECT_EQ(status, QJ_ERROR_MEMORY) << "allocation " << n << ": " << QjGetErrorDetails(context.ctx);
                    EXPECT_EQ(obj, nullptr) << "allocation " << n;
                    QxClearErrorCtx(context.ctx);
                    ASSERT_EQ(memory.live.load(), before) << "allocation " << n;
                    continue;
                }
                made = true;
                ASSERT_NE(obj, nullptr);
                std::string out;
                if (protectMode) {
                    EXPECT_EQ(protect(obj, kCard, out), 0) << QjGetErrorDetails(obj);
                    EXPECT_EQ(out, expected);
                } else {
                    EXPECT_EQ(access(obj, expected, out), 0) << QjGetErrorDetails(obj);
                    EXPECT_EQ(out, kCard);
                }
                EXPECT_EQ(QjDestroyFPE(&obj), 0);
                EXPECT_EQ(obj, nullptr);
                EXPECT_EQ(memory.live.load(), before) << "after allocation " << n << " failed";
            }
            EXPECT_TRUE(made);
        }
    }
}

int protectUnder(QxFPEObject *obj, std::int32_t keyNumber, const std::string &in, std::string &out) {
    unsigned char buffer[64] = {};
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.plaintext = reinterpret_cast<const unsigned char *>(in.data());
    p.plaintextLen = static_cast<ZkU32>(in.size());
    p.ciphertext = buffer;
    p.ciphertextBufferSize = sizeof buffer;
    p.keyNumber = keyNumber;
    const int status = QjProtect(obj, &p);
    out.assign(reinterpret_cast<const char *>(buffer), status == 0 ? p.ciphertextLen : 0);
    return status;
}

int siblings(const QxFPEObject *obj) {
    int n = 0;
    for (const QxFPEObject *s = obj->nextSibling; s != nullptr; s = s->nextSibling)
        ++n;
    return n;
}

// What an eFPE object builds on use: the sibling of a chosen key number
// (protection) and the binding of an access object to its first value's
// number.  Each allocation of that use failing in turn answers
// QJ_ERROR_MEMORY and leaves the object as it was (no sibling and nothing
// more allocated; still waiting for its first value); the same call then
// works, and once the object is destroyed nothing is left.
TEST(LumoEmbeddedMemory, FirstUseOfAnEfpeObjectFailsCleanly) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    auto &memory = countingMemory();
    std::string under7;
    {
        QxFPEObject *enc = nullptr;
        QjFPEParams_v1 p = fpeParams(true, "EmbeddedCard", nullptr);
        ASSERT_EQ(QjCreateFPE(context.ctx, &p, &enc), 0) << QjGetErrorDetails(context.ctx);
        ASSERT_EQ(protectUnder(enc, 7, kCard, under7), 0) << QjGetErrorDetails(enc);
        QjDestroyFPE(&enc);
    }
    for (const bool protectMode : {true, false}) {
        SCOPED_TRACE(protectMode ? "sibling of key 7" : "first access");
        bool done = false;
        for (long n = 1; n < 5000 && !done; ++n) {
            QjFPEParams_v1 p = fpeParams(protectMode, "EmbeddedCard", nullptr);
            QxFPEObject *obj = nullptr;
            const long beforeAll = memory.live.load();
            ASSERT_EQ(QjCreateFPE(context.ctx, &p, &obj), 0) << QjGetErrorDetails(context.ctx);
            const long before = memory.live.load();
            std::string out;
            memory.failAt = memory.mallocCalls.load() + n;
            int status = protectMode ? protectUnder(obj, 7, kCard, out) : access(obj, under7, out);
            memory.failAt = -1;
            if (status != 0) {
                EXPECT_EQ(status, QJ_ERROR_MEMORY) << "allocation " << n << ": " << QjGetErrorDetails(obj);
                EXPECT_EQ(siblings(obj), 0) << "allocation " << n;
                if (!protectMode) {
                    EXPECT_EQ(obj->initialised, 0u) << "allocation " << n;
                }
                QxClearErrorCtx(context.ctx);
                // The access object's toolkit object may keep what it built
                // to read key numbers; it goes with the object (below).
                if (protectMode) {
                    EXPECT_EQ(memory.live.load(), before) << "allocation " << n;
                }
                // The same call again, without failures, works.
                status = protectMode ? protectUnder(obj, 7, kCard, out) : access(obj, under7, out);
            } else {
                done = true;
            }
            EXPECT_EQ(status, 0) << "after allocation " << n << ": " << QjGetErrorDetails(obj);
            EXPECT_EQ(out, protectMode ? under7 : kCard) << "after allocation " << n;
            EXPECT_EQ(QjDestroyFPE(&obj), 0);
            EXPECT_EQ(memory.live.load(), beforeAll) << "after allocation " << n << " and the destruction";
        }
        EXPECT_TRUE(done);
    }
}

TEST(LumoEmbeddedMemory, CreateLibCtxLeavesAContextToDestroyOrNothing) {
    qbr::test::lumo::SeamsGuard seams;
    localTestDir();
    qx::libCtxSeams().memory = countingMemoryImpl;
    auto &memory = countingMemory();
    // The smallest policy for the context itself; the embedded one too, so
    // that a failure inside the policy reader is seen to answer
    // QJ_ERROR_MEMORY as well (not a malformed policy).
    for (const char *name : {"/lumo/minimal_policy.xml", "/lumo/embedded_policy.xml"}) {
        SCOPED_TRACE(name);
        const std::string policy = std::string(QBR_TEST_DATA_DIR) + name;
        bool made = false;
        for (long n = 1; n < 5000 && !made; ++n) {
            memory.reset();
            QjLibCtxParams_v1 p = QjLibCtxParamsDefaults_v1;
            p.policyFilePath = policy.c_str();
            p.productName = "MemoryTest";
            p.productVersion = "1.0";
            QjLibCtx *ctx = nullptr;
            memory.failAt = n;
            const int status = QjCreateLibCtx(&p, &ctx);
            memory.failAt = -1;
            if (status == 0) {
                made = true;
                ASSERT_NE(ctx, nullptr);
                ZkU32 flags = 0;
                ASSERT_EQ(qjTest_GetLibCtxFlags(&ctx, &flags), 0);
                EXPECT_EQ(flags & (LIB_CTX_FILE_POLICY | LIB_CTX_MEMORY_STORAGE | LIB_CTX_ERROR_ONLY),
                          LIB_CTX_FILE_POLICY | LIB_CTX_MEMORY_STORAGE);
            } else {
                EXPECT_EQ(status, QJ_ERROR_MEMORY) << "allocation " << n << "\n" << (ctx != nullptr ? QjGetErrorDetails(ctx) : "(no context)");
            }
            EXPECT_EQ(QjDestroyLibCtx(&ctx), 0);
            EXPECT_EQ(ctx, nullptr);
            EXPECT_EQ(memory.live.load(), 0) << "allocation " << n << " status " << status;
        }
        EXPECT_TRUE(made);
    }
}

} // namespace
} // namespace lumo_embedded_memory_test
