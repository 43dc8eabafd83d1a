// Tests of the secure-mail reader's text side: the armour lines, the policy
// header lines and the Base64 body with its line geometry.
//
// The cases live in tests/data/pellisk/armour_cases.txt; the mail texts are
// built here from the form alone, their Base64 by OpenSSL's EVP_EncodeBlock
// (not our encoder).  Every case is read whole, at every two-way split and
// byte by byte, and must give the same status, state, decoded bytes and
// consumed length each way.  Beyond the table: the bounds (header lines,
// first line, DER lengths that overflow) and a body wrapped by
// `openssl base64`.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/ibe/pellisk/read/pellisk_read_armour.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/fixture_sample.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace pellisk_armour_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using qbr::pellisk::MailArmourReader;

// A DER SEQUENCE of exactly `total` bytes (X.690 8.1.3 length octets).
Bytes derMessage(std::size_t total, unsigned seed) {
    std::size_t header = 2;
    std::size_t content = total - 2;
    if (content >= 128) {
        for (header = 3; header < 7; ++header) {
            content = total - header;
            const std::size_t octets = header - 2;
            if (content >= 128 && (octets == 4 || content < (std::size_t{1} << (8 * octets))))
                break;
        }
    }
    Bytes der;
    der.push_back(0x30);
    if (header == 2) {
        der.push_back(static_cast<std::uint8_t>(content));
    } else {
        const std::size_t octets = header - 2;
        der.push_back(static_cast<std::uint8_t>(0x80 | octets));
        for (std::size_t i = octets; i-- > 0;)
            der.push_back(static_cast<std::uint8_t>(content >> (8 * i)));
    }
    std::mt19937 rng(seed);
    const Bytes body = qbr::test::randomBytes(rng, content);
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

std::string base64(const Bytes &data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string newlineOf(const std::string &name) {
    if (name == "crlf")
        return "\r\n";
    if (name == "lf")
        return "\n";
    return "\r";
}

// The Base64 lines of der, with the change the case names.
std::string bodyText(const Bytes &der, std::size_t width, const std::string &nl, std::size_t indent,
                     const std::string &change) {
    const std::string chars = base64(der);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < chars.size(); at += width)
        lines.push_back(chars.substr(at, width));
    std::vector<std::string> ends(lines.size(), nl);
    if (change == "short2")
        lines.at(1).pop_back();
    else if (change == "long2")
        lines.at(1) += "A";
    else if (change == "bad2")
        lines.at(1)[5] = '*';
    else if (change == "bad2short")
        lines.at(1)[5] = '*', lines.at(1).pop_back();
    else if (change == "nl2")
        ends.at(1) = nl == "\n" ? "\r\n" : "\n";
    else if (change == "lastpad")
        lines.back()[lines.back().size() - 2] = 'A';
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += std::string(indent + (change == "indent2" && i == 1 ? 1 : 0), ' ');
        text += lines[i];
        text += ends[i];
    }
    return text;
}

