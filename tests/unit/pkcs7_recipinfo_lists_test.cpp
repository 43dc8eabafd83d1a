// Tests of recipient-info lists and the recipient-info block: entries and
// their statuses, type-1 lists of mixed schemes read back and unwrapped,
// blocks under a secret value checked against SHA-1 and AES-128-CBC of
// OpenSSL's EVP interface (RFC 3565 identifier), wrong secrets, clear
// blocks, the bound of 1,024 recipient infos, the identities of a SET OF
// recipient infos, clones and allocation failures.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "qbr-core/ibe/identity/idlist.h"
#include "recipinfo_support.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace pkcs7_recipinfo_lists_test {
namespace {

using namespace qbr::test::ri;
using qbr::test::readDataFile;
using qbr::test::toHex;

// The first 15 bytes of the identifier, ending with the header of a 16-byte OCTET STRING. The
// outer length 0x1D, 29, already counts the IV, so this is valid DER only once 16 bytes are
// appended, 31 in all.
const Bytes kAes128CbcHead = {0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x01, 0x02, 0x04, 0x10};

// An IV of one repeated byte is easy to tell apart from the random IV the library draws when it
// writes a block.
Bytes aes128CbcId(unsigned char fill) {
    Bytes id = kAes128CbcHead;
    id.insert(id.end(), 16, fill);
    return id;
}

// Sixteen different bytes, so a swapped or shifted key does not compare equal. The length is that
// of an AES-128 key.
const Bytes kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Bytes kSecret = {'s', 'h', 'a', 'r', 'e', 'd', '-', 's', 'e', 'c', 'r', 'e', 't'};

// Borrows the bytes of b without copying them, so b must outlive the item. Pass a named vector and
// not a temporary.
ZkItem itemOf(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }

// Reads the key of a single entry. Empty means the object holds no key, not that an empty key was
// found.
Bytes keyOf(ZkRecipientInfoObject *object) {
    ZkItem *key = nullptr;
    if (ZkGetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, reinterpret_cast<void **>(&key)) != 0)
        return {};
    return Bytes(key->data, key->data + key->len);
}

// Reads the key of the list, which is kept apart from those of its entries: after a clear block is
// read, the list has a key while its entries have none.
Bytes listKey(ZkRecipientInfoList *list) {
    ZkItem *key = nullptr;
    if (ZkGetRecipientInfoListParam(list, ZkRecipientInfoListParamSymmetricKey, reinterpret_cast<void **>(&key)) != 0)
        return {};
    return Bytes(key->data, key->data + key->len);
}

// AES-128-CBC of OpenSSL's EVP interface, PKCS #5 padding.
Bytes evpCbc(bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in, bool *ok = nullptr) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one 16-byte block, so 32 spare bytes are enough in both directions.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    // The chain stops at the first call that fails. When decrypting, EVP_CipherFinal_ex is the
    // call that notices bad padding, so good also tells whether the padding was right.
    const bool good = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
                      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok != nullptr)
        *ok = good;
    // A failed run gives an empty result instead of the part already decrypted. The update call
    // wrote n bytes and the final call m more.
    out.resize(good ? static_cast<std::size_t>(n + m) : 0);
    return out;
}

// The block key computed apart: the first 16 bytes of SHA-1 over the
// recipientInfos element and the secret.
Bytes blockKey(const Bytes &recipientInfos, const Bytes &secret) {
    // The tag and length of the recipientInfos element are hashed with its content, so callers
    // pass the whole element. The order matters: element first, secret second.
    Bytes all = cat({recipientInfos, secret});
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(all.data(), all.size(), digest);
    // SHA-1 gives 20 bytes and AES-128 takes 16, so the last four are dropped.
    return Bytes(digest, digest + 16);
}

