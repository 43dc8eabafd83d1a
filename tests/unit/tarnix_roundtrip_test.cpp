// Files written by our version-1 writer read back by our reader: each
// writer option (newline, version line, file name, content type, chunks,
// one-shot), the data and descriptor exactly, the signer verified against
// its own certificate as trust anchor; and a file of 2^32 + 16 bytes
// streamed from the writer into the reader, its output hashed (normal build
// only: label model keeps it out of the sanitizer stage).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "support/bytes.h"
#include "tarnix_write_support.h"

namespace tarnix_roundtrip_test {
namespace {

using namespace tarnixw;

struct ReadBack {
    int status = 0;
    Bytes data;
    std::vector<std::string> lines;
    std::string type, name;
};

// Reads a file with the recipient's key given to the envelope reader, in
// pieces of `piece` bytes, the output-buffer protocol at every call.
ReadBack readBack(FileWriter &w, const Bytes &file, std::size_t envelopeAt, std::size_t piece) {
    ReadBack r;
    const Bytes envelope(file.begin() + static_cast<long>(envelopeAt), file.end());
    Bytes der;
    ibeobj::Key key = w.recipientKey(envelope, der);
    ri::Identity id = w.env().identity(der);
    ZkTarnixObject *reader = nullptr;
    r.status = ZkCreateTarnixObject(w.ctx(), ZkTarnixImplRead, nullptr, &reader);
    if (r.status != 0)
        return r;
    ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
    EXPECT_EQ(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &info), 0);
    EXPECT_EQ(ZkTarnixReadInit(reader), 0);
    std::size_t at = 0;
    Bytes out;
    while (r.status == 0) {
        const bool final = at + piece >= file.size();
        const ZkU32 n = static_cast<ZkU32>(final ? file.size() - at : piece);
        auto call = final ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
        ZkU32 consumed = 0, produced = 0;
        int status = call(reader, file.data() + at, n, &consumed, out.data(), static_cast<ZkU32>(out.size()),
                          &produced);
        at += consumed;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            out.resize(produced);
            continue;
        }
        r.status = status;
        if (status == 0)
            r.data.insert(r.data.end(), out.begin(), out.begin() + produced);
        if (final && status == 0)
            break;
    }
    if (r.status == 0) {
        ZkTarnixContentDescriptorList *list = nullptr;
        if (ZkGetTarnixParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list)) == 0)
            for (ZkU32 i = 0; i < list->count; ++i)
                r.lines.emplace_back(list->lines[i]);
        char *text = nullptr;
        if (ZkGetTarnixParam(reader, ZkTarnixParamContentType, reinterpret_cast<void **>(&text)) == 0)
            r.type = text;
        if (ZkGetTarnixParam(reader, ZkTarnixParamFileName, reinterpret_cast<void **>(&text)) == 0)
            r.name = text;
    }
    ZkDestroyTarnixObject(&reader);
    return r;
}

TEST(TarnixRoundTrip, WriterOptionsReadBack) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    FileWriter w;
    const Bytes data = qbr::test::p7::Bytes(5000, 0x5C);
    struct Case {
        const char *label;
        WriteOptions o;
        std::size_t prefix;
        std::string line, type, name;
    };
    std::vector<Case> cases(5);
    cases[0] = {"defaults", {}, 14, "content-type: application/octet-stream; file-name=;", "application/octet-stream",
                ""};
    cases[1].label = "LF, name and type, chunks";
    cases[1].o.lf = true;
    cases[1].o.fileName = "minutes;draft.txt";
    cases[1].o.contentType = "text/plain";
    cases[1].o.chunks = {1, 7, 48, 4096};
    cases[1].prefix = 12;
    cases[1].line = "content-type: text/plain; file-name=minutes;draft.txt;";
    cases[1].type = "text/plain";
    cases[1].name = "minutes";
    cases[2].label = "no version line";
    cases[2].o.noVersionLine = true;
    cases[2].prefix = 0;
    cases[2].line = cases[0].line;
    cases[2].type = cases[0].type;
    cases[3].label = "one-shot";
    cases[3].o.setLength = false;
    cases[3].prefix = 14;
    cases[3].line = cases[0].line;
    cases[3].type = cases[0].type;
    cases[4].label = "DSA signer";
    cases[4].o.signer = &w.signer(cert::KeyKind::Dsa1024);
    cases[4].prefix = 14;
    cases[4].line = cases[0].line;
    cases[4].type = cases[0].type;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Written written = w.write(data, c.o);
        ASSERT_EQ(written.status, 0) << written.where;
        for (std::size_t piece : {std::size_t{1}, std::size_t{333}, written.out.size()}) {
            SCOPED_TRACE(piece);
            const ReadBack r = readBack(w, written.out, c.prefix, piece);
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.data, data);
            EXPECT_EQ(r.lines, std::vector<std::string>{c.line});
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.name, c.name);
        }
    }
}

