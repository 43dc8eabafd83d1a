// The version-2 reader over files built from their parts
// (tests/data/tarnix2/reader_cases.txt): the opening tag in any case, a
// declaration, byte-order mark or space before it, headers with CR LF
// lines, without Version, not XML, with a version that is no number or a
// time stamp of another form, a content without its secure header, headers
// above 1 MiB, a secure header at fault before bad padding or before a
// fault of a SignedData content.  Each file is read whole, at two-way
// splits and byte by byte; every call is made first without output and
// then one byte short (22 with the same length, nothing taken) before the
// real call.  A file that reads hands out exactly its payload; one that
// does not answers the same status at every split.  Also: the state rules
// of Init, Update and Final.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/data_file.h"
#include "tarnix2_support.h"

namespace tarnix2_reader_test {
namespace {

using namespace tarnix2t;
using tarnixread::pattern;
using tarnixread::Reader;
using tarnixread::ReadOutcome;

const char kGoodHeader[] = "<TarnixAttributes>\n <Version>2</Version>\n <CompatibleVersion>2</CompatibleVersion>\n"
                           " <DataID>0123456789ABCDEF0123456789ABCDEF</DataID>\n</TarnixAttributes>\n\n";

Bytes expand(const std::string &field) {
    if (field == "{H}")
        return Bytes(kGoodHeader, kGoodHeader + sizeof kGoodHeader - 1);
    Bytes out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 5, "{pad:") == 0) {
            const std::size_t end = field.find('}', i);
            out.insert(out.end(), std::stoul(field.substr(i + 5, end - i - 5)), 'a');
            i = end;
        } else if (field[i] == '%' && i + 2 < field.size()) {
            out.push_back(static_cast<unsigned char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(static_cast<unsigned char>(field[i]));
        }
    }
    return out;
}