class RecipInfoLists : public ::testing::Test {
protected:
    void SetUp() override {
        bf = scheme("bf", "p512q160");
        // The district needs both env and the loaded scheme, so it can only be made here and is
        // held by pointer until then.
        district = std::make_unique<District>(env, bf);
    }
    // A list of recipient infos for the identities, all under kKey.
    List filled(const std::vector<std::string> &identities, ZkU32 version = 4) {
        List list = env.list();
        for (const std::string &name : identities) {
            // The object is released at the end of each turn, while the tests go on using the
            // list's entries. The version is handed on so that entries and block can be written
            // with the same one.
            Object object = encodedObject(env, *district, bf, golden(name), kKey, nullptr, version);
            EXPECT_EQ(ZkAddRecipientInfoToList(list.get(), object.get(), nullptr), 0);
        }
        return list;
    }
    // Prepares a list for encoding type 2, which needs a secret value. The ASSERT macros return
    // from this helper only, so a failure here is recorded but does not stop the calling test.
    void protect(ZkRecipientInfoList *list, const Bytes &secret) {
        const Bytes id = aes128CbcId(0x5A);
        ZkItem secretItem = itemOf(secret);
        ZkRecipientInfoSymAlgInfo algorithm{nullptr, 0, id.data(), static_cast<ZkU32>(id.size())};
        ASSERT_EQ(ZkSetRecipientInfoListParam(list, ZkRecipientInfoListParamSecretValue, &secretItem), 0);
        ASSERT_EQ(ZkSetRecipientInfoListParam(list, ZkRecipientInfoListParamSymmetricAlgorithm, &algorithm), 0);
    }
    // Hands back the raw status so that callers can test for errors. A secret, where the block
    // needs one, must already be set on the list, because the block is unwrapped during decoding.
    int decode(const Bytes &der, ZkRecipientInfoList *list) {
        return ZkDecodeRecipientInfoList(der.data(), static_cast<ZkU32>(der.size()), nullptr, 0, nullptr, 0, list);
    }
    // Members are destroyed in reverse order, so the district goes before the environment it was
    // built on. Keep env first.
    Env env;
    Scheme bf;
    std::unique_ptr<District> district;
};

TEST_F(RecipInfoLists, InactiveEntriesAreLeftOut) {
    List list = filled({"email_v1", "app_serial128", "app_serial0"});
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 1, 0), 0);
    ZkU32 count = 0, last = 9;
    // Switching entry 1 off does not renumber the others: the count falls to 2 active entries,
    // while the last index stays 2.
    ASSERT_EQ(ZkGetRecipientInfoListCount(list.get(), &count, &last), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(last, 2u);
    ZkRecipientInfoObject *entry = nullptr;
    // A switched-off entry answers the same as an index past the end, so a caller going through
    // the indexes has to expect this code in the middle of a list as well.
    EXPECT_EQ(ZkGetRecipientInfoListEntry(list.get(), 1, &entry), ZK_ERROR_NO_ID_AT_INDEX);
    EXPECT_EQ(ZkGetRecipientInfoListEntry(list.get(), 3, &entry), ZK_ERROR_NO_ID_AT_INDEX);
    EXPECT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 3, 0), ZK_ERROR_NO_ID_AT_INDEX);
    // A status of 2 is refused even though index 0 exists; the index and the status are told apart
    // by their error codes.
    EXPECT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 0, 2), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The identity list follows the active entries too, so it also counts 2.
    ZkU32 idCount = 0, idLast = 0;
    ASSERT_EQ(ZkGetIdentityListCount(CorxRecipientInfoListIdentities(list.get()), &idCount, &idLast), 0);
    EXPECT_EQ(idCount, 2u);

    Bytes der;
    ASSERT_EQ(encodeList(env, list.get(), 1, der), 0);
    // The outer element is the SEQUENCE of encoding type 1, and its children are the recipient
    // infos themselves.
    const auto infos = children(contentOf(children(der).at(0)));
    ASSERT_EQ(infos.size(), 2u);
    ZkRecipientInfoObject *first = nullptr, *third = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListEntry(list.get(), 0, &first), 0);
    ASSERT_EQ(ZkGetRecipientInfoListEntry(list.get(), 2, &third), 0);
    // The stored encoding of each entry is written unchanged and in list order. With entry 1 left
    // out, the entry at index 2 becomes the second element written.
    EXPECT_EQ(infos[0], Bytes(first->encoding.data, first->encoding.data + first->encoding.len));
    EXPECT_EQ(infos[1], Bytes(third->encoding.data, third->encoding.data + third->encoding.len));

    // Every entry off: nothing to encode.
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 0, 0), 0);
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 2, 0), 0);
    EXPECT_EQ(encodeList(env, list.get(), 1, der), ZK_ERROR_INVALID_RECIP_INFO_LIST);
}

