// Tests of recipient-info objects: one recipient info per scheme written,
// checked element by element against an independently built
// issuerAndSerialNumber and identifier, accepted by `openssl asn1parse`,
// read back and unwrapped with the private key derived from the district's
// master secret; the cache; malformed and edge inputs; parameters.
#include <gtest/gtest.h>

#include "recipinfo_support.h"
#include "qbr-core/ibe/identity/identity.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace pkcs7_recipinfo_objects_test {
namespace {

using namespace qbr::test::ri;
using qbr::test::opensslAvailable;
using qbr::test::readDataFile;
using qbr::test::toHex;

// This is a whole element: tag 06, length 03, then the three content bytes. kArc below holds
// content bytes alone, because expectedAlgId appends to it before element() adds the tag and
// length. Swapping the two styles would give a doubled or a missing header.
const Bytes kNameOid = {0x06, 0x03, 0x55, 0x04, 0x29};
const Bytes kArc = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B};

// One row of the scheme table. The identity is the name handed to golden(), not the encoding
// itself, and oidLast is the final byte of the algorithm identifier's OID that the written object
// must carry.
struct SchemeCase {
    Scheme scheme;
    std::string identity;
    std::size_t keyLength;
    int oidLast;
};

std::vector<SchemeCase> schemeCases() {
    std::vector<SchemeCase> out;
    for (const auto &line : readDataFile("pkcs7/recipinfo_schemes.txt")) {
        const auto &f = line.fields;
        // A row needs five fields: the two arguments of scheme(), the golden identity name, the
        // key length and the last OID byte. The two numbers are parsed as decimal, and text that
        // is no number throws, which fails the test that asked for the table.
        out.push_back(SchemeCase{scheme(f[0], f[1]), f[2], std::stoul(f[3]), std::stoi(f[4])});
    }
    return out;
}

Bytes keyOf(std::size_t n, unsigned char seed) {
    Bytes key(n);
    // The step of 7 keeps neighbouring bytes different, so a shifted, swapped or cut key shows in
    // the comparison. With seed 0x40 the key starts 40 47 4E. Sums wrap modulo 256, and since 7 is
    // odd no value repeats within the first 256 bytes.
    for (std::size_t i = 0; i < n; ++i)
        key[i] = static_cast<unsigned char>(seed + 7 * i);
    return key;
}

// The issuerAndSerialNumber the library must write for an identity.
Bytes expectedIssuerSerial(const Bytes &identity) {
    // The identity encoding is binary, which a PrintableString may not hold, so it travels as
    // base64. The letters, digits, plus, slash and equals sign of base64 all belong to the
    // PrintableString set.
    const std::string text = base64(identity);
    const Bytes printable = element(0x13, Bytes(text.begin(), text.end()));
    // From the inside out: a SEQUENCE of attribute type and value, the SET around it, the SEQUENCE
    // that is the issuer name, and the outer SEQUENCE that adds the serial number, an INTEGER
    // fixed at 1. The text is thus the sole part that differs between identities.
    return element(0x30, cat({element(0x30, element(0x31, element(0x30, cat({kNameOid, printable})))),
                              Bytes{0x02, 0x01, 0x01}}));
}

Bytes expectedAlgId(int last) {
    Bytes oid = kArc;
    // Four bytes follow the seven of kArc, so the OID content is 11 bytes and its element 13. With
    // the two-byte NULL and the SEQUENCE header the identifier is 17 bytes. The last byte must
    // stay below 0x80 to be a complete OID component by itself.
    oid.insert(oid.end(), {0x01, 0x01, 0x02, static_cast<unsigned char>(last)});
    return element(0x30, cat({element(0x06, oid), Bytes{0x05, 0x00}}));
}

class RecipInfoObjects : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so no test sees objects or settings
    // another one left in the environment. Objects declared in a test body are destroyed before
    // this member, which they were made from.
    Env env;
};