std::string unescape(const std::string &field) {
    if (field == "~")
        return {};
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            text += static_cast<char>(std::stoul(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::string expand(const std::string &tmpl, const std::string &nl, const std::string &body) {
    const std::pair<const char *, std::string> tokens[] = {
        {"{AB}", qbr::pellisk::kMailArmourBegin}, {"{SB}", qbr::pellisk::kMailSecureBegin},
        {"{SE}", qbr::pellisk::kMailSecureEnd},   {"{AE}", qbr::pellisk::kMailArmourEnd},
        {"{N}", nl},                              {"{B}", body}};
    std::string text = unescape(tmpl);
    for (const auto &token : tokens) {
        for (std::size_t at = text.find(token.first); at != std::string::npos;
             at = text.find(token.first, at + token.second.size()))
            text.replace(at, std::strlen(token.first), token.second);
    }
    return text;
}

struct Outcome {
    int status = 0;
    std::uint32_t state = 0;
    Bytes decoded;
    std::size_t consumed = 0;
    std::string header;
    std::uint64_t bodyLength = 0;

    // After a failure the reader is spent: how far it got and what it
    // decoded before it stopped depend on where the calls were cut.
    bool operator==(const Outcome &o) const {
        if (status != 0 || o.status != 0)
            return status == o.status && state == o.state;
        return status == o.status && state == o.state && decoded == o.decoded && consumed == o.consumed &&
               header == o.header;
    }
};

// A reader with its Base64 decoder, as the mail reader sets them up.
class Reader {
public:
    explicit Reader(ZkLibCtx *ctx) : err_(ctx, nullptr, "pellisk_armour_test", "read") {
        ZkBase64Info info{64, 0x0D0A, 1};
        EXPECT_EQ(0, ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &info, &decoder_));
        EXPECT_EQ(0, CorxDecodeInit(decoder_));
        reader_.reset();
    }
    ~Reader() { ZkDestroyAlgorithmObject(&decoder_); }

    // Feeds the pieces in turn as a caller would: what a call left
    // unconsumed goes again in front of the next piece; the last piece is
    // marked last.
    Outcome run(const std::string &text, const std::vector<std::size_t> &cuts) {
        Outcome out;
        std::string pending;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
            pending += text.substr(from, to - from);
            from = to;
            std::size_t consumed = 0;
            out.status = reader_.read(decoder_, err_, reinterpret_cast<const std::uint8_t *>(pending.data()),
                                      pending.size(), i == cuts.size(), consumed, out.decoded);
            EXPECT_LE(consumed, pending.size());
            out.consumed += consumed;
            pending.erase(0, consumed);
            if (out.status != 0)
                break;
        }
        out.state = reader_.state();
        out.header = reader_.headerLines();
        out.bodyLength = reader_.bodyLength();
        return out;
    }

private:
    qbr::ErrorSite err_;
    ZkAlgorithmObject *decoder_ = nullptr;
    MailArmourReader reader_;
};

struct Case {
    std::string name;
    std::string text;
    std::string body;
    Bytes der;
    int status;
    std::uint32_t state;
    std::size_t left;
};

std::vector<Case> loadCases() {
    std::vector<Case> cases;
    for (const auto &line : qbr::test::readDataFile("pellisk/armour_cases.txt")) {
        const auto &f = line.fields;
        if (f.size() != 10) {
            ADD_FAILURE() << "line " << line.lineNumber << ": 10 fields expected";
            continue;
        }
        Case c;
        c.name = f[0];
        const std::string nl = newlineOf(f[3]);
        Bytes der = derMessage(std::stoul(f[1]), static_cast<unsigned>(line.lineNumber));
        Bytes written = der;
        if (f[6] == "tag")
            written[0] = 0x04;
        else if (f[6] == "indef")
            written[1] = 0x80;
        c.der = written;
        c.body = bodyText(written, std::stoul(f[2]), nl, std::stoul(f[4]), f[6]);
        c.text = expand(f[5], nl, c.body);
        c.status = std::stoi(f[7]);
        c.state = static_cast<std::uint32_t>(std::stoul(f[8], nullptr, 16));
        c.left = std::stoul(f[9]);
        cases.push_back(c);
    }
    return cases;
}

class PelliskArmour : public ::testing::Test {
protected:
    qbr::test::TestContext context_;
};

TEST_F(PelliskArmour, TableWholeSplitAndByteByByte) {
    for (const auto &c : loadCases()) {
        SCOPED_TRACE(c.name);
        Outcome whole = Reader(context_.ctx()).run(c.text, {});
        EXPECT_EQ(c.status, whole.status);
        EXPECT_EQ(c.state, whole.state) << std::hex << whole.state;
        if (c.status == 0) {
            EXPECT_EQ(c.text.size() - c.left, whole.consumed);
            if (c.state == qbr::pellisk::kMailReadArmourDone) {
                EXPECT_EQ(c.der, whole.decoded);
                // The body length E computed from the first line is the
                // length of the Base64 lines as written.
                EXPECT_EQ(c.body.size(), whole.bodyLength);
            }
        }
        // Every cut of a short text; of a long one, every cut near its
        // ends and a spread between them.  Each cut reads the whole text
        // again: a sanitizer build takes every fourth of these cuts and the
        // last (fixture_sample.h).
        qbr::test::FixtureSample cuts(4);
        for (std::size_t cut = 0; cut <= c.text.size();
             cut += (cut < 2048 || cut + 2048 > c.text.size()) ? 1 : 97) {
            if (!cuts.take() && cut != c.text.size())
                continue;
            Outcome split = Reader(context_.ctx()).run(c.text, {cut});
            if (!(split == whole)) {
                ADD_FAILURE() << "split at " << cut << ": status " << split.status << " state " << std::hex
                              << split.state << std::dec << " consumed " << split.consumed;
                break;
            }
        }
        std::vector<std::size_t> bytes;
        for (std::size_t cut = 1; cut < c.text.size(); ++cut)
            bytes.push_back(cut);
        EXPECT_TRUE(Reader(context_.ctx()).run(c.text, bytes) == whole) << "byte by byte";
    }
}

// The policy header lines come out as read, leading white space removed.
TEST_F(PelliskArmour, HeaderLinesKept) {
    const std::string text = std::string(qbr::pellisk::kMailArmourBegin) + "\r\n  Notice: one\r\n\tTwo\n" +
                             qbr::pellisk::kMailSecureBegin + "\r\n";
    Outcome out = Reader(context_.ctx()).run(text, {});
    EXPECT_EQ(0, out.status);
    EXPECT_EQ(qbr::pellisk::kMailReadFirstLine, out.state);
    EXPECT_EQ("Notice: one\r\nTwo\n", out.header);
}

// Header lines may total 64 KiB, terminators included, and no more; a
// header that cannot end within the bound is refused before it is all read.
TEST_F(PelliskArmour, HeaderBound) {
    const std::string begin = std::string(qbr::pellisk::kMailArmourBegin) + "\n";
    const std::string secure = std::string(qbr::pellisk::kMailSecureBegin) + "\n";
    for (std::size_t total : {qbr::pellisk::kMailHeaderLimit, qbr::pellisk::kMailHeaderLimit + 1}) {
        std::string header;
        while (header.size() < total) {
            const std::size_t line = std::min<std::size_t>(1000, total - header.size());
            header += std::string(line - 1, 'h') + "\n";
        }
        Outcome out = Reader(context_.ctx()).run(begin + header + secure, {});
        if (total == qbr::pellisk::kMailHeaderLimit) {
            EXPECT_EQ(0, out.status);
            EXPECT_EQ(qbr::pellisk::kMailReadFirstLine, out.state);
        } else {
            EXPECT_EQ(ZK_ERROR_INVALID_PELLISK_MSG, out.status);
        }
    }
    // One unterminated line, fed in 1 KiB calls: refused within the bound.
    Reader reader(context_.ctx());
    std::string text = begin + std::string(200 * 1024, 'x');
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1024; at < text.size(); at += 1024)
        cuts.push_back(at);
    Outcome out = reader.run(text, cuts);
    EXPECT_EQ(ZK_ERROR_INVALID_PELLISK_MSG, out.status);
    EXPECT_LE(out.consumed, begin.size() + qbr::pellisk::kMailHeaderLimit + 1024);
}

