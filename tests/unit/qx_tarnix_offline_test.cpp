// qx_tarnix_offline_test.cpp - the secure-file members of QX::LibraryContext
// over the real Lumo API, offline: district parameters and private keys
// from the local test transport (tools/make-ksinfo files), the sender's DSA
// key and certificate made by the openssl command line under a root the
// context trusts (lumo_tarnix_support.h).  What a class method writes the
// Lumo C calls read to the same bytes and report, and the reverse; the
// listing equals the C call's; the retries meet the real calls (a path of
// more than 99 characters, 13 names); failures reach the caller as
// QX::Exception with the Lumo status and leave no output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumo_tarnix_support.h"
#include "quiblumo/qx_library_context.hpp"

namespace qx_tarnix_offline_test {
namespace {

using namespace lumotarnix;

template <typename F>
int thrownStatus(F &&f) {
    try {
        f();
    } catch (const QX::Exception &e) {
        return e.GetStatus();
    }
    return 0;
}

class QxOfflineTarnix : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::test::lumo::localTestDir();
        ASSERT_TRUE(material().ok) << "openssl could not make the test keys";
        const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
        ctx_ = std::make_unique<QX::LibraryContext>(kFlags, 0u, policy, "", "", "");
        ASSERT_TRUE(prepareContext(c(), true, &vctx_)) << trail(c());
    }
    void TearDown() override {
        ctx_.reset();
        ZkDestroyCertVerifyCtx(&vctx_);
    }
    QjLibCtx *c() const { return ctx_->GetLibCtx(); }
    std::string path(const std::string &name) const { return work_.file(name); }

    // The C calls, for comparison.
    int cCreate(ZkU32 version, const std::string &in, const std::string &out, const std::vector<std::string> &to,
                const char *sender) {
        std::vector<const char *> list;
        for (const std::string &r : to)
            list.push_back(r.c_str());
        char outPath[512];
        ZkU32 len = 0;
        return QxCreateTarnix(c(), version, in.c_str(), out.c_str(), list.data(), static_cast<ZkU32>(list.size()),
                              sender, kMethod, kSecret, outPath, sizeof outPath, &len);
    }
    struct CRead {
        int status;
        std::string report;
    };
    CRead cRead(ZkU32 version, const std::string &in, const std::string &out) {
        char signer[256] = "";
        char outPath[512];
        ZkU32 signerLen = 0, len = 0;
        const int status = QxReadTarnix(c(), version, in.c_str(), out.c_str(), kReader, 0, kMethod, kSecret, signer,
                                        sizeof signer, &signerLen, outPath, sizeof outPath, &len);
        return {status, signer};
    }
    std::vector<std::string> cList(ZkU32 version, const std::string &in) {
        std::vector<std::vector<char>> buffers(32, std::vector<char>(128, '\0'));
        std::vector<char *> names;
        for (auto &b : buffers)
            names.push_back(b.data());
        ZkU32 count = 0;
        EXPECT_EQ(QxGetTarnixAccessList(c(), version, in.c_str(), names.data(), 32, 128, &count), 0) << trail(c());
        return std::vector<std::string>(names.begin(), names.begin() + std::min<ZkU32>(count, 32));
    }

    TempDir work_;
    std::unique_ptr<QX::LibraryContext> ctx_;
    ZkCertVerifyCtx *vctx_ = nullptr;
};

std::string report() { return std::string("1:") + kSenderName + ":" + kDomain; }