TEST_F(RecipInfoLists, AddingChecksKeysAndObjects) {
    List list = filled({"email_v1"});
    Object otherKey = encodedObject(env, *district, bf, golden("app_serial128"), Bytes(16, 0x01));
    Object bare = env.object();
    // noKey gets an identity but neither a symmetric key nor a decoded encoding, so it passes the
    // identity check that stops bare and fails on the key.
    Identity identity = env.identity(golden("email_v1"));
    Object noKey = env.object();
    ASSERT_EQ(ZkSetRecipientInfoParam(noKey.get(), ZkRecipientInfoParamIdObject, identity.get()), 0);
    Bytes scratch;
    // The calls run while the table is being built, in the order of the rows, and the loop
    // afterwards only compares. All rows share one list, so a row that added an entry by mistake
    // would show up in the count at the end.
    const struct {
        const char *name;
        int status;
        int expected;
    } cases[] = {
        {"another content key", ZkAddRecipientInfoToList(list.get(), otherKey.get(), nullptr),
         ZK_ERROR_MISMATCHED_KEYS},
        {"no identity", ZkAddRecipientInfoToList(list.get(), bare.get(), nullptr), ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        {"no key of either kind", ZkAddRecipientInfoToList(list.get(), noKey.get(), nullptr),
         ZK_ERROR_INVALID_RECIP_INFO_OBJ},
        {"NULL object", ZkAddRecipientInfoToList(list.get(), nullptr, nullptr), ZK_ERROR_NULL_ARG},
        {"object as list",
         ZkAddRecipientInfoToList(reinterpret_cast<ZkRecipientInfoList *>(bare.get()), otherKey.get(), nullptr),
         ZK_ERROR_INVALID_RECIP_INFO_LIST},
        {"encoding type 3", encodeList(env, list.get(), 3, scratch), ZK_ERROR_INVALID_INPUT},
        // A block is written only under a secret value.
        {"block without secret", encodeList(env, list.get(), 2, scratch), ZK_ERROR_INVALID_RECIP_INFO_LIST},
        {"destroy NULL list", ZkDestroyRecipientInfoList(nullptr), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
    ZkU32 count = 0, last = 0;
    // None of the refused objects may have been taken in halfway: the list still holds just the
    // entry it started with.
    ASSERT_EQ(ZkGetRecipientInfoListCount(list.get(), &count, &last), 0);
    EXPECT_EQ(count, 1u);
}

TEST_F(RecipInfoLists, MixedSchemesReadBackAndUnwrap) {
    const std::vector<std::pair<Scheme, std::string>> members = {
        {scheme("bf", "p512q160"), "email_v1"},
        {scheme("bbx", "3072"), "app_serial128"},
        {scheme("bb", "p512q160"), "app_serial0"},
        {scheme("bf256", "p512q160"), "app_serial2p32"}};
    // The districts are kept after encoding because their private keys are needed for unwrapping.
    // District i belongs to member i.
    std::vector<std::unique_ptr<District>> districts;
    List list = env.list();
    for (const auto &m : members) {
        districts.push_back(std::make_unique<District>(env, m.first));
        // The schemes and identities differ but the content key is the same, as a list refuses an
        // object that carries another key.
        Object object = encodedObject(env, *districts.back(), m.first, golden(m.second), kKey);
        ASSERT_EQ(ZkAddRecipientInfoToList(list.get(), object.get(), nullptr), 0);
    }
    Bytes der;
    ASSERT_EQ(encodeList(env, list.get(), 1, der), 0);
    List read = env.list();
    ASSERT_EQ(decode(der, read.get()), 0);
    ZkU32 count = 0, last = 0;
    ASSERT_EQ(ZkGetRecipientInfoListCount(read.get(), &count, &last), 0);
    ASSERT_EQ(count, members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].first.name);
        ZkRecipientInfoObject *entry = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoListEntry(read.get(), static_cast<ZkU32>(i), &entry), 0);
        // The scheme has to be recognised from the encoding alone, since the list being read was
        // told nothing about the schemes.
        EXPECT_EQ(entry->ibeCoder, members[i].first.coder);
        // Each entry opens with the private key of its own district and identity, and no transport
        // or storage takes part.
        ibeobj::Key key = districts[i]->privateKey(golden(members[i].second));
        ASSERT_EQ(CorxDecryptRecipientInfoWithKey(entry, key.get()), 0);
        EXPECT_EQ(toHex(keyOf(entry)), toHex(kKey));
    }
    // A list with entries reads nothing more.
    EXPECT_EQ(decode(der, read.get()), ZK_ERROR_INVALID_RECIP_INFO_LIST);
}