// 2^32 + 16 bytes of data written in 1 MiB calls, each call's output read
// at once; the data and what the reader hands out hashed on the way.
TEST(TarnixLargeFile, FourGibibytesAndSixteen) {
#ifdef QBR_SANITIZER_BUILD
    GTEST_SKIP() << "normal build only";
#endif
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    FileWriter w;
    // The recipient's key, from a small file of the same writer set-up.
    const Written small = w.write(Bytes(10, 1), WriteOptions{});
    ASSERT_EQ(small.status, 0) << small.where;
    Bytes der;
    ibeobj::Key key = w.recipientKey(Bytes(small.out.begin() + 14, small.out.end()), der);
    ri::Identity id = w.env().identity(der);

    const std::uint64_t total = (std::uint64_t{1} << 32) + 16;
    st::Random random(w.ctx(), true);
    Written status;
    Tarnix writer = w.started(WriteOptions{}, random, status);
    ASSERT_EQ(status.status, 0) << status.where;
    std::uint64_t length = total;
    ASSERT_EQ(ZkSetTarnixParam(writer.get(), ZkTarnixParamDataLen64, &length), 0);
    ZkPolicyCtx *policy = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(w.ctx(), bfPolicyImpl, nullptr, &policy), 0);
    ASSERT_EQ(ZkTarnixWriteInit(writer.get(), policy, nullptr, nullptr, random), 0);
    std::uint64_t fileSize = 0;
    ASSERT_EQ(ZkGetTotalOutputLen64(w.ctx(), ZkGetOutputLen64ImplTarnix, writer.get(), &fileSize), 0);

    ZkTarnixObject *reader = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(w.ctx(), ZkTarnixImplRead, nullptr, &reader), 0);
    ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
    ASSERT_EQ(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &info), 0);
    ASSERT_EQ(ZkTarnixReadInit(reader), 0);

    EVP_MD_CTX *in = EVP_MD_CTX_new(), *outHash = EVP_MD_CTX_new();
    ASSERT_TRUE(in != nullptr && outHash != nullptr);
    ASSERT_EQ(EVP_DigestInit_ex(in, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestInit_ex(outHash, EVP_sha256(), nullptr), 1);
    constexpr std::size_t kChunk = 1u << 20;
    Bytes chunk(kChunk), written(2 * kChunk), read(4 * kChunk);
    std::uint64_t fed = 0, fileBytes = 0, handed = 0;
    std::uint32_t state = 12345;
    auto feedReader = [&](const unsigned char *bytes, std::size_t n, bool final) {
        std::size_t at = 0;
        for (;;) {
            auto call = final ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
            ZkU32 consumed = 0, produced = 0;
            const int s = call(reader, bytes + at, static_cast<ZkU32>(n - at), &consumed, read.data(),
                               static_cast<ZkU32>(read.size()), &produced);
            at += consumed;
            if (s == ZK_ERROR_BUFFER_TOO_SMALL) {
                read.resize(produced);
                continue;
            }
            if (s != 0)
                return s;
            EVP_DigestUpdate(outHash, read.data(), produced);
            handed += produced;
            if (final || at == n)
                return 0;
        }
    };
    while (fed < total) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - fed));
        qbr::test::fillLcgBytes(chunk.data(), n, state);
        ASSERT_EQ(EVP_DigestUpdate(in, chunk.data(), n), 1);
        ZkU32 got = 0;
        ASSERT_EQ(ZkTarnixWriteUpdate(writer.get(), random, chunk.data(), static_cast<ZkU32>(n), written.data(),
                                      static_cast<ZkU32>(written.size()), &got),
                  0);
        fed += n;
        fileBytes += got;
        ASSERT_EQ(feedReader(written.data(), got, false), 0);
    }
    ZkU32 got = 0;
    ASSERT_EQ(ZkTarnixWriteFinal(writer.get(), random, chunk.data(), 0, written.data(),
                                 static_cast<ZkU32>(written.size()), &got),
              0);
    fileBytes += got;
    EXPECT_EQ(fileBytes, fileSize);
    ASSERT_EQ(feedReader(written.data(), got, true), 0);
    EXPECT_EQ(handed, total);
    unsigned char a[32], b[32];
    unsigned int la = 0, lb = 0;
    EVP_DigestFinal_ex(in, a, &la);
    EVP_DigestFinal_ex(outHash, b, &lb);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    EVP_MD_CTX_free(in);
    EVP_MD_CTX_free(outHash);
    // The message digest over all of it holds: no signature fault.
    ZkVerifyFailureList *failures = nullptr;
    ASSERT_EQ(ZkCreateVerifyFailureList(w.ctx(), ZkVerifyFailureListImplBasic, nullptr, &failures), 0);
    ZkU32 result = 9;
    EXPECT_EQ(ZkTarnixVerify(reader, nullptr, nullptr, nullptr, nullptr, nullptr, failures, &result), 0);
    ZkU32 count = 0;
    ZkGetVerifyFailureCount(failures, &count);
    for (ZkU32 i = 0; i < count; ++i) {
        ZkVerifyFailureEntry *entry = nullptr;
        ZkGetVerifyFailureEntry(failures, i, &entry);
        EXPECT_NE(entry->reason, ZK_VFY_FAIL_REASON_MSG_SIGNATURE);
        EXPECT_NE(entry->reason, ZK_VFY_FAIL_REASON_P7_ATTR_DIGEST);
    }
    ZkDestroyVerifyFailureList(&failures);
    ZkDestroyTarnixObject(&reader);
    ZkDestroyPolicyCtx(&policy);
}

} // namespace
} // namespace tarnix_roundtrip_test
