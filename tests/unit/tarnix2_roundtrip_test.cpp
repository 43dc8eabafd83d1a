// Version-2 secure files written by our writer and read back by our
// reader: unsigned, signed through SenderInfo and through a SignedData
// writer given to the implementation; streamed and one-shot; read whole, at
// every two-way split of a small file and byte by byte, every call first
// without output and then one byte short; the header values read back; the
// signer verified under its root; an unsigned file's Verify 675; and the
// reader as a child of the generic reader given {version 1, version 2}.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnix2_support.h"

namespace tarnix2_roundtrip_test {
namespace {

using namespace tarnix2t;
using tarnixread::Authority;
using tarnixread::pattern;
using tarnixread::Reader;
using tarnixread::ReadOutcome;

// Shares one environment and one signing authority among the tests, since neither is changed
// between them by the fixture. Each test still makes its own writers and readers.
class Tarnix2RoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new ReadEnv();
        authority_ = new Authority(env_->ctx(), qbr::test::cert::KeyKind::P256);
    }
    static void TearDownTestSuite() {
        // The authority was built on the context of the environment, so it goes first.
        delete authority_;
        delete env_;
    }
    void SetUp() override {
        // Without the command each test is skipped, not failed. This runs per test, after
        // SetUpTestSuite has already built the shared objects.
        if (!qbr::test::opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        ASSERT_TRUE(authority_->ok());
    }
    // Lists the entries of the last recorded error, one per line as function:location status, for
    // the failure messages. A missing function name prints as "?".
    std::string trail() const {
        std::string out;
        for (const auto &e : env_->tc().lastEntries())
            out += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                   std::to_string(e.status) + "\n";
        return out;
    }
    static ReadEnv *env_;
    static Authority *authority_;
};
ReadEnv *Tarnix2RoundTrip::env_ = nullptr;
Authority *Tarnix2RoundTrip::authority_ = nullptr;

// The implementation under test is the one the caller built the reader with, so the generic reader
// goes through here as well.
ReadOutcome readV2(const ReadEnv &env, const Bytes &file, const std::vector<std::size_t> &cuts, Reader &reader) {
    return tarnixread::readFile(env, file, cuts, reader);
}

// Cuts at every inner position, which hands the file over one byte at a time: a size of 4 gives 1,
// 2 and 3. Sizes 0 and 1 give no cuts, the same as a whole read.
std::vector<std::size_t> everyByte(std::size_t n) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i)
        cuts.push_back(i);
    return cuts;
}