TEST_F(RecipInfoLists, UnwrappedKeyMustBeTheListsKey) {
    List list = filled({"email_v1"});
    Bytes other;
    Object object = encodedObject(env, *district, bf, golden("app_serial128"), Bytes(16, 0x42), &other);
    // Going through DER drops the clear key: the object read back knows only its wrapped form.
    // That is why the list accepts it below, while an object that still shows a different key is
    // refused when it is added.
    Object read = env.object();
    ASSERT_EQ(ZkDecodeRecipientInfo(other.data(), static_cast<ZkU32>(other.size()), nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, read.get()),
              0);
    ZkU32 index = 0;
    ASSERT_EQ(ZkAddRecipientInfoToList(list.get(), read.get(), &index), 0);
    ZkRecipientInfoObject *entry = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListEntry(list.get(), index, &entry), 0);
    ibeobj::Key key = district->privateKey(golden("app_serial128"));
    // The mismatch can be seen only now, once the unwrapped 0x42 key is compared with the list's
    // kKey. The private key itself is the right one.
    EXPECT_EQ(CorxDecryptRecipientInfoWithKey(entry, key.get()), ZK_ERROR_MISMATCHED_KEYS);
    EXPECT_TRUE(keyOf(entry).empty());
}

TEST_F(RecipInfoLists, BlockUnderSecretAgainstAnIndependentUnwrap) {
    // Each line of the data file gives a version number and then the hex of the version element
    // expected in the block.
    for (const auto &line : readDataFile("pkcs7/recipinfo_block_versions.txt")) {
        const ZkU32 version = static_cast<ZkU32>(std::stoul(line.fields[0]));
        SCOPED_TRACE(version);
        List list = filled({"email_v1", "app_serial128"}, version);
        protect(list.get(), kSecret);
        Bytes der;
        ASSERT_EQ(encodeList(env, list.get(), 2, der, version), 0);

        const auto fields = children(contentOf(children(der).at(0)));
        // The five elements are the version, the recipient infos, the identifier set on the list,
        // the identifier used for wrapping the key and the wrapped key.
        ASSERT_EQ(fields.size(), 5u);
        EXPECT_EQ(toHex(fields[0]), line.fields[1]);
        EXPECT_EQ(children(contentOf(fields[1])).size(), 2u);
        // The identifier given by the caller comes back byte for byte, with its 0x5A IV. It
        // describes the content encryption and takes no part in wrapping the key.
        EXPECT_EQ(toHex(fields[2]), toHex(aes128CbcId(0x5A)));
        // This second identifier has the same 15-byte head followed by an IV of its own, 15 + 16 =
        // 31 bytes.
        ASSERT_EQ(fields[3].size(), 31u);
        EXPECT_EQ(toHex(Bytes(fields[3].begin(), fields[3].begin() + 15)), toHex(kAes128CbcHead));
        ASSERT_EQ(fields[4][0], 0x04);
        const Bytes wrapped = contentOf(fields[4]);
        // A 16-byte key takes a whole block of padding.
        EXPECT_EQ(wrapped.size(), 32u);
        bool ok = false;
        // The IV is the last 16 bytes of the fourth element. Taking it from the third one would
        // make the first decrypted block wrong.
        const Bytes iv(fields[3].begin() + 15, fields[3].end());
        EXPECT_EQ(toHex(evpCbc(false, blockKey(fields[1], kSecret), iv, wrapped, &ok)), toHex(kKey));
        EXPECT_TRUE(ok);

        // Read under the same secret: the key on the list and every entry.
        List read = env.list();
        ZkItem secretItem = itemOf(kSecret);
        // The secret goes onto the empty list before decoding. The entries then get the key from
        // the list without any private key.
        ASSERT_EQ(ZkSetRecipientInfoListParam(read.get(), ZkRecipientInfoListParamSecretValue, &secretItem), 0);
        ASSERT_EQ(decode(der, read.get()), 0);
        EXPECT_EQ(toHex(listKey(read.get())), toHex(kKey));
        for (ZkU32 i = 0; i < 2; ++i) {
            ZkRecipientInfoObject *entry = nullptr;
            ASSERT_EQ(ZkGetRecipientInfoListEntry(read.get(), i, &entry), 0);
            EXPECT_EQ(toHex(keyOf(entry)), toHex(kKey));
        }
        // Without a secret the block is refused.
        List noSecret = env.list();
        EXPECT_EQ(decode(der, noSecret.get()), ZK_ERROR_INVALID_RECIP_INFO_LIST);
    }
}