// Files made by the class read by the C call and the reverse, over chunk
// edges, both versions, both forms of each method: equal bytes, equal
// signer report, the output path first.
TEST_F(QxOfflineTarnix, RoundTripsWithTheCCalls) {
    const std::vector<std::string> to = {kReader};
    for (std::size_t size : {std::size_t(0), std::size_t(16385), std::size_t(100000)}) {
        const Bytes data = payload(size, static_cast<unsigned>(size));
        ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
        for (unsigned version : {TARNIX_VERSION_1, TARNIX_VERSION_2}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, version " + std::to_string(version));
            // The class writes, C reads.
            EXPECT_EQ(ctx_->CreateTarnix(version, path("plain.bin"), path("a.tnx"), to, 1, kSender, kMethod,
                                         kSecret),
                      path("a.tnx"));
            CRead r = cRead(version, path("a.tnx"), path("a.out"));
            ASSERT_EQ(r.status, 0) << trail(c());
            EXPECT_EQ(r.report, report());
            EXPECT_EQ(qbr::test::readFile(path("a.out")), data);
            // The record form writes, C reads.
            ctx_->CreateTarnix(version, path("plain.bin"), path("b.tnx"), to, 1, kSender, 1, kSecret, "", "");
            r = cRead(version, path("b.tnx"), path("b.out"));
            ASSERT_EQ(r.status, 0) << trail(c());
            EXPECT_EQ(qbr::test::readFile(path("b.out")), data);
            // C writes, the class reads in both forms.
            ASSERT_EQ(cCreate(version, path("plain.bin"), path("c.tnx"), to, kSender), 0) << trail(c());
            EXPECT_EQ(ctx_->ReadTarnix(version, path("c.tnx"), path("c1.out"), kReader, 0, kMethod, kSecret),
                      (std::vector<std::string>{path("c1.out"), report()}));
            EXPECT_EQ(qbr::test::readFile(path("c1.out")), data);
            EXPECT_EQ(ctx_->ReadTarnix(version, path("c.tnx"), path("c2.out"), kReader, 0, 1, kSecret, "", ""),
                      (std::vector<std::string>{path("c2.out"), report()}));
            EXPECT_EQ(qbr::test::readFile(path("c2.out")), data);
        }
    }
}