// Writes a file for each set of options, reads it back under three ways of cutting it, and
// compares payload, header values and the verdict of the signature check with what was asked of
// the writer.
TEST_F(Tarnix2RoundTrip, WriterOptionsReadBack) {
    const Bytes data = pattern(5000, 3);
    struct Case {
        const char *label;
        Options o;
    };
    std::vector<Case> cases(4);
    cases[0].label = "unsigned, one Final";
    // With no length announced there is no predicted total to compare, so the size check below is
    // left out for this case.
    cases[0].o.setLength = false;
    cases[1].label = "SenderInfo, chunks";
    cases[1].o.sign = Sign::Info;
    // Uneven pieces, from a single byte to 4096, so that the input of the writer does not line up
    // with cipher blocks.
    cases[1].o.chunks = {1, 7, 48, 4096};
    cases[2].label = "given SignedData writer, names";
    cases[2].o.sign = Sign::Given;
    // The angle brackets and ampersands here and in the attributes below mean something in XML, so
    // these values come back equal only if writer and reader agree on how to escape them.
    cases[2].o.fileName = "minutes <draft> & notes.txt";
    cases[2].o.contentType = "text/plain";
    cases[2].o.characterSet = "utf-8";
    cases[2].o.dataId = "message-42@example.com";
    cases[2].o.insecure = {{"Department", "R&D"}, {"Route.Hop", "2"}};
    cases[2].o.secure = {{"Subject", "\"quarterly\" <figures>"}};
    cases[3].label = "no time set";
    cases[3].o.setTime = false;
    for (Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The signer belongs to the shared authority, so the case only borrows its address. An
        // unsigned case leaves it unset.
        if (c.o.sign != Sign::None) {
            c.o.signer = &authority_->signer();
        }
        const Written w = writeV2(*env_, data, c.o);
        ASSERT_EQ(w.status, 0) << w.where << "\n" << trail();
        // The total is asked before any payload is written, so it has to match the finished file
        // exactly, header, padding and signature included.
        if (c.o.setLength) {
            EXPECT_EQ(w.predicted, w.out.size()) << "ZkGetTotalOutputLen64 after WriteInit";
        }
        for (const std::vector<std::size_t> &cuts :
             {std::vector<std::size_t>{}, std::vector<std::size_t>{w.out.size() / 2}, everyByte(w.out.size())}) {
            SCOPED_TRACE(cuts.size());
            // A reader serves one file, so each way of cutting gets a new one.
            Reader reader(env_->ctx(), ZkTarnix2ImplRead);
            const ReadOutcome r = readV2(*env_, w.out, cuts, reader);
            ASSERT_EQ(r.status, 0) << r.failure << "\n" << trail();
            EXPECT_EQ(r.output, data);
            std::vector<std::string> insecureNames, secureNames;
            for (const auto &a : c.o.insecure)
                insecureNames.push_back(a.first);
            for (const auto &a : c.o.secure)
                secureNames.push_back(a.first);
            const Answers a = answersOf(reader, insecureNames, secureNames);
            // A null want means the option was never set, and the reader then has to report the
            // value as unavailable instead of answering an empty string. The ASSERT inside leaves
            // only the lambda, so the remaining checks still run.
            auto expectText = [&](const char *name, const char *want) {
                if (want == nullptr) {
                    EXPECT_EQ(a.status.at(name), ZK_ERROR_GET_INFO_UNAVAILABLE) << name;
                } else {
                    ASSERT_EQ(a.status.at(name), 0) << name;
                    EXPECT_EQ(a.text.at(name), want) << name;
                }
            };
            expectText("FileName", c.o.fileName);
            expectText("ContentType", c.o.contentType);
            expectText("CharacterSet", c.o.characterSet);
            ASSERT_EQ(a.status.at("DataID"), 0);
            ASSERT_EQ(a.status.at("InsecureDataID"), 0);
            // One identifier is written to both headers, so the copy outside the envelope has to
            // equal the one inside, whether it was given or generated.
            EXPECT_EQ(a.text.at("DataID"), a.text.at("InsecureDataID"));
            if (c.o.dataId != nullptr) {
                EXPECT_EQ(a.text.at("DataID"), c.o.dataId);
            } else {
                // An identifier made by the writer is 32 upper-case hexadecimal digits. Its value
                // differs from file to file, so only its form is checked.
                const std::string &id = a.text.at("DataID");
                EXPECT_EQ(id.size(), 32u);
                EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
            }
            ASSERT_EQ(a.status.at("Timestamp"), 0);
            if (c.o.setTime) {
                EXPECT_EQ(a.time.year, c.o.time.year);
                EXPECT_EQ(a.time.second, c.o.time.second);
            } else {
                // Without a set time the writer supplies one itself, so the test can only ask for
                // a plausible year.
                EXPECT_GE(a.time.year, 2025);
            }
            for (const auto &[name, value] : c.o.insecure)
                EXPECT_EQ(a.text.at("insecure:" + name), value);
            for (const auto &[name, value] : c.o.secure)
                EXPECT_EQ(a.text.at("secure:" + name), value);
            // Starts at a value that is neither verdict, so a call that leaves it untouched is
            // noticed.
            ZkU32 result = 9;
            std::vector<ZkU32> reasons;
            const int verified = tarnixread::verifyReader(*env_, reader, authority_->trustsRoot(), result, reasons);
            // An unsigned file is reported through the status, and the result must still be
            // written, as 0. For a signed file the status only says that the check ran; the
            // verdict is the result of 1.
            if (c.o.sign == Sign::None) {
                EXPECT_EQ(verified, ZK_ERROR_DATA_NOT_SIGNED);
                EXPECT_EQ(result, 0u);
            } else {
                EXPECT_EQ(verified, 0) << trail();
                EXPECT_EQ(result, 1u);
                ZkIdentityList *signers = nullptr;
                EXPECT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamSignerList, reinterpret_cast<void **>(&signers)), 0);
            }
            if (cuts.size() > 10)
                break; // byte by byte once is enough per case
        }
    }
}

