// Allocation failures while writing a PDF around a version-2 file: each
// allocation of creating the inner writer and the PDF writer (template
// analysis included), WriteInit, two Updates and a Final made to fail in
// turn; every failure answers ZK_ERROR_MEMORY (3), the failing call hands
// out no output, and nothing stays allocated once the objects are
// destroyed.  The recipient info is a placeholder record with a given
// content key, so no pairing and no key server take part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pellisk/write/qzpdfwrite.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_tarnix.h"
#include "support/counting_memory.h"
#include "support/test_context.h"
#include "tarnix_pdf_support.h"

namespace tarnix_pdf_memory_test {
namespace {

using Bytes = std::vector<unsigned char>;

// A library context over the counting memory with what a writer needs.
struct Context {
    qbr::test::TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    explicit Context(ZkMemoryImpl memory) : tc(true, memory) {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders);
        ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp);
        ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random);
    }
    ~Context() {
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyRandomObject(&random);
        ZkDestroyMpIntCtx(&mp);
    }
    ZkLibCtx *ctx() const { return tc.ctx(); }
};

// A KeyTransRecipientInfo (RFC 2315, 10.2) whose wrapped key is a
// placeholder: the writer copies the record as it is.
const Bytes kPlaceholderRecipient = {0x30, 0x22, 0x02, 0x01, 0x00, 0x30, 0x05, 0x30, 0x00, 0x02, 0x01, 0x01, 0x30,
                                     0x06, 0x06, 0x02, 0x2A, 0x03, 0x05, 0x00, 0x04, 0x10, 0xEE, 0xEE, 0xEE, 0xEE,
                                     0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct Outcome {
    int status = 0;
    Bytes out;
    ZkU32 failedOutput = 0; // what the failing call reported as written
};

// Creates the inner version-2 writer and the PDF writer around it, and
// writes data in two Updates and a Final; the first failure stops.
Outcome writeOnce(const Context &c, const Bytes &templ, const Bytes &data) {
    Outcome o;
    ZkTarnixObject *inner = nullptr, *pdf = nullptr;
    int status = ZkCreateTarnixObject(c.ctx(), ZkTarnix2ImplWrite, nullptr, &inner);
    static const unsigned char kKey[16] = {0x42};
    ZkItem key{const_cast<unsigned char *>(kKey), 16};
    std::uint64_t length = data.size();
    if (status == 0)
        status = ZkSetTarnixParam(inner, ZkTarnixParamAES128CBC, c.random);
    if (status == 0)
        status = ZkSetPkcs7Param(inner->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &key);
    if (status == 0)
        status = qbr::p7::envAddRecipientRecord(inner->envelopedData, kPlaceholderRecipient.data(),
                                                ZkU32(kPlaceholderRecipient.size()));
    if (status == 0)
        status = ZkSetTarnixParam(inner, ZkTarnixParamFileName, const_cast<char *>("report.docx"));
    CorxTarnixPDFWriteInfo info{templ.data(), ZkU32(templ.size()), inner};
    if (status == 0)
        status = ZkCreateTarnixObject(c.ctx(), CorxTarnixImplWritePDF, &info, &pdf);
    if (status == 0)
        status = ZkSetTarnixParam(pdf, ZkTarnixParamDataLen64, &length);
    if (status == 0)
        status = ZkTarnixWriteInit(pdf, nullptr, nullptr, nullptr, c.random);
    o.out.assign(data.size() + 16384, 0);
    std::size_t at = 0, written = 0;
    auto step = [&](bool final, std::size_t part) {
        if (status != 0)
            return;
        ZkU32 got = 0;
        const auto call = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
        status = call(pdf, c.random, data.data() + at, ZkU32(part), o.out.data() + written,
                      ZkU32(o.out.size() - written), &got);
        if (status != 0) {
            o.failedOutput = got;
            return;
        }
        at += part;
        written += got;
    };
    step(false, data.size() / 3);
    step(false, data.size() / 3);
    step(true, data.size() - 2 * (data.size() / 3));
    o.out.resize(status == 0 ? written : 0);
    o.status = status;
    ZkDestroyTarnixObject(&pdf);
    ZkDestroyTarnixObject(&inner);
    return o;
}

TEST(TarnixPdfWriteMemory, EveryAllocationFails) {
    auto &memory = qbr::test::countingMemory();
    const Bytes templ = tarnixpdf::miniTemplate();
    const Bytes data(3000, 0x5D);
    bool exhausted = false;
    std::size_t size = 0;
    long failAt = 0;
    for (; failAt < 5000 && !exhausted; ++failAt) {
        memory.reset();
        Outcome o;
        long calls = 0;
        {
            Context c(qbr::test::countingMemoryImpl);
            const long base = memory.mallocCalls.load();
            memory.failAt = failAt == 0 ? -1 : base + failAt;
            o = writeOnce(c, templ, data);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
        }
        if (failAt == 0 || o.status == 0) {
            ASSERT_EQ(o.status, 0) << "allocation " << failAt;
            if (failAt == 0)
                size = o.out.size();
            EXPECT_EQ(o.out.size(), size) << "allocation " << failAt;
            EXPECT_EQ(std::string(o.out.begin(), o.out.begin() + 18), "%Corvane:1.0:docx\r");
        } else {
            EXPECT_EQ(o.status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            EXPECT_EQ(o.failedOutput, 0u) << "allocation " << failAt;
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = failAt != 0 && o.status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
    EXPECT_GT(failAt, 50) << "the writer's allocations were not all reached";
}

} // namespace
} // namespace tarnix_pdf_memory_test