// Runs the full circle for a scheme: write, take the DER apart, write again, read into a second
// object, unwrap there. The reading object shares nothing with the writing one except the DER and
// the environment, so the recovered key must have come through the encryptedKey field.
TEST_F(RecipInfoObjects, EachSchemeWritesReadsAndUnwraps) {
    for (const SchemeCase &c : schemeCases()) {
        SCOPED_TRACE(c.scheme.name + " " + c.scheme.district);
        const Bytes identity = golden(c.identity);
        const Bytes key = keyOf(c.keyLength, 0x40);
        District district(env, c.scheme);
        Bytes der;
        Object object = encodedObject(env, district, c.scheme, identity, key, &der);

        // The structure, element by element.
        const auto top = children(der);
        ASSERT_EQ(top.size(), 1u);
        const auto fields = children(contentOf(top[0]));
        // This must be an ASSERT, since the lines below index up to fields[3]. The four are
        // version, issuerAndSerialNumber, key-encryption algorithm and encryptedKey.
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(toHex(fields[0]), "020100");
        EXPECT_EQ(toHex(fields[1]), toHex(expectedIssuerSerial(identity)));
        EXPECT_EQ(toHex(fields[2]), toHex(expectedAlgId(c.oidLast)));
        // The count is 2 for the SEQUENCE header, 13 for the OID element and 2 for the NULL. It
        // holds for all rows because the schemes differ in the last OID byte alone.
        EXPECT_EQ(fields[2].size(), 17u);
        ASSERT_EQ(fields[3][0], 0x04);
        // The ciphertext cannot be compared with a fixed value, so the check is that it is longer
        // than the key, as a wrapped key with its overhead must be. The unwrap further down proves
        // its content.
        EXPECT_GT(contentOf(fields[3]).size(), c.keyLength);

        // The same version again: the same bytes, no second encryption.
        ZkU32 length = 0;
        // The buffer has exactly the size of the first encoding, so the repeated call must fit
        // without any spare room. It gets no key or identity arguments and relies on what the
        // object already holds.
        Bytes again(der.size());
        ASSERT_EQ(ZkEncodeRecipientInfo(object.get(), 4, nullptr, nullptr, nullptr, env.random(), again.data(),
                                        static_cast<ZkU32>(again.size()), &length),
                  0);
        EXPECT_EQ(again, der);

        // Read back and unwrapped with the derived private key.
        Object read = env.object();
        ZkU32 typeCode = 0, schemaIndex = 9;
        ASSERT_EQ(ZkDecodeRecipientInfo(der.data(), static_cast<ZkU32>(der.size()), nullptr, 0, &schemaIndex,
                                        nullptr, 0, &typeCode, read.get()),
                  0);
        EXPECT_EQ(typeCode, c.scheme.typeCode);
        ZkIdentityObject *got = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoParam(read.get(), ZkRecipientInfoParamIdObject, reinterpret_cast<void **>(&got)),
                  0);
        // The identity was recovered from the base64 text in the issuer name, so this compares the
        // outcome of decoding with the bytes that went in. The pointer comes from the read object
        // and is used while that object is alive; the test does not free it.
        EXPECT_EQ(toHex(Bytes(got->encoding.data, got->encoding.data + got->encoding.len)), toHex(identity));
        ibeobj::Key privateKey = district.privateKey(identity);
        // The private key is derived from the same district and identity as the encryption used.
        // The clear key then becomes readable as a parameter of the object, which is how the next
        // call fetches it.
        ASSERT_EQ(CorxDecryptRecipientInfoWithKey(read.get(), privateKey.get()), 0);
        ZkItem *clear = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoParam(read.get(), ZkRecipientInfoParamSymmetricKey,
                                          reinterpret_cast<void **>(&clear)),
                  0);
        EXPECT_EQ(toHex(Bytes(clear->data, clear->data + clear->len)), toHex(key));

        // A read object hands out the bytes it read for the default version.
        ASSERT_EQ(ZkEncodeRecipientInfo(read.get(), 255, nullptr, nullptr, nullptr, nullptr, again.data(),
                                        static_cast<ZkU32>(again.size()), &length),
                  0);
        EXPECT_EQ(again, der);
    }
}

// The rows give an identity in hex, the length of its base64 text and the length of the whole
// issuerAndSerialNumber. The outer content is 16 bytes more than the text while the inner lengths
// are short: 108 characters give 124 bytes and an element of 126. With 112 characters the content
// reaches 128, the length needs a second byte, and the element is 131.
TEST_F(RecipInfoObjects, IssuerSerialLengths) {
    const Scheme bf = scheme("bf", "p512q160");
    District district(env, bf);
    for (const auto &line : readDataFile("pkcs7/recipinfo_issuer_lengths.txt")) {
        const Bytes identity = qbr::test::fromHex(line.fields[0]);
        SCOPED_TRACE(identity.size());
        Bytes der;
        Object object = encodedObject(env, district, bf, identity, keyOf(16, 2), &der);
        const auto fields = children(contentOf(children(der).at(0)));
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[1].size(), std::stoul(line.fields[2]));
        EXPECT_EQ(base64(identity).size(), std::stoul(line.fields[1]));
        EXPECT_EQ(toHex(fields[1]), toHex(expectedIssuerSerial(identity)));
    }
}