TEST_F(RecipInfoLists, WrongSecretsAndWrongKeyLengthsAreBadPadding) {
    List list = filled({"email_v1"});
    protect(list.get(), kSecret);
    Bytes der;
    ASSERT_EQ(encodeList(env, list.get(), 2, der), 0);
    // The last byte of the secret is changed by XOR with 1 to 16, so 't', 0x74, first becomes
    // 0x75. A wrong block key may by chance leave valid padding, but a final byte of 0x01 would
    // then give a 31-byte key. The wrong length answers with the same code, so the result does not
    // hang on the random IV.
    for (unsigned char last = 0; last < 16; ++last) {
        Bytes wrong = kSecret;
        wrong.back() = static_cast<unsigned char>(wrong.back() ^ (last + 1));
        List read = env.list();
        ZkItem secretItem = itemOf(wrong);
        ASSERT_EQ(ZkSetRecipientInfoListParam(read.get(), ZkRecipientInfoListParamSecretValue, &secretItem), 0);
        EXPECT_EQ(decode(der, read.get()), ZK_ERROR_INVALID_PAD) << int(last);
        // A failed unwrap must not leave the garbage it decrypted as the key of the list.
        EXPECT_TRUE(listKey(read.get()).empty());
    }
    // A well padded key of the wrong length for AES-128 (15 bytes) under
    // the right block key.
    auto fields = children(contentOf(children(der).at(0)));
    const Bytes iv(fields[3].begin() + 15, fields[3].end());
    // Fifteen bytes and one padding byte of 0x01 fill exactly one block, so the padding itself is
    // right and only the length check can refuse it. The block key still fits because fields[1] is
    // left as it was.
    fields[4] = element(0x04, evpCbc(true, blockKey(fields[1], kSecret), iv, Bytes(15, 0x33)));
    Bytes content;
    for (const Bytes &f : fields)
        content.insert(content.end(), f.begin(), f.end());
    const Bytes shortKey = element(0x30, content);
    List read = env.list();
    ZkItem secretItem = itemOf(kSecret);
    ASSERT_EQ(ZkSetRecipientInfoListParam(read.get(), ZkRecipientInfoListParamSecretValue, &secretItem), 0);
    EXPECT_EQ(decode(shortKey, read.get()), ZK_ERROR_INVALID_PAD);
}

TEST_F(RecipInfoLists, ClearBlocksAreStillRead) {
    List list = filled({"email_v1", "app_serial0"});
    Bytes infos;
    ASSERT_EQ(encodeList(env, list.get(), 1, infos), 0);
    // The output of encoding type 1 is already a complete SEQUENCE of recipient infos, so it goes
    // in as the second element without another wrapper. With four elements instead of five, the
    // last one is the key itself.
    const Bytes block =
        element(0x30, cat({Bytes{0x02, 0x01, 0x04}, infos, aes128CbcId(0x01), element(0x04, kKey)}));
    List read = env.list();
    ASSERT_EQ(decode(block, read.get()), 0);
    EXPECT_EQ(toHex(listKey(read.get())), toHex(kKey));
    ZkRecipientInfoObject *entry = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListEntry(read.get(), 0, &entry), 0);
    // A clear block gives its key to the list only. An entry still has to be unwrapped with a
    // private key, whose result can then be compared with the list's.
    EXPECT_TRUE(keyOf(entry).empty());
    ZkItem *algId = nullptr;
    // The whole identifier is returned, IV included, as the content cannot be decrypted without
    // it.
    ASSERT_EQ(ZkGetRecipientInfoListParam(read.get(), ZkRecipientInfoListParamSymmetricAlgId,
                                          reinterpret_cast<void **>(&algId)),
              0);
    EXPECT_EQ(toHex(Bytes(algId->data, algId->data + algId->len)), toHex(aes128CbcId(0x01)));

    // Each row departs from the valid block in one respect. In the row on the outer length, the
    // bytes 0x82 0x7F 0xFF announce 32,767 bytes of content, more than follow.
    const struct {
        const char *name;
        Bytes der;
        int expected;
    } malformed[] = {
        {"three elements", element(0x30, cat({Bytes{0x02, 0x01, 0x04}, infos, element(0x04, kKey)})),
         ZK_ERROR_INVALID_ENCODING},
        {"six elements",
         element(0x30, cat({Bytes{0x02, 0x01, 0x04}, infos, aes128CbcId(1), aes128CbcId(2), aes128CbcId(3),
                            element(0x04, kKey)})),
         ZK_ERROR_INVALID_ENCODING},
        {"no recipient infos",
         element(0x30, cat({Bytes{0x02, 0x01, 0x04}, Bytes{0x30, 0x00}, aes128CbcId(1), element(0x04, kKey)})),
         ZK_ERROR_INVALID_ENCODING},
        {"key not an OCTET STRING",
         element(0x30, cat({Bytes{0x02, 0x01, 0x04}, infos, aes128CbcId(1), element(0x03, kKey)})),
         ZK_ERROR_INVALID_ENCODING},
        {"outer length past the end", cat({Bytes{0x30, 0x82, 0x7F, 0xFF}, infos}), ZK_ERROR_INVALID_ENCODING},
        {"not a SEQUENCE", Bytes{0x04, 0x00}, ZK_ERROR_INVALID_ENCODING},
    };
    for (const auto &m : malformed) {
        // Every row gets a list of its own, because a list that has taken in entries refuses to
        // decode again and would hide the status wanted here.
        List fresh = env.list();
        EXPECT_EQ(decode(m.der, fresh.get()), m.expected) << m.name;
    }
}

