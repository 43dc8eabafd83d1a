// Tests of the identity algorithm table (tests/data/identity/
// appid_algorithms.txt): its rows against the `openssl` command line, the
// lookup by id with its key sizes and size words, the lookup by identifier,
// and the names of the text form.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/identity/appid_algorithms.h"
#include "quiblumo/quiblumo.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace appid_algorithms_test { // file-local names, distinct in a unity build
namespace {

using qbr::identity::AppIdAlgorithm;
using qbr::identity::kAppIdAlgorithms;
using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// "~" stands for an identifier of no octets, which is a case of its own in the byoid lines.
std::vector<unsigned char> octetsToken(const std::string &token) {
    return token == "~" ? std::vector<unsigned char>() : fromHex(token);
}

// Finds the code by asking for the name of each one from 1 to 4095. An unknown name throws, so a
// misspelt line in the data file stops the test instead of being compared with some default.
int statusNamed(const std::string &name) {
    if (name == "OK")
        return 0;
    for (ZkU32 code = 1; code < 4096; ++code)
        if (name == ZkGetErrorAsString(nullptr, code))
            return static_cast<int>(code);
    throw std::runtime_error("unknown status name " + name);
}

// Base 0 lets the file choose the notation: "0x10" is 16 and "10" is 10, but a leading zero means
// octal, so "010" is 8.
std::uint32_t number(const std::string &token) { return static_cast<std::uint32_t>(std::stoul(token, nullptr, 0)); }

std::vector<unsigned char> rowOctets(const AppIdAlgorithm &row) { return {row.oid, row.oid + row.oidLength}; }

// DER of an OBJECT IDENTIFIER with these content octets (all short here).
std::vector<unsigned char> objectDer(const std::vector<unsigned char> &content) {
    // Tag 0x06, one length octet, then the content. The single length octet is right up to 127
    // octets of content. The content 55 04 03 becomes 06 03 55 04 03.
    std::vector<unsigned char> der{0x06, static_cast<unsigned char>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

std::string trimmed(std::string s) {
    // The cast matters because isspace is undefined for negative char values.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

TEST(AppIdAlgorithmTable, RowsAgainstOpenSsl) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    // Counts the "row" lines only. They are matched to the table by position, so the file must
    // list them in table order.
    std::size_t index = 0;
    for (const DataLine &line : readDataFile("identity/appid_algorithms.txt")) {
        const auto &f = line.fields;
        // The same file also holds the byid and byoid lines of the tests below.
        if (f[0] != "row")
            continue;
        SCOPED_TRACE("appid_algorithms.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(f.size(), 6u);
        // Checked before the table is indexed, so a surplus line ends the test instead of reading
        // past the end.
        ASSERT_LT(index, kAppIdAlgorithms.size()) << "the file has more rows than the table";
        const AppIdAlgorithm &row = kAppIdAlgorithms[index++];
        EXPECT_EQ(row.id, number(f[1]));
        EXPECT_EQ(std::string(row.name), f[2]);
        const std::vector<unsigned char> octets = rowOctets(row);
        EXPECT_EQ(toHex(octets), toHex(fromHex(f[3])));

        // OpenSSL encodes the dotted form to the same DER ...
        qbr::test::TempFile out;
        ASSERT_FALSE(out.path().empty());
        int rc = 0;
        // The dotted form goes through an encoder independent of the table, so a wrong octet in
        // either the table or the file shows up as a difference.
        qbr::test::runCommand("openssl asn1parse -genstr OID:" + f[4] + " -noout -out " + out.path() + " 2>/dev/null",
                              rc);
        ASSERT_EQ(rc, 0) << f[4];
        EXPECT_EQ(toHex(qbr::test::readFile(out.path())), toHex(objectDer(octets))) << f[4];

        // ... and reads the table's DER as the object it names.
        qbr::test::TempFile in;
        ASSERT_TRUE(qbr::test::writeFile(in.path(), objectDer(octets)));
        const std::string listing =
            qbr::test::runCommand("openssl asn1parse -inform DER -in " + in.path() + " 2>/dev/null", rc);
        ASSERT_EQ(rc, 0);
        // The object is printed after the last colon of the listing; earlier colons belong to the
        // offset and the type. A line ending in "OBJECT            :commonName" gives commonName.
        const std::size_t colon = listing.rfind(':');
        ASSERT_NE(colon, std::string::npos) << listing;
        // A "-" marks an object for which the tool prints the dotted form instead of a name.
        EXPECT_EQ(trimmed(listing.substr(colon + 1)), f[5] == "-" ? f[4] : f[5]) << listing;
    }
    // Together with the bound inside the loop this makes the file and the table the same length.
    EXPECT_EQ(index, kAppIdAlgorithms.size()) << "the table has rows the file does not list";
}

// Each line goes through the exported function and through resolveAlgorithm, which must agree on
// the status and on the size word.
TEST(AppIdAlgorithmTable, ById) {
    TestContext context;
    int cases = 0;
    for (const DataLine &line : readDataFile("identity/appid_algorithms.txt")) {
        const auto &f = line.fields;
        if (f[0] != "byid")
            continue;
        SCOPED_TRACE("appid_algorithms.txt line " + std::to_string(line.lineNumber));
        const std::uint32_t id = number(f[1]);
        const std::uint32_t size = number(f[2]);
        const int expected = statusNamed(f[3]);

        ZkU32 algorithm = id;
        // A null identifier asks for the lookup by id; a set one, as in ByIdentifier, asks for the
        // opposite direction.
        unsigned char *oid = nullptr;
        // 77 is only a marker: a failed call must leave both values as they were.
        ZkU32 oidLength = 77;
        ZkU32 sizeWord = 77;
        const int status = CorxGetAlgOIDAlloc(context.ctx(), &algorithm, size, &oid, &oidLength, &sizeWord);
        ASSERT_EQ(status, expected);
        qbr::identity::ResolvedAlgorithm resolved;
        EXPECT_EQ(qbr::identity::resolveAlgorithm(id, size, resolved), expected);
        if (expected != 0) {
            // Lines that expect a failure end after the status; the others add the identifier and
            // the size word.
            ASSERT_EQ(f.size(), 4u);
            EXPECT_EQ(oid, nullptr);
            EXPECT_EQ(oidLength, 77u);
            EXPECT_EQ(sizeWord, 77u);
            EXPECT_EQ(algorithm, id);
            continue;
        }
        ASSERT_EQ(f.size(), 6u);
        ASSERT_NE(oid, nullptr);
        EXPECT_EQ(algorithm, id);
        EXPECT_EQ(toHex(oid, oidLength), toHex(fromHex(f[4])));
        EXPECT_EQ(sizeWord, number(f[5]));
        EXPECT_EQ(resolved.sizeWord, number(f[5]));
        // The size word is the key size with a mark added, so masking the mark off must give the
        // size back.
        EXPECT_EQ(resolved.keySize, number(f[5]) & ~qbr::identity::kSizeWordMark);
        EXPECT_EQ(resolved.row->id, id);
        // The identifier was allocated through the context's memory table and must go back through
        // the same one.
        qbr::tableFree(context.ctx()->memory, oid);
        ++cases;
    }
    // Guards against a data file that has lost its lines, with which the loop would pass without
    // testing anything.
    EXPECT_GT(cases, 30);
}

TEST(AppIdAlgorithmTable, ByIdentifier) {
    TestContext context;
    int cases = 0;
    for (const DataLine &line : readDataFile("identity/appid_algorithms.txt")) {
        const auto &f = line.fields;
        if (f[0] != "byoid")
            continue;
        SCOPED_TRACE("appid_algorithms.txt line " + std::to_string(line.lineNumber));
        std::vector<unsigned char> octets = octetsToken(f[1]);
        // Room for one byte more gives even an empty identifier storage of its own, so data() is
        // not null. A null pointer would turn the call into a lookup by id.
        octets.reserve(octets.size() + 1);
        const int expected = statusNamed(f[2]);

        ZkU32 algorithm = 0;
        // Should data() still be null, another valid address takes its place; with length 0 it has
        // no bytes to offer.
        unsigned char *given = octets.data() == nullptr ? reinterpret_cast<unsigned char *>(&algorithm) : octets.data();
        unsigned char *oid = given;
        ZkU32 oidLength = static_cast<ZkU32>(octets.size());
        ZkU32 sizeWord = 77;
        const int status = CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, &oid, &oidLength, &sizeWord);
        ASSERT_EQ(status, expected);
        EXPECT_EQ(oid, given) << "the identifier is not replaced";
        const AppIdAlgorithm *row = qbr::identity::algorithmByOid(octets.data(), octets.size());
        if (expected != 0) {
            EXPECT_EQ(row, nullptr);
            // A failed lookup leaves the id at 0 and the size word at its marker.
            EXPECT_EQ(algorithm, 0u);
            EXPECT_EQ(sizeWord, 77u);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(algorithm, number(f[3]));
        EXPECT_EQ(sizeWord, number(f[4]));
        EXPECT_EQ(row->oidSizeWord, number(f[4]));
        ++cases;
    }
    // The file is expected to have one successful line for each row of the table.
    EXPECT_EQ(cases, static_cast<int>(kAppIdAlgorithms.size()));
}

// Each identifier goes both ways: by id and size to the identifier, and
// back by identifier to the same id.
TEST(AppIdAlgorithmTable, BothWays) {
    TestContext context;
    for (const AppIdAlgorithm &row : kAppIdAlgorithms) {
        // Where the identifier itself implies a key size, that size has to be asked for; otherwise
        // the row's default serves.
        const std::uint32_t size = row.oidKeySize != 0 ? row.oidKeySize : row.sizes.defaultSize();
        ZkU32 algorithm = row.id;
        unsigned char *oid = nullptr;
        ZkU32 length = 0;
        ZkU32 word = 0;
        ASSERT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, size, &oid, &length, &word), 0) << row.name;
        ZkU32 back = 0;
        ZkU32 backWord = 0;
        // The second call reads the identifier through this copy and takes the length the first
        // call wrote. The original pointer stays at hand for the release.
        unsigned char *given = oid;
        ASSERT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &back, 0, &given, &length, &backWord), 0) << row.name;
        EXPECT_EQ(back, row.id);
        EXPECT_EQ(backWord, row.oidSizeWord);
        EXPECT_EQ(word & ~qbr::identity::kSizeWordMark, size);
        qbr::tableFree(context.ctx()->memory, oid);
    }
}