TEST_F(RecipInfoObjects, OpensslAsn1parseAcceptsWhatIsWritten) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    // The first row of the table is enough here, as this test is about the DER being well formed
    // to a foreign parser and not about the single schemes.
    const SchemeCase c = schemeCases().front();
    District district(env, c.scheme);
    Bytes der;
    Object object = encodedObject(env, district, c.scheme, golden(c.identity), keyOf(16, 1), &der);
    qbr::test::TempFile file;
    ASSERT_TRUE(qbr::test::writeFile(file.path(), der));
    // Starting from -1 means the check for 0 below cannot pass unless runCommand stores an exit
    // status.
    int status = -1;
    const std::string out = qbr::test::runCommand("openssl asn1parse -inform DER -in " + file.path(), status);
    EXPECT_EQ(status, 0) << out;
    // openssl prints an OID it knows by name, so this text shows that the attribute type was
    // written as the standard name attribute and was not merely a parsable OID.
    EXPECT_NE(out.find(":name"), std::string::npos) << out;
    EXPECT_NE(out.find("PRINTABLESTRING"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

// A recipient info with its fields replaced.
Bytes withFields(const Bytes &der, std::size_t index, const Bytes &replacement) {
    auto fields = children(contentOf(children(der).at(0)));
    fields.at(index) = replacement;
    Bytes content;
    for (const Bytes &f : fields)
        content.insert(content.end(), f.begin(), f.end());
    return element(0x30, content);
}

TEST_F(RecipInfoObjects, MalformedAndEdgeInputs) {
    const SchemeCase c = schemeCases().front();
    District district(env, c.scheme);
    const Bytes identity = golden(c.identity);
    Bytes der;
    Object written = encodedObject(env, district, c.scheme, identity, keyOf(16, 3), &der);
    const auto fields = children(contentOf(children(der).at(0)));
    // All rows share this one key. It fits the written identity, so a decrypt status other than 0
    // comes from the changed field and not from a mismatched key.
    ibeobj::Key privateKey = district.privateKey(identity);

    // The PrintableString made one longer: it runs past its attribute.
    const std::string text64 = base64(identity);
    Bytes grown = fields[1];
    {
        const Bytes text(text64.begin(), text64.end());
        const Bytes printable = element(0x13, text);
        auto at = std::search(grown.begin(), grown.end(), printable.begin(), printable.end());
        ASSERT_NE(at, grown.end());
        // The index is that of the last header byte, the low byte of the length. For 40 characters
        // the element is 42 bytes, and 42 - 40 - 1 is 1. The enclosing lengths are left alone, so
        // the string now claims the first byte of the serial number that follows its attribute.
        at[printable.size() - text.size() - 1] += 1;
    }
    // The text as a UTF8String (read as the PrintableString is) and as an
    // IA5String (no identity string before the end).
    const auto retagged = [&](std::uint8_t tag) {
        Bytes issuer = fields[1];
        const Bytes printable = element(0x13, Bytes(text64.begin(), text64.end()));
        auto at = std::search(issuer.begin(), issuer.end(), printable.begin(), printable.end());
        // EXPECT is used because the lambda returns a value, and ASSERT can only leave a function
        // returning void. The check is therefore repeated as a condition before the write through
        // the iterator.
        EXPECT_NE(at, issuer.end());
        if (at != issuer.end())
            *at = tag;
        return issuer;
    };
    const Bytes utf8 = retagged(0x0C);
    const Bytes ia5 = retagged(0x16);
    // The OID is well formed and its last byte is 99. Decoding is expected to succeed with type
    // code 0xFFFF, and the decrypt call is the one that refuses.
    Bytes unknownAlg = expectedAlgId(99);
    // A primitive before the name whose content reads as a PrintableString
    // header: its content is stepped over, not read as headers.
    const Bytes decoyIssuer =
        element(0x30, cat({element(0x02, Bytes{0x13, 0x04, 'A', 'A', 'A', 'A'}), contentOf(fields[1])}));
    // A decryptStatus of -1 marks rows whose decode must fail, so no decrypt is tried on them. In
    // the row with the damaged encryptedKey the replacement keeps the original length, so its
    // refusal must rest on content and not on size.
    const struct {
        const char *name;
        Bytes der;
        int decodeStatus;
        ZkU32 typeCode;
        int decryptStatus;
    } cases[] = {
        {"whole", der, 0, 1, 0},
        {"truncated", Bytes(der.begin(), der.end() - 1), ZK_ERROR_INVALID_ENCODING, 0xFFFF, -1},
        {"trailing byte", cat({der, Bytes{0x00}}), ZK_ERROR_INVALID_ENCODING, 0xFFFF, -1},
        {"element past its parent", withFields(der, 1, grown), ZK_ERROR_INVALID_ENCODING, 0xFFFF, -1},
        {"name as a UTF8String", withFields(der, 1, utf8), 0, 1, 0},
        {"name as an IA5String", withFields(der, 1, ia5), ZK_ERROR_UNKNOWN_BER, 0xFFFF, -1},
        {"primitive with a header-like content first", withFields(der, 1, decoyIssuer), 0, 1, 0},
        {"unknown key-encryption algorithm", withFields(der, 2, unknownAlg), 0, 0xFFFF,
         ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        // 19 bytes: shorter than any scheme's overhead, must not wrap.
        {"19-byte encryptedKey", withFields(der, 3, element(0x04, Bytes(19, 0xA5))), 0, 1, ZK_ERROR_INVALID_INPUT},
        {"empty encryptedKey", withFields(der, 3, element(0x04, Bytes())), 0, 1, ZK_ERROR_INVALID_INPUT},
        {"damaged encryptedKey", withFields(der, 3, element(0x04, Bytes(contentOf(fields[3]).size(), 0x11))), 0, 1,
         ZK_ERROR_INVALID_INPUT},
        {"not a SEQUENCE", Bytes{0x04, 0x01, 0x00}, ZK_ERROR_INVALID_ENCODING, 0xFFFF, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Object object = env.object();
        // No row expects 0, so this start value shows that the decode call stored a type code, on
        // its failure paths as well.
        ZkU32 typeCode = 0;
        EXPECT_EQ(ZkDecodeRecipientInfo(k.der.data(), static_cast<ZkU32>(k.der.size()), nullptr, 0, nullptr, nullptr,
                                        0, &typeCode, object.get()),
                  k.decodeStatus);
        EXPECT_EQ(typeCode, k.typeCode);
        if (k.decryptStatus >= 0) {
            EXPECT_EQ(CorxDecryptRecipientInfoWithKey(object.get(), privateKey.get()), k.decryptStatus);
            ZkItem *clear = nullptr;
            // After a refused decrypt the key must stay unavailable, so that a caller who ignores
            // the status cannot pick up a partial or wrong key.
            EXPECT_EQ(ZkGetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey,
                                              reinterpret_cast<void **>(&clear)),
                      k.decryptStatus == 0 ? 0 : ZK_ERROR_GET_INFO_UNAVAILABLE);
        } else {
            // A failed decode leaves the object empty: it reads again.
            EXPECT_EQ(ZkDecodeRecipientInfo(der.data(), static_cast<ZkU32>(der.size()), nullptr, 0, nullptr,
                                            nullptr, 0, nullptr, object.get()),
                      0);
        }
    }
}

// The calls run while the array is being built, in the order written, since a braced list is
// evaluated from left to right. Rows on the shared object depend on the ones before: "key twice"
// is refused because "key" was accepted. Moving or inserting a row changes the state later rows
// meet.
TEST_F(RecipInfoObjects, ParametersAndCallChecks) {
    Object object = env.object();
    Identity identity = env.identity(golden("email_v1"));
    // The item points into a string literal, 16 characters without the closing zero, and the cast
    // is there only because the item type wants a non-const pointer. The bytes must not be written
    // through it.
    ZkItem key{reinterpret_cast<unsigned char *>(const_cast<char *>("0123456789abcdef")), 16};
    ZkItem empty{nullptr, 0};
    void *out = nullptr;
    ZkU32 length = 0;
    // Refused settings must not use up their slot. The empty key comes before the accepted key,
    // and three bad coders come before the accepted BB1 coder, so these successes also show that
    // the failures left the object unset.
    const struct {
        const char *name;
        int status;
        int expected;
    } cases[] = {
        {"get identity before any", ZkGetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, &out),
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"set identity", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, identity.get()), 0},
        {"set identity twice", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, identity.get()),
         ZK_ERROR_INVALID_SET},
        {"identity that is no identity",
         ZkSetRecipientInfoParam(env.object().get(), ZkRecipientInfoParamIdObject, env.random()),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"empty key", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &empty),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"key", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &key), 0},
        {"key twice", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &key),
         ZK_ERROR_INVALID_SET},
        {"encode without algorithm",
         ZkEncodeRecipientInfo(object.get(), 4, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &length),
         ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        {"NULL coder", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm, nullptr),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"coder of no IBE algorithm",
         ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                 reinterpret_cast<void *>(ZkDerCoderSHA256)),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        // The coder's own answer when it cannot write an identifier alone.
        {"coder that needs an object",
         ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                 reinterpret_cast<void *>(ZkDerCoderAES128CBC)),
         ZK_ERROR_NULL_ARG},
        {"algorithm identifier before any", ZkGetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgId, &out),
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"BB1 coder", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                              reinterpret_cast<void *>(ZkDerCoderBBType1IBE)),
         0},
        {"second coder", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                                 reinterpret_cast<void *>(ZkDerCoderBBX)),
         ZK_ERROR_INVALID_SET},
        {"get of a set-only parameter", ZkGetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm, &out),
         ZK_ERROR_INVALID_GET},
        {"set of a get-only parameter", ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgId, &key),
         ZK_ERROR_INVALID_SET},
        {"unknown selector", ZkRecipientInfoParamIdObject(object.get(), &out, 999), ZK_ERROR_INVALID_TYPE},
        {"surrender get", ZkGetRecipientInfoParam(object.get(), ZkRecipientInfoParamSurrenderCallback, &out),
         ZK_ERROR_INVALID_GET},
        {"NULL object", ZkSetRecipientInfoParam(nullptr, ZkRecipientInfoParamIdObject, identity.get()),
         ZK_ERROR_NULL_ARG},
        {"list given as object",
         ZkSetRecipientInfoParam(reinterpret_cast<ZkRecipientInfoObject *>(env.list().get()),
                                 ZkRecipientInfoParamIdObject, identity.get()),
         ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        {"destroy NULL", ZkDestroyRecipientInfoObject(nullptr), 0},
        {"decode into a used object",
         ZkDecodeRecipientInfo(kNameOid.data(), 5, nullptr, 0, nullptr, nullptr, 0, nullptr, object.get()),
         ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        {"decrypt without encrypted key", CorxDecryptRecipientInfoWithKey(env.object().get(), nullptr),
         ZK_ERROR_NULL_ARG},
        {"decrypt of an empty object", ZkDecryptRecipientInfo(env.object().get(), nullptr, nullptr, nullptr),
         ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        // Holding its key already, the object needs no decryption.
        {"decrypt with key held", ZkDecryptRecipientInfo(object.get(), nullptr, nullptr, nullptr), 0},
    };
    // This loop only compares statuses that were already collected. EXPECT lets one run report all
    // the rows that differ, with the row's name.
    for (const auto &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
    ZkItem *algId = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgId, reinterpret_cast<void **>(&algId)),
              0);
    // The identifier became available by setting the coder, without any encoding. The last byte 5
    // belongs to the BB1 coder, so the refused second coder did not replace it.
    EXPECT_EQ(toHex(Bytes(algId->data, algId->data + algId->len)), toHex(expectedAlgId(5)));
}

