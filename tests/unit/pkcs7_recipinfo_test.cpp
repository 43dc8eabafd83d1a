// Tests of the identity a recipient info names: recipient infos made at
// test time by `openssl asn1parse -genconf` from the configurations of
// tests/data/pkcs7/recipinfo, read through the recipient-info template,
// against the golden identity encodings; and the EnvelopedData head
// template (Asn1RecipInfoExtract) over two recipient infos.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkcs7_support.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/recipinfo.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using namespace qbr::test::p7;
using qbr::test::fromHex;
using qbr::test::opensslAvailable;
using qbr::test::readDataFile;
using qbr::test::readFile;
using qbr::test::toHex;

std::string dataDir() { return std::string(QBR_TEST_DATA_DIR); }

// The DER openssl makes of a configuration.
Bytes generated(const std::string &name) {
    // The temporary file must stay in scope until it has been read. With -noout openssl leaves out
    // the printed listing but still writes the DER to the -out path. The exit status is not looked
    // at here, so a failed run has to show in the bytes returned.
    qbr::test::TempFile out;
    qbr::test::runCommand("openssl asn1parse -genconf " + dataDir() + "/pkcs7/recipinfo/" + name +
                          ".cnf -noout -out " + out.path());
    return readFile(out.path());
}

// Makes the length of the n-th element (depth first, entering constructed
// ones) one longer: it then runs past its parent.
void growElement(std::uint8_t *der, std::size_t length, int n) {
    int seen = 0;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, length}};
    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t tag = der[at];
        std::size_t lengthAt = at + 1;
        std::size_t value = der[lengthAt];
        std::size_t header = 2;
        // In the long form the low seven bits count the length bytes that follow. For 30 82 01 2C,
        // k is 2, the value becomes 300 and the header 4 bytes, and lengthAt ends on the last
        // length byte, the one to be raised.
        if (value & 0x80) {
            const std::size_t k = value & 0x7F;
            value = 0;
            for (std::size_t i = 0; i < k; ++i)
                value = (value << 8) | der[lengthAt + 1 + i];
            lengthAt += k;
            header += k;
        }
        // Counting starts at 0 with the outermost element. In 30 05 02 01 07 04 00, n = 0 changes
        // the SEQUENCE, 1 the INTEGER at offset 2 and 2 the empty OCTET STRING at offset 5.
        if (seen++ == n) {
            der[lengthAt] = static_cast<std::uint8_t>(der[lengthAt] + 1);
            return;
        }
        // Bit 0x20 marks a constructed element. Stepping over its header alone makes its first
        // child the next element, while a primitive is passed together with its content.
        at += (tag & 0x20) ? header : header + value;
    }
    FAIL() << "no element " << n;
}

class Pkcs7RecipInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        ASSERT_EQ(ZkCreateIdentityList(ctx(), ZkIdentityListImplMpCtx, context.mp(), &list), 0);
    }
    void TearDown() override { ZkDestroyIdentityList(&list); }
    ZkLibCtx *ctx() const { return context.ctx(); }

    ZkU32 listCount() {
        ZkU32 count = 0, last = 0;
        EXPECT_EQ(ZkGetIdentityListCount(list, &count, &last), 0);
        return count;
    }

    // The list is made from this context, so it is destroyed in TearDown, before the members go
    // away. It starts as null because TearDown also runs when SetUp skipped the test before
    // creating it.
    P7Context context;
    ZkIdentityList *list = nullptr;
};