TEST(AppIdAlgorithmTable, Names) {
    for (const AppIdAlgorithm &row : kAppIdAlgorithms) {
        std::string lower(row.name);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(qbr::identity::algorithmByName(row.name)->id, row.id);
        EXPECT_EQ(qbr::identity::algorithmByName(lower)->id, row.id);
        EXPECT_EQ(qbr::identity::algorithmById(row.id)->name, row.name);
        // A space too many or a letter too few finds nothing: names match whole, without trimming
        // or abbreviation.
        EXPECT_EQ(qbr::identity::algorithmByName(lower + " "), nullptr);
        EXPECT_EQ(qbr::identity::algorithmByName(lower.substr(0, lower.size() - 1)), nullptr);
    }
    EXPECT_EQ(qbr::identity::algorithmByName(""), nullptr);
    EXPECT_EQ(qbr::identity::algorithmById(0), nullptr);
}

TEST(AppIdAlgorithmTable, Failures) {
    TestContext context;
    // A valid id, so that in each of the first five calls the single null argument is the only
    // reason to fail.
    ZkU32 algorithm = ZK_ID_ALG_FFX;
    unsigned char *oid = nullptr;
    ZkU32 length = 0;
    ZkU32 word = 0;
    EXPECT_EQ(CorxGetAlgOIDAlloc(nullptr, &algorithm, 0, &oid, &length, &word), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), nullptr, 0, &oid, &length, &word), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, nullptr, &length, &word), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, &oid, nullptr, &word), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, &oid, &length, nullptr), ZK_ERROR_NULL_ARG);
    // With no id and no identifier there is nothing to look up, and this counts as a missing
    // argument too.
    algorithm = 0;
    EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, &oid, &length, &word), ZK_ERROR_NULL_ARG);

    // An unknown size is recorded in the context.
    algorithm = ZK_ID_ALG_AES_CBC;
    EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 100, &oid, &length, &word),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The context is valid here, so the failure can be recorded in it.
    const auto statuses = context.lastStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), static_cast<ZkU32>(ZK_ERROR_INVALID_ASSOCIATED_INFO));
}

