// The wrapped-key structure: the reader over openssl-written encodings and
// the refused forms (tests/data/ibe_wrapped/cases.txt, written by
// tests/tools/gen_wrapped_key_cases.py), the writer back to the same bytes,
// every cut of an accepted encoding refused, the output-buffer rule, the
// key's stored encoding from the record or its alternative, openssl
// asn1parse reading what the writer wrote, and allocation failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/der/source/wrappedkey.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "unit/ibe_objects_support.h"

namespace ibe_wrapped_key_test {
namespace {

using Bytes = std::vector<unsigned char>;
using ibeobj::Env;
using ibeobj::Key;
using ibeobj::newKey;

// A field of the table: "-" absent, "." present and empty, else hex.
std::optional<Bytes> field(const std::string &text) {
    if (text == "-")
        return std::nullopt;
    if (text == ".")
        return Bytes{};
    return qbr::test::fromHex(text);
}

std::optional<Bytes> itemBytes(const ZkItem &item) {
    // Mirrors field(): a null pointer is absent, while a non-null pointer with length 0 is present
    // and empty. The two optionals can therefore be compared directly.
    if (item.data == nullptr)
        return std::nullopt;
    return Bytes(item.data, item.data + item.len);
}

// The writer's fields over the table's values; names become C strings.
struct Fields {
    std::optional<std::string> names[3];
    std::optional<Bytes> encrypted, pubKey;
    // The result points into this object's strings and vectors, so the Fields must outlive it and
    // stay unchanged while it is in use.
    CorxWrappedKeyFields get() const {
        CorxWrappedKeyFields out{};
        const char **slots[3] = {&out.wrappingKeyName, &out.hmacKeyName, &out.cardsetName};
        for (int i = 0; i < 3; ++i)
            *slots[i] = names[i] ? names[i]->c_str() : nullptr;
        if (encrypted) {
            // An empty key is passed as a null pointer with length 0, which is also what an absent
            // one leaves. The writer therefore cannot tell the two apart through these fields.
            out.encryptedKey = encrypted->empty() ? nullptr : encrypted->data();
            out.encryptedKeyLength = static_cast<ZkU32>(encrypted->size());
        }
        if (pubKey) {
            out.pubKey = pubKey->data();
            out.pubKeyLength = static_cast<ZkU32>(pubKey->size());
        }
        return out;
    }
};

// Reads five columns from first on: three names, the encrypted key, the public key. With first = 3
// these are columns 3 to 7, the same ones that an accept row checks after reading.
Fields fieldsOf(const std::vector<std::string> &f, std::size_t first) {
    Fields out;
    for (int i = 0; i < 3; ++i)
        if (auto bytes = field(f[first + i]))
            out.names[i] = std::string(bytes->begin(), bytes->end());
    out.encrypted = field(f[first + 3]);
    out.pubKey = field(f[first + 4]);
    return out;
}

std::optional<Bytes> write(const CorxWrappedKeyFields &fields, int *status) {
    // Asks for the length with no buffer, then writes into one of exactly that size. A sound set
    // of fields answers the first call with "buffer too small"; any other status is a refusal and
    // goes back through status with no bytes.
    std::uint64_t needed = 0;
    *status = CorxWriteWrappedKeyDer(&fields, nullptr, 0, &needed);
    if (*status != ZK_ERROR_BUFFER_TOO_SMALL)
        return std::nullopt;
    // The fill makes octets that the writer skipped stand out when the result is compared.
    Bytes out(needed, 0xEE);
    *status = CorxWriteWrappedKeyDer(&fields, out.data(), out.size(), &needed);
    if (*status != 0)
        return std::nullopt;
    EXPECT_EQ(needed, out.size());
    return out;
}

struct WrappedFree {
    void operator()(Asn1WrappedKey *value) const { Asn1WrappedKey_free(value); }
};
using Wrapped = std::unique_ptr<Asn1WrappedKey, WrappedFree>;

int decode(const Env &env, const Bytes &der, Wrapped &out) {
    // Starts as a non-null marker, so a test that expects null after a refusal also proves that
    // the reader cleared its output.
    Asn1WrappedKey *value = reinterpret_cast<Asn1WrappedKey *>(0x1);
    const int status = CorxDecodeWrappedKeyCreate(env.ctx(), der.data(), static_cast<ZkU32>(der.size()), &value);
    out.reset(value);
    return status;
}

TEST(IbeWrappedKey, CasesTable) {
    Env env;
    int accepted = 0, refused = 0, writes = 0;
    for (const auto &line : qbr::test::readDataFile("ibe_wrapped/cases.txt")) {
        // Column 0 is the kind of row and column 1 its label. Column 2 is the encoding in hex for
        // accept and refuse rows, but the expected status for write rows. Columns 3 to 7 hold the
        // fields and column 8 the digest.
        const auto &f = line.fields;
        SCOPED_TRACE("cases.txt:" + std::to_string(line.lineNumber) + " " + f[1]);
        if (f[0] == "accept") {
            const Bytes der = qbr::test::fromHex(f[2]);
            Wrapped value;
            ASSERT_EQ(decode(env, der, value), 0);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(itemBytes(value->wrappingKeyName), field(f[3]));
            EXPECT_EQ(itemBytes(value->hmacKeyName), field(f[4]));
            EXPECT_EQ(itemBytes(value->cardsetName), field(f[5]));
            EXPECT_EQ(itemBytes(value->encryptedKey), field(f[6]));
            EXPECT_EQ(itemBytes(value->pubKey), field(f[7]));
            EXPECT_EQ(itemBytes(value->pubKeyDigest), field(f[8]));
            // Only marked rows are written back. Fields carries no digest, for instance, so an
            // encoding that holds one could not be reproduced from it.
            if (f[9] == "1") {
                int status = 0;
                const Fields fields = fieldsOf(f, 3);
                EXPECT_EQ(write(fields.get(), &status), der);
                EXPECT_EQ(status, 0);
                ++writes;
            }
            // No proper prefix of an accepted encoding is one.
            for (std::size_t cut = 0; cut < der.size(); ++cut) {
                // The cuts run from the empty input to one octet short, so an encoding of 14
                // octets gives 14 of them, each refused with the same status and no value.
                Wrapped part;
                EXPECT_EQ(decode(env, Bytes(der.begin(), der.begin() + cut), part), ZK_ERROR_UNKNOWN_BER) << cut;
                EXPECT_EQ(part, nullptr);
            }
            ++accepted;
        } else if (f[0] == "refuse") {
            Wrapped value;
            EXPECT_EQ(decode(env, qbr::test::fromHex(f[2]), value), ZK_ERROR_UNKNOWN_BER);
            EXPECT_EQ(value, nullptr);
            ++refused;
        } else {
            // A write row names fields that the writer must refuse, already at the length query.
            ASSERT_EQ(f[0], "write");
            int status = 0;
            const Fields fields = fieldsOf(f, 3);
            EXPECT_EQ(write(fields.get(), &status), std::nullopt);
            EXPECT_EQ(status, std::stoi(f[2]));
            // The same fields go in as the alternative, with no record. The key function must pass
            // on the writer's status and leave the key without an encoding.
            Key key = newKey(env);
            const CorxWrappedKeyFields raw = fields.get();
            EXPECT_EQ(CorxEncodeWrappedKeyData(key.get(), nullptr, &raw), std::stoi(f[2]));
            EXPECT_EQ(key->encoding.data, nullptr);
        }
    }
    // Lower bounds, so that a missing or shortened table cannot pass by having nothing to check.
    EXPECT_GE(accepted, 5);
    EXPECT_GE(writes, 4);
    EXPECT_GE(refused, 20);
}

TEST(IbeWrappedKey, ReaderArguments) {
    Env env;
    // A complete encoding: a SEQUENCE of 12 octets holding [1] "w", [2] "h" and an empty OCTET
    // STRING (5 + 5 + 2). The statuses below thus come from the other arguments and not from the
    // bytes.
    const Bytes der = qbr::test::fromHex("300ca1030c0177a2030c01680400");
    Asn1WrappedKey *value = nullptr;
    EXPECT_EQ(CorxDecodeWrappedKeyCreate(env.ctx(), der.data(), static_cast<ZkU32>(der.size()), nullptr),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDecodeWrappedKeyCreate(nullptr, der.data(), static_cast<ZkU32>(der.size()), &value),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(value, nullptr);
    // Empty input counts as a bad encoding and not as a missing argument, whether the pointer is
    // null or not.
    EXPECT_EQ(CorxDecodeWrappedKeyCreate(env.ctx(), nullptr, 0, &value), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(CorxDecodeWrappedKeyCreate(env.ctx(), der.data(), 0, &value), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(value, nullptr);
    Asn1WrappedKey_free(nullptr);
}

// The output-buffer rule: the length first; one octet short is 22 with
// nothing written.
TEST(IbeWrappedKey, WriterOutputRule) {
    Fields fields;
    fields.names[0] = "kek";
    fields.names[1] = "mac";
    fields.encrypted = Bytes{1, 2, 3};
    const CorxWrappedKeyFields raw = fields.get();
    std::uint64_t needed = 0;
    // A null buffer makes this a length query whatever capacity is claimed with it.
    ASSERT_EQ(CorxWriteWrappedKeyDer(&raw, nullptr, 1000, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    // Each name takes 7 octets (two headers of 2 and 3 letters) and the key 5, so 7 + 7 + 5 = 19,
    // plus 2 for the outer header.
    ASSERT_EQ(needed, 21u);
    Bytes out(needed, 0xEE);
    EXPECT_EQ(CorxWriteWrappedKeyDer(&raw, out.data(), needed - 1, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, Bytes(21, 0xEE));
    // The length output is required even when the buffer is large enough.
    EXPECT_EQ(CorxWriteWrappedKeyDer(&raw, out.data(), needed, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxWriteWrappedKeyDer(nullptr, out.data(), needed, &needed), ZK_ERROR_NULL_ARG);
    // Bytes announced without bytes.
    CorxWrappedKeyFields missing = raw;
    missing.encryptedKey = nullptr;
    EXPECT_EQ(CorxWriteWrappedKeyDer(&missing, out.data(), needed, &needed), ZK_ERROR_NULL_ARG);
    // Starts again from the good fields, so that only one thing is wrong at a time. Here the
    // public key pointer is null while 4 octets are announced.
    missing = raw;
    missing.pubKeyLength = 4;
    EXPECT_EQ(CorxWriteWrappedKeyDer(&missing, out.data(), needed, &needed), ZK_ERROR_NULL_ARG);
}

// The key's stored encoding: from the record's fields, else from the
// alternative; a key that has one keeps it.
TEST(IbeWrappedKey, KeyStoredEncoding) {
    Env env;
    Fields first, second;
    first.names[0] = "kek";
    first.names[1] = "mac";
    first.names[2] = "cards";
    first.encrypted = Bytes{0, 0x11, 0x22, 0x33, 0x44};
    // The public key is given as a complete element, tag 0c and length 0x11 followed by 17
    // characters, not as bare text for the writer to wrap.
    first.pubKey = qbr::test::fromHex("0c11616c696365406578616d706c652e636f6d");
    second.names[0] = "other";
    second.names[1] = "mac";
    second.encrypted = Bytes{};
    int status = 0;
    const Bytes firstDer = *write(first.get(), &status);
    const Bytes secondDer = *write(second.get(), &status);

    // The first member is not a usable address, so the test depends on the encoder reading the
    // fields beside it and never following this pointer.
    CorxWrappedKeyRecord record{reinterpret_cast<void *>(0x5), first.get()};
    const CorxWrappedKeyFields alternative = second.get();
    auto stored = [](const Key &key) { return Bytes(key->encoding.data, key->encoding.data + key->encoding.len); };

    Key fromRecord = newKey(env);
    // Both sources are offered and they differ, which shows that the record takes precedence over
    // the alternative.
    ASSERT_EQ(CorxEncodeWrappedKeyData(fromRecord.get(), &record, &alternative), 0);
    EXPECT_EQ(stored(fromRecord), firstDer);
    // Made once: a second call with other fields changes nothing.
    const unsigned char *block = fromRecord->encoding.data;
    ASSERT_EQ(CorxEncodeWrappedKeyData(fromRecord.get(), nullptr, &alternative), 0);
    // The same address as before: the stored block was neither freed nor rebuilt.
    EXPECT_EQ(fromRecord->encoding.data, block);
    EXPECT_EQ(stored(fromRecord), firstDer);

    Key fromAlternative = newKey(env);
    ASSERT_EQ(CorxEncodeWrappedKeyData(fromAlternative.get(), nullptr, &alternative), 0);
    EXPECT_EQ(stored(fromAlternative), secondDer);
    // The stored encoding reads back to the fields.
    Wrapped value;
    ASSERT_EQ(decode(env, stored(fromRecord), value), 0);
    EXPECT_EQ(itemBytes(value->cardsetName), (Bytes{'c', 'a', 'r', 'd', 's'}));
    EXPECT_EQ(itemBytes(value->pubKey), first.pubKey);

    Key empty = newKey(env);
    EXPECT_EQ(CorxEncodeWrappedKeyData(empty.get(), nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxEncodeWrappedKeyData(nullptr, &record, nullptr), ZK_ERROR_NULL_ARG);
    // A live object of another kind, so it has to be told apart by what it holds, since the
    // pointer itself is valid.
    EXPECT_EQ(CorxEncodeWrappedKeyData(reinterpret_cast<ZkKeyObject *>(env.mp()), &record, nullptr),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(empty->encoding.data, nullptr);
}

// openssl reads what the writer wrote as the structure it is.
TEST(IbeWrappedKey, OpensslParsesWriterOutput) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    Fields fields;
    fields.names[0] = "kek-2024";
    fields.names[1] = "mac-2024";
    fields.names[2] = "cards";
    // 200 octets need the long length form, hence hl=3 for the OCTET STRING. The content adds up
    // to 12 + 12 + 9 + 203 + 19 = 255, the most that a single length octet after 0x81 can say, so
    // the outer header is 3 octets too.
    fields.encrypted = Bytes(200, 0x5A);
    fields.pubKey = qbr::test::fromHex("0c11616c696365406578616d706c652e636f6d");
    int status = 0;
    const Bytes der = *write(fields.get(), &status);
    qbr::test::TempFile file;
    ASSERT_TRUE(qbr::test::writeFile(file.path(), der));
    const std::string text = qbr::test::runCommand("openssl asn1parse -inform DER -i -in " + file.path());
    const char *expected[] = {"d=0  hl=3 l= 255 cons: SEQUENCE",
                              "d=1  hl=2 l=  10 cons:  cont [ 1 ]",
                              "d=2  hl=2 l=   8 prim:   UTF8STRING        :kek-2024",
                              "d=1  hl=2 l=  10 cons:  cont [ 2 ]",
                              "d=2  hl=2 l=   8 prim:   UTF8STRING        :mac-2024",
                              "d=1  hl=2 l=   7 cons:  cont [ 3 ]",
                              "d=2  hl=2 l=   5 prim:   UTF8STRING        :cards",
                              "d=1  hl=3 l= 200 prim:  OCTET STRING",
                              "d=1  hl=2 l=  17 prim:  UTF8STRING        :alice@example.com"};
    // Each search starts at the previous match, so the elements must appear in this order. A line
    // that is not found leaves the position alone, and the later ones are still looked for.
    std::size_t at = 0;
    for (const char *line : expected) {
        const std::size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << text;
        if (found != std::string::npos)
            at = found;
    }
}

// Every allocation made to fail in turn: 3 and nothing left, the key
// without an encoding and no value handed out.
TEST(IbeWrappedKey, AllocationFailuresLeaveNothing) {
    auto &memory = qbr::test::countingMemory();
    Fields fields;
    fields.names[0] = "kek";
    fields.names[1] = "mac";
    fields.encrypted = Bytes{9, 9};
    // 7 + 7 + 4 + 2 = 20 octets of content (0x14): two names, a two-octet key and an empty
    // UTF8String as the public key.
    const Bytes der = qbr::test::fromHex("3014a1050c036b656ba2050c036d6163040200110c00");
    bool encoded = false, decoded = false;
    // Goes on until both calls have succeeded once, each having first failed at its earlier
    // allocations. The limit of 8 stops a run that never gets there, which the last expectation
    // then reports.
    for (long failAt = 1; failAt < 8 && !(encoded && decoded); ++failAt) {
        SCOPED_TRACE(failAt);
        memory.reset();
        {
            // Created before any failure is armed, so only the two calls under test can be hit.
            // The inner block destroys value, key and environment before the live count is read.
            Env env(qbr::test::countingMemoryImpl);
            Key key = newKey(env);
            const CorxWrappedKeyFields raw = fields.get();
            memory.failAt = memory.mallocCalls.load() + failAt;
            const int encode = CorxEncodeWrappedKeyData(key.get(), nullptr, &raw);
            // Armed anew, because encoding has moved the count on. Without this the decoder would
            // be tested against a target counted from before the encoding.
            memory.failAt = memory.mallocCalls.load() + failAt;
            Wrapped value;
            const int read = decode(env, der, value);
            memory.failAt = -1;
            if (encode == 0)
                encoded = true;
            else
                EXPECT_EQ(encode, ZK_ERROR_MEMORY);
            // Checked in both directions: success stores an encoding, and failure leaves none, not
            // even a partial one.
            EXPECT_EQ(encode == 0, key->encoding.data != nullptr);
            if (read == 0)
                decoded = true;
            else
                EXPECT_EQ(read, ZK_ERROR_MEMORY);
            EXPECT_EQ(read == 0, value != nullptr);
        }
        // The counters were reset before the environment existed, so everything must be gone, the
        // environment's own blocks included.
        EXPECT_EQ(memory.live.load(), 0);
    }
    EXPECT_TRUE(encoded && decoded);
}

} // namespace
} // namespace ibe_wrapped_key_test