TEST_F(Pkcs7RecipInfoTest, IdentityTable) {
    for (const auto &line : readDataFile("pkcs7/recipinfo_cases.txt")) {
        const auto &f = line.fields;
        // The fields are the configuration name, the element to grow or a dash, the status of the
        // identity extraction, the expected identity (a golden name, hex after "hex:", or a dash),
        // the status of adding to the list, the number of identities added, and the status of the
        // object decode.
        ASSERT_EQ(f.size(), 7u) << line.lineNumber;
        SCOPED_TRACE(f[0] + " grow " + f[1]);
        const Bytes der = generated(f[0]);
        ASSERT_FALSE(der.empty());
        const unsigned char *p = der.data();
        Asn1RecipientInfo *recipient = d2i_Asn1RecipientInfo(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(recipient, nullptr);
        // The damage is done after the template has parsed the DER, inside the issuerSerial bytes
        // it keeps. A length grown beforehand could have made d2i fail, and the identity
        // extraction would not have been reached.
        if (f[1] != "-")
            growElement(recipient->issuerSerial->data, recipient->issuerSerial->length, std::stoi(f[1]));

        unsigned char *bytes = nullptr;
        ZkU32 length = 0;
        EXPECT_EQ(CorxGetEncodedIdFromRecipInfoAlloc(ctx(), recipient, &bytes, &length), std::stoi(f[2]));
        if (f[3].rfind("hex:", 0) == 0) {
            EXPECT_EQ(toHex(bytes, length), f[3].substr(4));
        } else if (f[3] != "-") {
            EXPECT_EQ(toHex(bytes, length),
                      toHex(readFile(dataDir() + "/identity/goldens/" + f[3] + ".der")));
        }
        if (std::stoi(f[2]) != 0) {
            EXPECT_EQ(bytes, nullptr);
        }
        void *block = bytes;
        ZkFree(ctx(), &block);

        // The list is shared by all rows and keeps growing, so what a row added is measured as a
        // difference. When that is one, the last index names the new entry.
        const ZkU32 before = listCount();
        EXPECT_EQ(AddIdFromIssuerSerial(ctx(), list, recipient, nullptr, 0), std::stoi(f[4]));
        EXPECT_EQ(listCount() - before, static_cast<ZkU32>(std::stoi(f[5])));
        if (f[5] == "1") {
            ZkIdentityObject *identity = nullptr;
            ZkU32 count = 0, last = 0;
            ASSERT_EQ(ZkGetIdentityListCount(list, &count, &last), 0);
            ASSERT_EQ(ZkGetIdentityListIdentity(list, last, &identity), 0);
            EXPECT_EQ(toHex(identity->encoding.data, identity->encoding.len),
                      toHex(readFile(dataDir() + "/identity/goldens/" + f[3] + ".der")));
        }

        // The same recipient info through the recipient-info object, as a
        // finished EnvelopedData reader hands its recipients out: every one
        // whose identity the reader records must read there too, naming the
        // same identity.
        unsigned char *again = nullptr;
        // The input for the object is encoded from the structure and not taken from der, because
        // growElement changed the structure only. Given a null pointer, i2d allocates the buffer
        // itself, and OPENSSL_free has to release it.
        const int againLength = i2d_Asn1RecipientInfo(recipient, &again);
        ASSERT_GT(againLength, 0);
        const Bytes reencoded(again, again + againLength);
        OPENSSL_free(again);
        ZkRecipientInfoObject *object = nullptr;
        ASSERT_EQ(ZkCreateRecipientInfoObject(ctx(), ZkRecipientInfoImplMpCtx, context.mp(), &object), 0);
        const int decoded = ZkDecodeRecipientInfo(reencoded.data(), static_cast<ZkU32>(reencoded.size()), nullptr, 0,
                                                  nullptr, nullptr, 0, nullptr, object);
        EXPECT_EQ(decoded, std::stoi(f[6]));
        // A golden identity the walk found is one the reader records.
        const bool golden = f[3] != "-" && f[3].rfind("hex:", 0) != 0;
        if (golden && f[2] == "0") {
            EXPECT_EQ(decoded, 0) << "a recipient the reader records must read as an object";
        }
        if (decoded == 0 && golden) {
            ZkIdentityObject *named = nullptr;
            ASSERT_EQ(ZkGetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, reinterpret_cast<void **>(&named)),
                      0);
            EXPECT_EQ(toHex(named->encoding.data, named->encoding.len),
                      toHex(readFile(dataDir() + "/identity/goldens/" + f[3] + ".der")));
        }
        ZkDestroyRecipientInfoObject(&object);
        Asn1RecipientInfo_free(recipient);
    }
}