TEST_F(RecipInfoLists, EncodingNeedsRandomForTheBlockIv) {
    List list = filled({"email_v1"});
    protect(list.get(), kSecret);
    ZkU32 length = 0;
    // With no output buffer the call only reports the size needed. No IV is drawn for that, so the
    // missing random object goes unnoticed until the real write below.
    ASSERT_EQ(ZkEncodeRecipientInfoList(list.get(), 2, 4, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    // No random object given and none in the library context.
    EXPECT_EQ(ZkEncodeRecipientInfoList(list.get(), 2, 4, nullptr, nullptr, nullptr, nullptr, out.data(), length,
                                        &length),
              ZK_ERROR_NO_RANDOM_OBJECT);
    // Two writes draw two IVs.
    Bytes a, b;
    ASSERT_EQ(encodeList(env, list.get(), 2, a), 0);
    ASSERT_EQ(encodeList(env, list.get(), 2, b), 0);
    // Key, secret and the 0x5A identifier are the same in both writes, so the difference comes
    // from the IV of the wrapped key and the ciphertext that depends on it.
    EXPECT_NE(a, b);
}

// 1,024 recipient infos are read; the 1,025th is refused with 75, in a
// list, a block and a SET OF.
TEST_F(RecipInfoLists, AtMost1024RecipientInfos) {
    Bytes one;
    Object object = encodedObject(env, *district, bf, golden("email_v1"), kKey, &one);
    Bytes many1024, many1025;
    // One encoding is repeated, which works because duplicates are not refused, and it saves
    // making 1,025 different identities. The shorter sequence stops one turn earlier.
    for (int i = 0; i < 1025; ++i) {
        if (i < 1024)
            many1024.insert(many1024.end(), one.begin(), one.end());
        many1025.insert(many1025.end(), one.begin(), one.end());
    }
    {
        List read = env.list();
        EXPECT_EQ(decode(element(0x30, many1024), read.get()), 0);
        ZkU32 count = 0, last = 0;
        ASSERT_EQ(ZkGetRecipientInfoListCount(read.get(), &count, &last), 0);
        EXPECT_EQ(count, 1024u);
        // The bound holds for adding as well as for decoding: a list filled to 1,024 by reading
        // takes no further object.
        EXPECT_EQ(ZkAddRecipientInfoToList(read.get(), object.get(), nullptr), ZK_ERROR_UNSUPPORTED);
    }
    {
        List read = env.list();
        EXPECT_EQ(decode(element(0x30, many1025), read.get()), ZK_ERROR_UNSUPPORTED);
    }
    {
        List read = env.list();
        const Bytes block = element(
            0x30, cat({Bytes{0x02, 0x01, 0x04}, element(0x30, many1025), aes128CbcId(1), element(0x04, kKey)}));
        // The algorithm identifier and key of this block are well formed, so the number of
        // recipient infos alone causes the refusal.
        EXPECT_EQ(decode(block, read.get()), ZK_ERROR_UNSUPPORTED);
    }
    {
        ZkIdentityList *ids = nullptr;
        ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &ids), 0);
        // The SET OF goes through a different function, which fills an identity list and builds no
        // recipient-info list, so the bound needs a check of its own here.
        const Bytes set = element(0x31, many1025);
        EXPECT_EQ(CorxGetIdentitiesFromRecipInfo(env.ctx(), set.data(), static_cast<ZkU32>(set.size()), nullptr, 0,
                                                 ids),
                  ZK_ERROR_UNSUPPORTED);
        ZkDestroyIdentityList(&ids);
    }
}