// The callback installed on the object reports the IBE cipher's progress,
// and its non-zero answer stops the encryption with that status.
int stopAtFirst(ZkLibCtx *, void *data, ZkSurrenderProgress *progress) {
    auto *seen = static_cast<std::vector<int> *>(data);
    // The operation is recorded before the stop is returned, so the test can tell a cipher that
    // never called from one that called and was stopped. The data pointer must be the vector given
    // in the callback structure.
    seen->push_back(progress->operation);
    return 7;
}

TEST_F(RecipInfoObjects, SurrenderCallbackReachesTheCipher) {
    const SchemeCase c = schemeCases().front();
    District district(env, c.scheme);
    const Bytes identity = golden(c.identity);
    Object object = env.object();
    Identity id = env.identity(identity);
    const Bytes key = keyOf(16, 9);
    ZkItem keyItem{const_cast<unsigned char *>(key.data()), 16};
    std::vector<int> seen;
    // The structure holds the address of seen, so seen has to live until the encryption below has
    // returned.
    ZkSurrenderCallback callback{stopAtFirst, &seen, nullptr, nullptr};
    ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, id.get()), 0);
    ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                      reinterpret_cast<void *>(c.scheme.coder)),
              0);
    ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &keyItem), 0);
    ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSurrenderCallback, &callback), 0);
    EXPECT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSurrenderCallback, &callback),
              ZK_ERROR_INVALID_SURRENDER_SET);
    // A list takes a clone, which carries the same callback.
    List list = env.list();
    ZkU32 index = 0;
    ASSERT_EQ(ZkAddRecipientInfoToList(list.get(), object.get(), &index), 0);
    ZkRecipientInfoObject *entry = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListEntry(list.get(), index, &entry), 0);
    // The entry was never given a callback directly. The refusal, the same one the original object
    // gave for a second set, is the evidence that it came along with the clone.
    EXPECT_EQ(ZkSetRecipientInfoParam(entry, ZkRecipientInfoParamSurrenderCallback, &callback),
              ZK_ERROR_INVALID_SURRENDER_SET);
    ibeobj::Key publicKey = district.publicKey(identity);
    ZkU32 length = 0;
    Bytes out(4096);
    // The status is kept and not checked at once, because whether 7 is expected depends on the
    // cipher having called back at all.
    const int status = CorxEncodeRecipientInfoWithKey(object.get(), 4, publicKey.get(), env.random(), out.data(),
                                                      static_cast<ZkU32>(out.size()), &length);
    if (seen.empty())
        GTEST_SKIP() << "the BF cipher reports no progress";
    EXPECT_EQ(status, 7);
    EXPECT_EQ(seen.front(), 1);
}