// A DER element: tag, definite length, value.
Bytes derElement(unsigned char tag, const Bytes &value) {
    Bytes out{tag};
    const std::size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        unsigned char octets = 0;
        for (std::size_t rest = n; rest != 0; rest >>= 8)
            ++octets;
        out.push_back(static_cast<unsigned char>(0x80 | octets));
        for (unsigned char i = octets; i > 0; --i)
            out.push_back(static_cast<unsigned char>(n >> (8 * (i - 1))));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The envelope's content as a SignedData ("signed-bad-signers:K" in the
// damage field; the envelope encrypts the body of its SEQUENCE): version 1,
// SHA-256, the content as Data, K bytes of CRLs (passed over unread), and
// where the signer infos belong a SEQUENCE (a wrong tag) of 68 KiB.  The
// SignedData reader meets that fault K bytes after the content; the last
// 64 KiB wait for the last block, so it is met before the file ends.
Bytes signedWithBadSigners(const Bytes &content, std::size_t crlBytes) {
    const Bytes sha256{0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
    const Bytes dataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    Bytes encapsulated = dataOid;
    const Bytes explicitContent = derElement(0xA0, derElement(0x04, content));
    encapsulated.insert(encapsulated.end(), explicitContent.begin(), explicitContent.end());
    return tarnixread::cat({{0x02, 0x01, 0x01}, derElement(0x31, sha256), derElement(0x30, encapsulated),
                            derElement(0xA1, Bytes(crlBytes, 0)), derElement(0x30, Bytes(68 * 1024, 0))});
}

// Marks the envelope's content as SignedData: the Data identifier before
// the AES-128-CBC algorithm in its EncryptedContentInfo.
bool markSigned(Bytes &envelope) {
    const Bytes dataThenCipher{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01,
                               0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
    const auto found = std::search(envelope.begin(), envelope.end(), dataThenCipher.begin(), dataThenCipher.end());
    if (found == envelope.end())
        return false;
    found[10] = 0x02;
    return true;
}

std::vector<int> statusesOf(const std::string &field) {
    std::vector<int> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = field.find('|', start);
        out.push_back(std::stoi(field.substr(start, bar - start)));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

// Two-way splits.  A case whose insecure header is the one at fault fails
// before anything is decrypted: it is split at every position of that
// header and just after it.  Others (each read decrypts the envelope) are
// split around the end of the insecure header and at 16 places spread over
// the file.
std::vector<std::size_t> splitPoints(std::size_t size, std::size_t headerEnd, bool dense) {
    std::vector<std::size_t> out;
    if (dense) {
        for (std::size_t at = 1; at < size && at < headerEnd + 8; ++at)
            out.push_back(at);
        return out;
    }
    for (std::size_t at : {headerEnd - 1, headerEnd, headerEnd + 1})
        if (at > 0 && at < size)
            out.push_back(at);
    for (std::size_t k = 1; k <= 16; ++k)
        out.push_back(size * k / 17);
    return out;
}

TEST(Tarnix2Reader, CasesWholeSplitAndByteByByte) {
    ReadEnv env;
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("tarnix2/reader_cases.txt")) {
        const auto &f = l.fields;
        ASSERT_TRUE((f.size() == 6 || f.size() == 7) && f[0] == "case") << "reader_cases.txt line " << l.lineNumber;
        SCOPED_TRACE(f[1] + " (line " + std::to_string(l.lineNumber) + ")");
        const Bytes payload = pattern(std::stoul(f[4]), static_cast<unsigned>(l.lineNumber));
        Bytes content = expand(f[3]);
        content.insert(content.end(), payload.begin(), payload.end());
        std::string flips = f.size() == 7 ? f[6] : "";
        const std::string kSigned = "signed-bad-signers:";
        const bool signedContent = flips.compare(0, kSigned.size(), kSigned) == 0;
        if (signedContent) {
            const std::size_t comma = flips.find(',');
            content = signedWithBadSigners(content, std::stoul(flips.substr(kSigned.size(), comma - kSigned.size())));
            flips = comma == std::string::npos ? "" : flips.substr(comma + 1);
        }
        Bytes envelope = env.envelopeSigned(content);
        ASSERT_FALSE(envelope.empty());
        if (signedContent) {
            ASSERT_TRUE(markSigned(envelope));
        }
        Bytes file = expand(f[2]);
        file.insert(file.end(), envelope.begin(), envelope.end());
        if (!flips.empty()) {
            ASSERT_TRUE(tarnixread::damage(file, flips)) << flips;
        }
        const std::vector<int> allowed = statusesOf(f[5]);
        std::vector<std::vector<std::size_t>> plans{{}};
        const Bytes insecure = expand(f[2]);
        const bool dense = f[2] != "{H}" && allowed != std::vector<int>{0} && insecure.size() < 4096;
        for (std::size_t at : splitPoints(file.size(), insecure.size(), dense))
            plans.push_back({at});
        if (file.size() < 4096) {
            std::vector<std::size_t> every;
            for (std::size_t at = 1; at < file.size(); ++at)
                every.push_back(at);
            plans.push_back(every);
        }
        for (const std::vector<std::size_t> &cuts : plans) {
            SCOPED_TRACE(cuts.size() == 1 ? "split at " + std::to_string(cuts[0])
                                          : std::to_string(cuts.size()) + " cuts");
            Reader reader(env.ctx(), ZkTarnix2ImplRead);
            const ReadOutcome r = tarnixread::readFile(env, file, cuts, reader);
            ASSERT_TRUE(r.failure.empty()) << r.failure;
            if (allowed == std::vector<int>{0}) {
                ASSERT_EQ(r.status, 0);
                ASSERT_EQ(r.output, payload);
            } else {
                ASSERT_NE(std::find(allowed.begin(), allowed.end(), r.status), allowed.end()) << r.status;
                ASSERT_TRUE(r.output.empty()) << "output before the secure header was read";
            }
        }
    }
}

// Init once, Update and Final only after it; Final again on a finished
// reader answers 0 and takes the input; Final before the body 542.
TEST(Tarnix2Reader, CallOrder) {
    ReadEnv env;
    const Bytes header(kGoodHeader, kGoodHeader + sizeof kGoodHeader - 1);
    Reader reader(env.ctx(), ZkTarnix2ImplRead);
    ASSERT_EQ(reader.status(), 0);
    ZkU32 consumed = 9, produced = 9;
    EXPECT_EQ(ZkTarnixReadUpdate(reader, header.data(), 5, &consumed, nullptr, 0, &produced),
              ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(ZkTarnixReadInit(reader), 0);
    EXPECT_EQ(ZkTarnixReadInit(reader), ZK_ERROR_INVALID_CALL_ORDER);
    ZkU32 result = 9;
    EXPECT_EQ(ZkTarnixVerify(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_CALL_ORDER);
    // The insecure header alone, then Final: the body never came.
    EXPECT_EQ(ZkTarnixReadUpdate(reader, header.data(), ZkU32(header.size()), &consumed, nullptr, 0, &produced), 0);
    EXPECT_EQ(consumed, header.size());
    EXPECT_EQ(produced, 0u);
    char *id = nullptr;
    EXPECT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamInsecureDataID, reinterpret_cast<void **>(&id)), 0);
    EXPECT_STREQ(id, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamDataID, reinterpret_cast<void **>(&id)),
              ZK_ERROR_GET_INFO_UNAVAILABLE)
        << "the secure header has not been read";
    EXPECT_EQ(ZkTarnixReadFinal(reader, nullptr, 0, &consumed, nullptr, 0, &produced), ZK_ERROR_INVALID_TARNIX_MSG);

    // A finished reader: Final again 0, further input taken and ignored.
    Bytes content = header;
    content.push_back('x');
    const Bytes envelope = env.envelopeSigned(content);
    Bytes file = header;
    file.insert(file.end(), envelope.begin(), envelope.end());
    Reader done(env.ctx(), ZkTarnix2ImplRead);
    const ReadOutcome r = tarnixread::readFile(env, file, {}, done);
    ASSERT_EQ(r.status, 0) << r.failure;
    EXPECT_EQ(r.output, Bytes{'x'});
    EXPECT_EQ(ZkTarnixReadFinal(done, file.data(), 7, &consumed, nullptr, 0, &produced), 0);
    EXPECT_EQ(ZkTarnixReadUpdate(done, file.data(), 7, &consumed, nullptr, 0, &produced), 0);
    EXPECT_EQ(consumed, 7u);
    EXPECT_EQ(produced, 0u);
}

} // namespace
} // namespace tarnix2_reader_test