TEST_F(RecipInfoLists, IdentitiesOfASetOfRecipientInfos) {
    const std::vector<std::string> names = {"email_v1", "app_serial128", "app_serial0"};
    Bytes content;
    for (const std::string &name : names) {
        Bytes der;
        Object object = encodedObject(env, *district, bf, golden(name), kKey, &der);
        content.insert(content.end(), der.begin(), der.end());
    }
    const Bytes set = element(0x31, content);
    // The identities column also counts for the failing rows. A stray byte after the SET is
    // refused before anything is read, giving 0. In the last row the SET length is right but the
    // third info runs one byte past it; the first two identities are already added by then and
    // stay in the list, giving 2.
    const struct {
        const char *name;
        Bytes der;
        int expected;
        ZkU32 identities;
    } cases[] = {
        {"three", set, 0, 3},
        {"length short of the input", cat({set, Bytes{0x00}}), ZK_ERROR_INVALID_INPUT, 0},
        {"empty SET", Bytes{0x31, 0x00}, ZK_ERROR_INVALID_INPUT, 0},
        {"element past the end", element(0x31, Bytes(content.begin(), content.end() - 1)),
         ZK_ERROR_INVALID_ENCODING, 2},
    };
    for (const auto &c : cases) {
        ZkIdentityList *ids = nullptr;
        ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &ids), 0);
        EXPECT_EQ(CorxGetIdentitiesFromRecipInfo(env.ctx(), c.der.data(), static_cast<ZkU32>(c.der.size()), nullptr,
                                                 0, ids),
                  c.expected)
            << c.name;
        ZkU32 count = 0, last = 0;
        ASSERT_EQ(ZkGetIdentityListCount(ids, &count, &last), 0);
        EXPECT_EQ(count, c.identities) << c.name;
        // The identities come out in the order of the recipient infos, so entry i is compared with
        // names[i].
        for (ZkU32 i = 0; i < count; ++i) {
            ZkIdentityObject *id = nullptr;
            ASSERT_EQ(ZkGetIdentityListIdentity(ids, i, &id), 0);
            const Bytes want = golden(names[i]);
            EXPECT_EQ(toHex(Bytes(id->encoding.data, id->encoding.data + id->encoding.len)), toHex(want));
        }
        ZkDestroyIdentityList(&ids);
    }
}

TEST_F(RecipInfoLists, CloneCarriesEntriesKeyAndSecret) {
    List list = filled({"email_v1", "app_serial128"});
    protect(list.get(), kSecret);
    // Entry 0 is switched off before cloning to show that it is copied all the same.
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 0, 0), 0);
    ZkObject *made = nullptr;
    ASSERT_EQ(ZkCloneObject(list.get(), &made), 0);
    // From here the wrapper owns the clone and releases it at the end of the test.
    List clone(static_cast<ZkRecipientInfoList *>(made));
    ZkU32 count = 0, last = 0;
    ASSERT_EQ(ZkGetRecipientInfoListCount(clone.get(), &count, &last), 0);
    EXPECT_EQ(count, 2u); // every entry of a clone is active
    EXPECT_EQ(toHex(listKey(clone.get())), toHex(kKey));
    Bytes a, b;
    // Encoding type 2 works on the clone without another call of protect, so the secret and the
    // algorithm were copied with it. Reading the result back under kSecret proves that it was the
    // same secret.
    ASSERT_EQ(encodeList(env, clone.get(), 2, a), 0);
    List read = env.list();
    ZkItem secretItem = itemOf(kSecret);
    ASSERT_EQ(ZkSetRecipientInfoListParam(read.get(), ZkRecipientInfoListParamSecretValue, &secretItem), 0);
    ASSERT_EQ(decode(a, read.get()), 0);
    EXPECT_EQ(toHex(listKey(read.get())), toHex(kKey));
}