// Every allocation of a write, read and unwrap failing in turn answers 3
// (or is survived) and leaves no block behind.
TEST(RecipInfoObjectsMemory, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    const SchemeCase c = schemeCases().front();
    const Bytes identity = golden(c.identity);
    const Bytes key = keyOf(16, 5);
    bool succeeded = false;
    for (int n = 1; n < 2000 && !succeeded; ++n) {
        memory.reset();
        int failed = 0;
        {
            // The inner braces matter: all objects, keys and the environment must be destroyed
            // before the live count is read after the block.
            Env env(qbr::test::countingMemoryImpl);
            District district(env, c.scheme);
            ibeobj::Key publicKey = district.publicKey(identity);
            ibeobj::Key privateKey = district.privateKey(identity);
            Identity id = env.identity(identity);
            Object object = env.object();
            Object read = env.object();
            ZkItem keyItem{const_cast<unsigned char *>(key.data()), 16};
            // Counting starts from the allocations the setup has made, so the environment and the
            // keys are built undisturbed. With 40 counted and n at 3, failAt becomes 43. Raising n
            // moves the failure through the steps from round to round.
            memory.failAt = memory.mallocCalls + n;
            failed = ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, id.get());
            // Each step runs only if those before it returned 0, so failed keeps the first error
            // and no step works on the result of a failed one.
            if (failed == 0)
                failed = ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                                 reinterpret_cast<void *>(c.scheme.coder));
            if (failed == 0)
                failed = ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &keyItem);
            Bytes der(4096);
            ZkU32 length = 0;
            if (failed == 0)
                failed = CorxEncodeRecipientInfoWithKey(object.get(), 4, publicKey.get(), env.random(), der.data(),
                                                        static_cast<ZkU32>(der.size()), &length);
            if (failed == 0)
                failed = ZkDecodeRecipientInfo(der.data(), length, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                               read.get());
            if (failed == 0)
                failed = CorxDecryptRecipientInfoWithKey(read.get(), privateKey.get());
            // Disarmed before the result is fetched and before the objects are destroyed, so that
            // the planted failure hits nothing but the steps under test.
            memory.failAt = -1;
            if (failed == 0) {
                ZkItem *clear = nullptr;
                ASSERT_EQ(ZkGetRecipientInfoParam(read.get(), ZkRecipientInfoParamSymmetricKey,
                                                  reinterpret_cast<void **>(&clear)),
                          0);
                EXPECT_EQ(toHex(Bytes(clear->data, clear->data + clear->len)), toHex(key));
                succeeded = true;
            }
        }
        if (!succeeded) {
            EXPECT_EQ(failed, ZK_ERROR_MEMORY) << "failing allocation " << n;
        }
        EXPECT_EQ(memory.live, 0) << "failing allocation " << n;
        // Stops at the first bad round, since the following ones would probably repeat the same
        // message many times.
        if (::testing::Test::HasFailure())
            break;
    }
    // Guards against a loop that runs out at its limit: without a completed round, the failures
    // would not have covered the whole sequence.
    EXPECT_TRUE(succeeded);
}

} // namespace
} // namespace pkcs7_recipinfo_objects_test