TEST(AppIdAlgorithmTable, NoMemory) {
    // The counters are shared by the tests that use this memory table, so they start afresh.
    qbr::test::countingMemory().reset();
    {
        TestContext context(true, qbr::test::countingMemoryImpl);
        ZkU32 algorithm = ZK_ID_ALG_BBX_IBE;
        unsigned char *oid = nullptr;
        ZkU32 length = 0;
        ZkU32 word = 0;
        // Set after the context has made its own allocations, so that the very next one fails:
        // after 12 calls, number 13.
        qbr::test::countingMemory().failAt = qbr::test::countingMemory().mallocCalls + 1;
        EXPECT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, &oid, &length, &word), ZK_ERROR_MEMORY);
        qbr::test::countingMemory().failAt = -1;
        EXPECT_EQ(oid, nullptr);
        EXPECT_EQ(length, 0u);
        // Measured after the failed call. The successful one may add a single block, the
        // identifier itself, and freeing it must return to this value.
        const long live = qbr::test::countingMemory().live;
        ASSERT_EQ(CorxGetAlgOIDAlloc(context.ctx(), &algorithm, 0, &oid, &length, &word), 0);
        EXPECT_EQ(qbr::test::countingMemory().live, live + 1);
        EXPECT_EQ(length, 11u);
        // Size 0 leaves the choice to the lookup, which answers with 2048 bits here.
        EXPECT_EQ(word, qbr::identity::kSizeWordMark | 2048u);
        qbr::tableFree(context.ctx()->memory, oid);
        EXPECT_EQ(qbr::test::countingMemory().live, live);
    }
}

} // namespace
} // namespace appid_algorithms_test