// The seeds of tests/fuzz/corpus/recipinfo_list_fuzz, written when
// QBR_RECIPINFO_SEED_DIR names a directory: control octet, then a
// recipient info, a list, a block under the secret "fuzz", a clear block
// and a SET OF.
TEST_F(RecipInfoLists, FuzzSeeds) {
    // This test writes files instead of checking behaviour, so an ordinary run skips it.
    // GTEST_SKIP returns at once and nothing below is built.
    const char *dir = std::getenv("QBR_RECIPINFO_SEED_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "QBR_RECIPINFO_SEED_DIR not set";
    Bytes one;
    Object object = encodedObject(env, *district, bf, golden("email_v1"), kKey, &one);
    List list = filled({"email_v1", "app_serial128"});
    Bytes infos, block;
    ASSERT_EQ(encodeList(env, list.get(), 1, infos), 0);
    const Bytes fuzzSecret = {'f', 'u', 'z', 'z'};
    // The plain list has been encoded by now. The secret is set afterwards because only the block
    // needs it, and both seeds then come from the same entries.
    protect(list.get(), fuzzSecret);
    ASSERT_EQ(encodeList(env, list.get(), 2, block), 0);
    const Bytes clear =
        element(0x30, cat({Bytes{0x02, 0x01, 0x04}, infos, aes128CbcId(0x01), element(0x04, kKey)}));
    // The contents of the list's SEQUENCE are wrapped again under the SET tag 0x31, so this seed
    // carries the same recipient infos.
    const Bytes set = element(0x31, contentOf(infos));
    const struct {
        const char *name;
        unsigned char control;
        // The rows refer to the encodings instead of copying them, so the vectors above must stay
        // alive and unchanged until the files are written.
        const Bytes &der;
    } seeds[] = {{"seed-info", 0, one},          {"seed-list", 1, infos},      {"seed-block", 2, block},
                 {"seed-block-no-secret", 1, block}, {"seed-clear-block", 1, clear}, {"seed-set", 3, set}};
    // The control octet is put in front of the DER. The same block is written twice, with octet 2
    // and with octet 1, to cover it with and without the secret.
    for (const auto &seed : seeds)
        ASSERT_TRUE(qbr::test::writeFile(std::string(dir) + "/" + seed.name, cat({Bytes{seed.control}, seed.der})));
}

// Every allocation of a block's write and read failing in turn answers 3
// (or is survived) and leaves no block behind.
TEST(RecipInfoListsMemory, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    const Scheme bf = scheme("bf", "p512q160");
    bool succeeded = false;
    // Each turn makes a later allocation fail, the first one for n = 1, and the loop ends with the
    // first turn in which every call succeeds. The bound of 3,000 only keeps it from running
    // without end.
    for (int n = 1; n < 3000 && !succeeded; ++n) {
        memory.reset();
        int failed = 0;
        {
            // Everything is built anew in each turn, within an inner scope. Leaving that scope
            // destroys it all, which has to happen before the count of live blocks is read.
            Env env(qbr::test::countingMemoryImpl);
            District district(env, bf);
            Object a = encodedObject(env, district, bf, golden("email_v1"), kKey);
            Object b = encodedObject(env, district, bf, golden("app_serial0"), kKey);
            List list = env.list();
            List read = env.list();
            const Bytes id = aes128CbcId(0x5A);
            ZkItem secretItem = itemOf(kSecret);
            ZkRecipientInfoSymAlgInfo algorithm{nullptr, 0, id.data(), static_cast<ZkU32>(id.size())};
            // Armed only after the environment, district and objects exist. The target counts from
            // the calls made so far, so n = 1 aims at the first allocation of the steps below and
            // not at one of the set-up.
            memory.failAt = memory.mallocCalls + n;
            // Each step runs only if the one before it succeeded, so failed keeps the status of
            // the first step that went wrong.
            failed = ZkAddRecipientInfoToList(list.get(), a.get(), nullptr);
            if (failed == 0)
                failed = ZkAddRecipientInfoToList(list.get(), b.get(), nullptr);
            if (failed == 0)
                failed = ZkSetRecipientInfoListParam(list.get(), ZkRecipientInfoListParamSecretValue, &secretItem);
            if (failed == 0)
                failed = ZkSetRecipientInfoListParam(list.get(), ZkRecipientInfoListParamSymmetricAlgorithm,
                                                     &algorithm);
            Bytes der;
            if (failed == 0)
                failed = encodeList(env, list.get(), 2, der);
            if (failed == 0)
                failed = ZkSetRecipientInfoListParam(read.get(), ZkRecipientInfoListParamSecretValue, &secretItem);
            if (failed == 0)
                failed = ZkDecodeRecipientInfoList(der.data(), static_cast<ZkU32>(der.size()), nullptr, 0, nullptr,
                                                   0, read.get());
            // Disarmed before the key is read and the objects are destroyed, so the failure cannot
            // strike outside the steps under test.
            memory.failAt = -1;
            if (failed == 0) {
                EXPECT_EQ(toHex(listKey(read.get())), toHex(kKey));
                // Reached when n lies beyond the last allocation, or when the library got over the
                // failed one. Either way the key must have come through intact.
                succeeded = true;
            }
        }
        if (!succeeded) {
            EXPECT_EQ(failed, ZK_ERROR_MEMORY) << "failing allocation " << n;
        }
        // Checked on the successful turn as well as on the failing ones, so an ordinary leak is
        // caught too.
        EXPECT_EQ(memory.live, 0) << "failing allocation " << n;
        // One faulty allocation is enough to report; going on could repeat the same message for
        // thousands of turns.
        if (::testing::Test::HasFailure())
            break;
    }
    // Without this check, a loop that reached its bound with each turn failing properly would pass
    // without having seen a complete write and read.
    EXPECT_TRUE(succeeded);
}

} // namespace
} // namespace pkcs7_recipinfo_lists_test