TEST_F(Pkcs7RecipInfoTest, ArgumentStatuses) {
    const Bytes der = generated("utf8_email_v1");
    const unsigned char *p = der.data();
    Asn1RecipientInfo *recipient = d2i_Asn1RecipientInfo(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(recipient, nullptr);
    unsigned char *bytes = nullptr;
    ZkU32 length = 0;
    EXPECT_EQ(CorxGetEncodedIdFromRecipInfoAlloc(nullptr, recipient, &bytes, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetEncodedIdFromRecipInfoAlloc(ctx(), nullptr, &bytes, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxGetEncodedIdFromRecipInfoAlloc(ctx(), recipient, nullptr, &length), ZK_ERROR_NULL_ARG);
    // A pointer that is not null but leads to another kind of object must be told apart from a
    // missing argument, hence a different status from the three calls above.
    EXPECT_EQ(CorxGetEncodedIdFromRecipInfoAlloc(reinterpret_cast<ZkLibCtx *>(list), recipient, &bytes, &length),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(AddIdFromIssuerSerial(ctx(), nullptr, recipient, nullptr, 0), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(AddIdFromIssuerSerial(nullptr, list, recipient, nullptr, 0), ZK_ERROR_NULL_ARG);
    // Schema decoders that do not know the schema: skipped, nothing added.
    ZkIdentitySchemaDecode appOnly[1] = {ZkIdentitySchemaDecodeAppId};
    EXPECT_EQ(AddIdFromIssuerSerial(ctx(), list, recipient, appOnly, 1), 0);
    // The zero also covers the refused calls above. In other tests a null decoder array with count
    // 0 does add identities, so it is the explicit array that shuts this one out.
    EXPECT_EQ(listCount(), 0u);
    Asn1RecipientInfo_free(recipient);
}

TEST_F(Pkcs7RecipInfoTest, ExtractTemplateRoundTrip) {
    const Bytes der = generated("extract_two");
    ASSERT_FALSE(der.empty());
    const unsigned char *p = der.data();
    Asn1RecipInfoExtract *extract = d2i_Asn1RecipInfoExtract(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(extract, nullptr);
    // d2i moves p past what it consumed, so this shows that no bytes were left over behind the
    // template.
    EXPECT_EQ(p, der.data() + der.size());
    ASSERT_EQ(sk_Asn1RecipientInfo_num(extract->recipInfo), 2);
    // The input fills one of the two ignored fields and omits the other. The byte comparison after
    // i2d then shows that the present one is carried through and the absent one is not invented.
    EXPECT_NE(extract->ignore1, nullptr);
    EXPECT_EQ(extract->ignore2, nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(AddIdFromIssuerSerial(ctx(), list, sk_Asn1RecipientInfo_value(extract->recipInfo, i), nullptr, 0),
                  0);
    EXPECT_EQ(listCount(), 2u);
    unsigned char *again = nullptr;
    const int n = i2d_Asn1RecipInfoExtract(extract, &again);
    ASSERT_GT(n, 0);
    EXPECT_EQ(toHex(again, static_cast<std::size_t>(n)), toHex(der));
    OPENSSL_free(again);
    Asn1RecipInfoExtract_free(extract);
    Asn1RecipInfoExtract *fresh = Asn1RecipInfoExtract_new();
    EXPECT_NE(fresh, nullptr);
    Asn1RecipInfoExtract_free(fresh);
}

// The configurations are what their script writes.
TEST_F(Pkcs7RecipInfoTest, ConfigurationsMatchTheirScript) {
    int status = 0;
    qbr::test::runCommand("python3 " + dataDir() + "/../tools/make_recipinfo_configs.py --check", status);
    EXPECT_EQ(status, 0);
}

} // namespace