// The first Base64 line holds at most 4 KiB with its terminator.
TEST_F(PelliskArmour, FirstLineBound) {
    const Bytes der = derMessage(9000, 7);
    for (std::size_t width : {4092u, 4096u}) {
        SCOPED_TRACE(width);
        const std::string text = std::string(qbr::pellisk::kMailArmourBegin) + "\n" +
                                 qbr::pellisk::kMailSecureBegin + "\n" + bodyText(der, width, "\n", 0, "none") +
                                 qbr::pellisk::kMailSecureEnd + "\n" + qbr::pellisk::kMailArmourEnd + "\n";
        Outcome out = Reader(context_.ctx()).run(text, {});
        if (width == 4092) {
            EXPECT_EQ(0, out.status);
            EXPECT_EQ(der, out.decoded);
        } else {
            EXPECT_EQ(ZK_ERROR_INVALID_PELLISK_MSG, out.status);
            EXPECT_EQ(qbr::pellisk::kMailReadFirstLine, out.state);
        }
    }
}

// DER lengths from outside: the body length is computed without overflow.
TEST_F(PelliskArmour, DerLengthsFromOutside) {
    struct Row {
        const char *header;
        int status;
        std::uint32_t state;
    } rows[] = {
        {"3088ffffffffffffffff", ZK_ERROR_INVALID_PELLISK_MSG, qbr::pellisk::kMailReadFirstLine},
        {"3088fffffffffffffff0", ZK_ERROR_INVALID_PELLISK_MSG, qbr::pellisk::kMailReadFirstLine},
        {"3089010000000000000000", ZK_ERROR_INVALID_PELLISK_MSG, qbr::pellisk::kMailReadFirstLine},
        {"3084ffffffff", 0, qbr::pellisk::kMailReadBody},
        {"3088000fffffffffffff", 0, qbr::pellisk::kMailReadBody},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.header);
        Bytes start = qbr::test::fromHex(row.header);
        start.resize(48, 0x55);
        const std::string text = std::string(qbr::pellisk::kMailArmourBegin) + "\n" +
                                 qbr::pellisk::kMailSecureBegin + "\n" + base64(start) + "\n" + base64(start) + "\n";
        Outcome out = Reader(context_.ctx()).run(text, {});
        EXPECT_EQ(row.status, out.status);
        EXPECT_EQ(row.state, out.state);
    }
}

// A body wrapped by `openssl base64` (64 characters, LF) reads to the
// message openssl was given.
TEST_F(PelliskArmour, OpensslWrappedBody) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    for (std::size_t total : {47u, 48u, 49u, 1000u, 4800u}) {
        SCOPED_TRACE(total);
        const Bytes der = derMessage(total, static_cast<unsigned>(total));
        const auto wrapped = qbr::test::opensslFilter("base64", der);
        ASSERT_TRUE(wrapped.has_value());
        const std::string text = std::string(qbr::pellisk::kMailArmourBegin) + "\n" +
                                 qbr::pellisk::kMailSecureBegin + "\n" +
                                 std::string(wrapped->begin(), wrapped->end()) + qbr::pellisk::kMailSecureEnd +
                                 "\n" + qbr::pellisk::kMailArmourEnd + "\n";
        Outcome out = Reader(context_.ctx()).run(text, {});
        EXPECT_EQ(0, out.status);
        EXPECT_EQ(qbr::pellisk::kMailReadArmourDone, out.state);
        EXPECT_EQ(der, out.decoded);
    }
}

} // namespace
} // namespace pellisk_armour_test