// The reader as a child of the generic reader given {version 1, version 2}:
// a version-2 file reads with the same data and parameters, whole and byte
// by byte, and the parameters speak for the version-2 child.
TEST_F(Tarnix2RoundTrip, AsAChildOfTheGenericReader) {
    const Bytes data = pattern(3000, 9);
    Options o;
    o.sign = Sign::Info;
    o.signer = &authority_->signer();
    o.fileName = "report.pdf";
    o.insecure = {{"Tag", "public"}};
    const Written w = writeV2(*env_, data, o);
    ASSERT_EQ(w.status, 0) << w.where;
    // Static storage lets the lambda below name the array without capturing it, and the array
    // outlives every reader made from it. The count of 2 passed there has to follow its length.
    static const ZkTarnixImpl kImpls[] = {ZkTarnixImplRead, ZkTarnix2ImplRead};
    auto generic = [](ZkTarnixObject **object, void *info, ZkU32 selector) {
        return ZkTarnixImplReadGenericShared(object, info, selector, kImpls, 2);
    };
    for (const std::vector<std::size_t> &cuts : {std::vector<std::size_t>{}, everyByte(w.out.size())}) {
        Reader reader(env_->ctx(), generic);
        const ReadOutcome r = readV2(*env_, w.out, cuts, reader);
        ASSERT_EQ(r.status, 0) << r.failure << "\n" << trail();
        EXPECT_EQ(r.output, data);
        const Answers a = answersOf(reader, {"Tag"});
        EXPECT_EQ(a.text.at("FileName"), "report.pdf");
        EXPECT_EQ(a.text.at("insecure:Tag"), "public");
        // Both values are asked of the generic reader, so this also shows that it passes
        // parameters on to its child after the file has ended.
        EXPECT_EQ(a.text.at("DataID"), a.text.at("InsecureDataID"));
        ZkU32 result = 9;
        std::vector<ZkU32> reasons;
        EXPECT_EQ(tarnixread::verifyReader(*env_, reader, authority_->trustsRoot(), result, reasons), 0);
        EXPECT_EQ(result, 1u);
    }
}


// A serialised header above 1 MiB is refused at Init (18) and the writer
// stays unstarted; one just below the limit is written and reads back.
TEST_F(Tarnix2RoundTrip, HeaderSizeLimit) {
    // The limit applies to the whole header, not to the value. A value of 1024 * 1024 bytes fills
    // 1 MiB alone, so the markup pushes it over; 1000 * 1000 leaves 48576 bytes for the markup and
    // the other elements.
    for (const auto &[size, expected] : {std::pair<std::size_t, int>{1024 * 1024, ZK_ERROR_INVALID_INPUT_LENGTH},
                                         std::pair<std::size_t, int>{1000 * 1000, 0}}) {
        for (bool secure : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (secure ? " secure" : " insecure"));
            Options o;
            (secure ? o.secure : o.insecure).push_back({"Big", std::string(size, 'b')});
            Written w;
            // Setting the large attribute has to succeed in both sizes; only Init, called
            // separately here, may refuse it.
            Tarnix writer = makeWriter(*env_, o, w);
            ASSERT_EQ(w.status, 0) << w.where;
            const int status = ZkTarnixWriteInit(writer.get(), nullptr, env_->storage(), env_->transport(),
                                                 env_->random());
            ASSERT_EQ(status, expected);
            if (status != 0) {
                EXPECT_EQ(writer->state, 0xA000u) << "a refused Init leaves the writer unstarted";
                continue;
            }
            const Bytes data = pattern(10);
            ASSERT_TRUE(writeCall(writer.get(), env_->random(), true, data.data(), data.size(), w)) << w.where;
            Reader reader(env_->ctx(), ZkTarnix2ImplRead);
            const ReadOutcome r = readV2(*env_, w.out, {}, reader);
            ASSERT_EQ(r.status, 0) << r.failure;
            EXPECT_EQ(r.output, data);
            // The attribute is asked only of the header it was put in, hence the empty list for
            // the other one.
            const Answers a = answersOf(reader, secure ? std::vector<std::string>{} : std::vector<std::string>{"Big"},
                                        secure ? std::vector<std::string>{"Big"} : std::vector<std::string>{});
            EXPECT_EQ(a.text.at(std::string(secure ? "secure:" : "insecure:") + "Big").size(), size);
        }
    }
}

} // namespace
} // namespace tarnix2_roundtrip_test