// An unsigned version-2 file: the record form with an empty sender writes
// it (the form with method and information passes "", an identity that
// fails); it reads with an empty report.
TEST_F(QxOfflineTarnix, UnsignedVersion2) {
    const Bytes data = payload(5000);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    ctx_->CreateTarnix(TARNIX_VERSION_2, path("plain.bin"), path("u.tnx"), {kReader}, 1, "", 1, kSecret, "", "");
    EXPECT_EQ(ctx_->ReadTarnix(TARNIX_VERSION_2, path("u.tnx"), path("u.out"), kReader, 0, kMethod, kSecret),
              (std::vector<std::string>{path("u.out"), ""}));
    EXPECT_EQ(qbr::test::readFile(path("u.out")), data);
    const CRead r = cRead(TARNIX_VERSION_2, path("u.tnx"), path("u2.out"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(thrownStatus([&] {
                  ctx_->CreateTarnix(TARNIX_VERSION_2, path("plain.bin"), path("e.tnx"), {kReader}, 1, "", kMethod,
                                     kSecret);
              }),
              QJ_ERROR_INVALID_INPUT);
    EXPECT_FALSE(exists(path("e.tnx")));
    // Version 1 always has a signer.
    EXPECT_EQ(thrownStatus([&] {
                  ctx_->CreateTarnix(TARNIX_VERSION_1, path("plain.bin"), path("e.tnx"), {kReader}, 1, "", 1,
                                     kSecret, "", "");
              }),
              QJ_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_FALSE(exists(path("e.tnx")));
}

// Paths of more than 99 characters take the retry of both methods on the
// real calls; 12 recipients and the sender take the listing's retry.  The
// listing equals the C call's, in the file's order.
TEST_F(QxOfflineTarnix, RetriesMeetTheRealCalls) {
    const std::string dir = path(std::string(60, 'd'));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string in = dir + "/" + std::string(50, 'i'), secure = dir + "/" + std::string(50, 's'),
                      out = dir + "/" + std::string(50, 'o');
    ASSERT_GT(secure.size(), 100u);
    const Bytes data = payload(20000);
    ASSERT_TRUE(qbr::test::writeFile(in, data));
    std::vector<std::string> to;
    for (int i = 0; i < 12; ++i)
        to.push_back("r" + std::to_string(i) + "@localtest.qro");
    to.push_back(kReader);
    for (unsigned version : {TARNIX_VERSION_1, TARNIX_VERSION_2}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(ctx_->CreateTarnix(version, in, secure, to, 13, kSender, kMethod, kSecret), secure);
        EXPECT_EQ(ctx_->ReadTarnix(version, secure, out, kReader, 0, kMethod, kSecret),
                  (std::vector<std::string>{out, report()}));
        EXPECT_EQ(qbr::test::readFile(out), data);
        const std::vector<std::string> listed = ctx_->GetTarnixAccessList(version, secure);
        EXPECT_EQ(listed.size(), 14u);
        EXPECT_EQ(listed, cList(version, secure));
        std::vector<std::string> expected = to;
        expected.push_back(kSenderName);
        std::vector<std::string> sorted = listed;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }
    // A file of one recipient and the sender: one call, two names.
    ctx_->CreateTarnix(TARNIX_VERSION_1, in, path("one.tnx"), to, 1, kSender, kMethod, kSecret);
    EXPECT_EQ(ctx_->GetTarnixAccessList(TARNIX_VERSION_1, path("one.tnx")), cList(TARNIX_VERSION_1, path("one.tnx")));
}

// Failures: the Lumo status as QX::Exception, no output file and the
// caller's file as it was; a count beyond the list calls nothing.
TEST_F(QxOfflineTarnix, FailuresLeaveNoOutput) {
    const Bytes data = payload(30000);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    ctx_->CreateTarnix(TARNIX_VERSION_1, path("plain.bin"), path("f.tnx"), {kReader}, 1, kSender, kMethod, kSecret);
    Bytes changed = qbr::test::readFile(path("f.tnx"));
    changed[changed.size() / 2] ^= 0x40;
    ASSERT_TRUE(qbr::test::writeFile(path("bad.tnx"), changed));
    const Bytes mine = {'m', 'i', 'n', 'e'};
    ASSERT_TRUE(qbr::test::writeFile(path("mine.bin"), mine));
    const CRead c = cRead(TARNIX_VERSION_1, path("bad.tnx"), path("mine.bin"));
    ASSERT_NE(c.status, 0);
    EXPECT_EQ(thrownStatus([&] {
                  ctx_->ReadTarnix(TARNIX_VERSION_1, path("bad.tnx"), path("mine.bin"), kReader, 0, kMethod, kSecret);
              }),
              c.status);
    EXPECT_EQ(qbr::test::readFile(path("mine.bin")), mine);
    // A reader not listed: the reader's status, no output.
    const int notListed = thrownStatus([&] {
        ctx_->ReadTarnix(TARNIX_VERSION_1, path("f.tnx"), path("x.out"), "mallory@localtest.qro", 0, kMethod, kSecret);
    });
    EXPECT_NE(notListed, 0);
    EXPECT_FALSE(exists(path("x.out")));
    // A missing input.
    EXPECT_EQ(thrownStatus([&] {
                  ctx_->CreateTarnix(TARNIX_VERSION_1, path("none"), path("n.tnx"), {kReader}, 1, kSender, kMethod,
                                     kSecret);
              }),
              ZK_ERROR_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(thrownStatus([&] { ctx_->GetTarnixAccessList(TARNIX_VERSION_2, path("none")); }),
              ZK_ERROR_FILE_DOES_NOT_EXIST);
    EXPECT_FALSE(exists(path("n.tnx")));
    EXPECT_THROW(ctx_->CreateTarnix(TARNIX_VERSION_1, path("plain.bin"), path("n.tnx"), {kReader}, 2, kSender,
                                    kMethod, kSecret),
                 std::out_of_range);
    EXPECT_FALSE(exists(path("n.tnx")));
    // Nothing was left beside the outputs.
    EXPECT_EQ(countWithPrefix(work_.path(), "mine.bin.qxtmp") + countWithPrefix(work_.path(), "x.out.qxtmp") +
                  countWithPrefix(work_.path(), "n.tnx.qxtmp"),
              0);
}

} // namespace
} // namespace qx_tarnix_offline_test
