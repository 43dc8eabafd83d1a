// Tests of the block-cipher identifier coders (AES ECB/CBC/OFB/CFB for three
// key sizes, DES-CBC and DES-EDE3-CBC with PKCS#5 padding).
//
// Known answers (tests/data/der/block_coders.txt) are AlgorithmIdentifiers
// of RFC 5280 written out by hand from the NIST, OIW and RSADSI identifiers
// (RFC 8018 appendix B.2, RFC 3565 for AES); each is checked with
// `openssl asn1parse`, measured then written, decoded back through
// ZkAlgorithmImplAlgId and compared by encrypting with both objects.  The
// decode refusals build the decoded identifier by hand, in buffers of
// exactly the given length, so that a read past a short identifier or IV
// shows under AddressSanitizer.  Interop: the content-encryption identifier
// of an `openssl cms -encrypt` EnvelopedData decodes to the object that
// decrypts its content.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/blockalgid.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace block_coders_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::readFile;
using qbr::test::runCommand;
using qbr::test::TempFile;
using qbr::test::TestContext;
using qbr::test::toHex;
using qbr::test::writeFile;

// A dash marks an empty field, so a line keeps its field count when a cipher has no IV or an
// identifier has no octets. Every other value goes through fromHex.
Bytes hexOrNone(const std::string &field) { return field == "-" ? Bytes{} : fromHex(field); }

// The coders by the names the data file uses (the exported name without
// "ZkDerCoder"), in the order of the default list where they are in it.
const std::map<std::string, ZkDerCoder> &coders() {
    // Built once, on the first call. The number of entries is also a test bound: the known-answer
    // test compares it with the number of distinct coder names on encode lines, so a coder added
    // here needs an encode line in the data file as well.
    static const std::map<std::string, ZkDerCoder> table = {
        {"AES128ECB", ZkDerCoderAES128ECB},
        {"AES128CBC", ZkDerCoderAES128CBC},
        {"Pkcs7AES128CBC", ZkDerCoderPkcs7AES128CBC},
        {"AES128OFB", ZkDerCoderAES128OFB},
        {"AES128CFB", ZkDerCoderAES128CFB},
        {"AES192ECB", ZkDerCoderAES192ECB},
        {"AES192CBC", ZkDerCoderAES192CBC},
        {"Pkcs7AES192CBC", ZkDerCoderPkcs7AES192CBC},
        {"AES192OFB", ZkDerCoderAES192OFB},
        {"AES192CFB", ZkDerCoderAES192CFB},
        {"AES256ECB", ZkDerCoderAES256ECB},
        {"AES256CBC", ZkDerCoderAES256CBC},
        {"Pkcs7AES256CBC", ZkDerCoderPkcs7AES256CBC},
        {"AES256OFB", ZkDerCoderAES256OFB},
        {"AES256CFB", ZkDerCoderAES256CFB},
        {"DESwCBCPad", ZkDerCoderDESwCBCPad},
        {"3DESEDEwCBCPad", ZkDerCoder3DESEDEwCBCPad},
    };
    return table;
}

// The failure is recorded with ADD_FAILURE because the fatal gtest macros only compile in
// functions that return void. The null return lets the caller go on, and the recorded failure
// names the bad word from the data file.
ZkDerCoder coderNamed(const std::string &name) {
    auto it = coders().find(name);
    if (it == coders().end()) {
        ADD_FAILURE() << "unknown coder " << name;
        return nullptr;
    }
    return it->second;
}

// A cipher as the data file names it.
struct Cipher {
    ZkAlgorithmImpl impl;
    ZkKeyParam keyParam;
    // Key length in octets as the key parameter takes it. DES and triple DES count their parity
    // bits, hence 8 and 24 rather than 7 and 21.
    ZkU32 keyBytes;
    // Block length in octets, which is also the length of the IV that objectOfLine makes up for a
    // mode with feedback.
    ZkU32 blockLength;
    std::uint8_t subtype;
};

// The three AES names share one implementation and one key parameter and differ only in keyBytes.
// An object made from "aes128" is therefore not tied to 128 bits: its key size becomes known when
// Init loads a key, which the ZkFindDerCoder test uses by keying one such object with 192 or 256
// bits.
Cipher cipherNamed(const std::string &name) {
    if (name == "aes128")
        return {ZkAlgorithmImplAES, ZkKeyParamAES, 16, 16, ZK_CIPHER_SUBTYPE_AES};
    if (name == "aes192")
        return {ZkAlgorithmImplAES, ZkKeyParamAES, 24, 16, ZK_CIPHER_SUBTYPE_AES};
    if (name == "aes256")
        return {ZkAlgorithmImplAES, ZkKeyParamAES, 32, 16, ZK_CIPHER_SUBTYPE_AES};
    if (name == "des")
        return {ZkAlgorithmImplDES, ZkKeyParamDES, 8, 8, ZK_CIPHER_SUBTYPE_DES};
    if (name == "tdes")
        return {ZkAlgorithmImpl3DESEDE, ZkKeyParamTripleDES, 24, 8, ZK_CIPHER_SUBTYPE_TRIPLE_DES};
    ADD_FAILURE() << "unknown cipher " << name;
    return {nullptr, nullptr, 0, 0, 0};
}

// A feedback of nullptr means ECB. The bits member is the CFB segment size and stays 0 for the
// other modes, which is also what feedbackBitsOf must report for them. The code member is the
// feedback part of an object's variant.
struct Mode {
    ZkAlgorithmParam feedback;
    ZkU32 bits;
    ZkU32 code;
};

Mode modeNamed(const std::string &name) {
    if (name == "ecb")
        return {nullptr, 0, ZK_FEEDBACK_NONE};
    if (name == "cbc")
        return {ZkFeedbackCBC, 0, ZK_FEEDBACK_CBC};
    if (name == "ofb")
        return {ZkFeedbackOFB, 0, ZK_FEEDBACK_OFB};
    if (name == "cfb1")
        return {ZkFeedbackCFB, 1, ZK_FEEDBACK_CFB};
    if (name == "cfb8")
        return {ZkFeedbackCFB, 8, ZK_FEEDBACK_CFB};
    if (name == "cfb128")
        return {ZkFeedbackCFB, 128, ZK_FEEDBACK_CFB};
    ADD_FAILURE() << "unknown mode " << name;
    return {nullptr, 0, 0};
}

// ZkDestroyAlgorithmObject takes the address of a pointer, so the deleter passes the address of
// its own parameter. The unique_ptr has already let go of its copy by then and never calls the
// deleter for a null pointer.
struct AlgorithmDeleter {
    void operator()(ZkAlgorithmObject *p) const { ZkDestroyAlgorithmObject(&p); }
};
struct KeyDeleter {
    void operator()(ZkKeyObject *p) const { ZkDestroyKeyObject(&p); }
};
using Algorithm = std::unique_ptr<ZkAlgorithmObject, AlgorithmDeleter>;
using Key = std::unique_ptr<ZkKeyObject, KeyDeleter>;

// The IV is taken by value, which gives the feedback structure a writable buffer to point at. That
// buffer is gone when this function returns, and callers still read the IV back through vectorOf,
// so the tests rely on the object not pointing into it. For ECB the feedback pointer is null and
// the IV goes unused. A failed creation is only recorded here, so callers check the returned
// pointer themselves.
Algorithm makeCipher(ZkLibCtx *ctx, const Cipher &cipher, const Mode &mode, bool pad, Bytes iv) {
    ZkFeedbackInfo feedback{{iv.data(), static_cast<ZkU32>(iv.size())}, mode.bits};
    ZkBlockCipherInfo info{nullptr, mode.feedback, mode.feedback ? &feedback : nullptr,
                           pad ? ZkPaddingPkcs5 : nullptr, nullptr};
    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(ctx, cipher.impl, &info, &object), 0);
    return Algorithm(object);
}

// A key object starts empty and gets its octets in a second call, where the parameter selects the
// kind of key. The octets are passed by value for the same reason as the IV in makeCipher.
Key makeKey(ZkLibCtx *ctx, ZkKeyParam param, Bytes bytes) {
    ZkKeyObject *key = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key), 0);
    ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
    EXPECT_EQ(ZkSetKeyParam(key, param, &item), 0);
    return Key(key);
}

// Init, one Update and Final; the status of the first failing call.
int crypt(ZkAlgorithmObject *object, ZkKeyObject *key, bool encrypting, const Bytes &input, Bytes &output) {
    // The 64 spare octets leave room for the padding block. With padded AES, 53 octets of
    // plaintext become 64 of ciphertext, well inside the 117 octets provided. After a failure the
    // output keeps this oversized, partly filled form, so its content means something only when
    // the status is 0.
    output.assign(input.size() + 64, 0);
    int s = encrypting ? ZkEncryptInit(object, key) : ZkDecryptInit(object, key);
    if (s != 0)
        return s;
    ZkU32 written = 0, last = 0;
    s = (encrypting ? ZkEncryptUpdate : ZkDecryptUpdate)(object, nullptr, input.data(),
                                                          static_cast<ZkU32>(input.size()), output.data(),
                                                          static_cast<ZkU32>(output.size()), &written);
    if (s != 0)
        return s;
    // Final writes directly behind what Update produced and gets only the space that remains. The
    // two counts added together give the true length of the output.
    s = (encrypting ? ZkEncryptFinal : ZkDecryptFinal)(object, nullptr, nullptr, 0, output.data() + written,
                                                        static_cast<ZkU32>(output.size() - written), &last);
    if (s != 0)
        return s;
    output.resize(written + last);
    return 0;
}

// The IV a block-cipher object holds, empty for ECB.
Bytes vectorOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = qbr::block::classOf(object);
    // Two cases give an empty result: an object that has no block-cipher state, and one whose mode
    // keeps no vector.
    if (block == nullptr || block->cls.vector == nullptr)
        return {};
    return Bytes(block->cls.vector, block->cls.vector + block->cls.vectorLength);
}

// One encode request straight to a coder.
int encodeWith(ZkDerCoder coder, ZkLibCtx *ctx, void *object, unsigned char *out, ZkU32 outSize, ZkU32 *outLen) {
    ZkDerCoderInfo info{};
    info.encode = ZkDerEncodeForm{ctx, object, out, outSize, outLen};
    return coder(&info, nullptr, ZK_SEL_DER_ENCODE);
}

// ---------------------------------------------------------------------------
// `openssl` command line.

// Runs a command (built from fixed words, hex and our own temporary paths)
// and returns its standard output; rc receives the exit status.

// `openssl asn1parse` over der: its listing, or "" when it refuses.
std::string asn1parse(const Bytes &der) {
    const TempFile file;
    // Error output is discarded and a non-zero exit becomes an empty listing. A refusal by openssl
    // thus reaches the caller as an identifier name that cannot be found in the listing.
    if (file.path().empty() || !writeFile(file.path(), der))
        return "";
    int rc = 0;
    std::string listing = runCommand("openssl asn1parse -inform DER -in " + file.path() + " 2>/dev/null", rc);
    return rc == 0 ? listing : "";
}

// ---------------------------------------------------------------------------
// Known answers, measured then written, read by openssl, decoded back.

TEST(BlockCoders, EveryCoderWritesItsKnownIdentifierMeasuredThenExact) {
    TestContext tc;
    auto lines = readDataFile("der/block_coders.txt");
    std::map<std::string, int> seen;
    for (const DataLine &line : lines) {
        if (line.fields[0] != "encode")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // Fields after the kind: coder, cipher, mode, padding flag, IV or a dash, the name openssl
        // prints for the identifier, and the complete DER in hex.
        ASSERT_EQ(line.fields.size(), 8u);
        ZkDerCoder coder = coderNamed(line.fields[1]);
        // The map creates a missing entry as 0 before the increment. Only its size is used
        // afterwards, so several lines for one coder, such as different CFB segment sizes, count
        // once.
        ++seen[line.fields[1]];
        Algorithm object = makeCipher(tc.ctx(), cipherNamed(line.fields[2]), modeNamed(line.fields[3]),
                                      line.fields[4] == "1", hexOrNone(line.fields[5]));
        ASSERT_TRUE(object);
        const Bytes expect = fromHex(line.fields[7]);

        // Measure: nothing written, the full length returned.
        ZkU32 length = 0;
        // The size of 100 would be enough for an identifier such as the 31 octets of AES-CBC, so
        // the refusal has to come from the null buffer and not from the size.
        ASSERT_EQ(encodeWith(coder, tc.ctx(), object.get(), nullptr, 100, &length), ZK_ERROR_BUFFER_TOO_SMALL);
        ASSERT_EQ(length, expect.size());
        // One octet short: still 22, the buffer untouched.
        Bytes out(expect.size(), 0xA5);
        // Clearing the length keeps the answer of the measuring call from passing for the answer
        // of this one.
        length = 0;
        ASSERT_EQ(encodeWith(coder, tc.ctx(), object.get(), out.data(), static_cast<ZkU32>(out.size() - 1), &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, expect.size());
        // The buffer was filled with 0xA5, so even a partial write before the size check would
        // show here.
        EXPECT_EQ(out, Bytes(expect.size(), 0xA5));
        // Exact.
        length = 0;
        ASSERT_EQ(encodeWith(coder, tc.ctx(), object.get(), out.data(), static_cast<ZkU32>(out.size()), &length), 0);
        EXPECT_EQ(length, expect.size());
        EXPECT_EQ(toHex(out), toHex(expect));

        const std::string listing = asn1parse(out);
        // The asn1parse listing prints a colon directly before an object's name. Searching with
        // the colon ties the match to the start of the name, so a name that merely ends in the
        // expected text does not count.
        EXPECT_NE(listing.find(":" + line.fields[6]), std::string::npos) << listing;
    }
    EXPECT_EQ(seen.size(), coders().size()) << "every coder has a known answer";
}

// The generic operation measures with out NULL whatever outSize says.
TEST(BlockCoders, GenericEncodeMeasuresThenWrites) {
    TestContext tc;
    Algorithm object = makeCipher(tc.ctx(), cipherNamed("aes256"), modeNamed("ecb"), false, {});
    ZkU32 length = 0;
    ASSERT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderAES256ECB, object.get(), nullptr, 100, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    // The size argument is passed by value and the same variable receives the length, so the
    // measured length can serve as both.
    ASSERT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderAES256ECB, object.get(), out.data(), length, &length), 0);
    // The outer length 0d is 13: eleven octets for the identifier (06 09 and nine of content) and
    // two for the NULL parameters 05 00. With the two header octets the whole is 15. ECB has no
    // IV, hence the NULL.
    EXPECT_EQ(toHex(out), "300d06096086480165030401290500");
}

// Rebuilds each known-answer object from its identifier through the coder
// list {that coder} and checks that it is the same cipher: class, cipher,
// mode, padding, IV, CFB segment, and the same ciphertext under one key.
TEST(BlockCoders, EveryIdentifierDecodesToAnObjectThatEncryptsIdentically) {
    TestContext tc;
    // The fixed seed makes the generator's sequence the same in each run, so a failure can be
    // repeated.
    std::mt19937 rng(20261214);
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "encode")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ZkDerCoder coder = coderNamed(line.fields[1]);
        const Cipher cipher = cipherNamed(line.fields[2]);
        const Mode mode = modeNamed(line.fields[3]);
        const bool pad = line.fields[4] == "1";
        Algorithm original = makeCipher(tc.ctx(), cipher, mode, pad, hexOrNone(line.fields[5]));
        ASSERT_TRUE(original);
        Bytes der = fromHex(line.fields[7]);

        // A list of one forces this coder to do the decoding. The padded and unpadded AES-CBC
        // coders read the same identifier, so with a longer list another coder might answer first
        // and give an object with different padding.
        ZkDerCoder list[] = {coder};
        ZkBerInfo ber{list, 1, der.data(), static_cast<ZkU32>(der.size())};
        ZkAlgorithmObject *raw = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &ber, &raw), 0);
        Algorithm rebuilt(raw);
        EXPECT_EQ(rebuilt->algClass, ZK_ALG_CLASS_BLOCK_CIPHER);
        EXPECT_EQ(rebuilt->subtype, cipher.subtype);
        // The variant joins the feedback mode and the padding in one value, so this single
        // comparison covers both.
        EXPECT_EQ(rebuilt->variant, original->variant);
        EXPECT_EQ(toHex(vectorOf(rebuilt.get())), toHex(vectorOf(original.get())));
        EXPECT_EQ(qbr::block::feedbackBitsOf(rebuilt.get()), mode.bits);

        // The rebuilt object writes the same identifier again.
        Bytes again(der.size());
        ZkU32 length = 0;
        // The buffer has exactly the size of the original DER, so a longer encoding fails with a
        // status and a different one of the same or smaller size fails in the comparison that
        // follows.
        ASSERT_EQ(encodeWith(coder, tc.ctx(), rebuilt.get(), again.data(), static_cast<ZkU32>(again.size()), &length),
                  0);
        EXPECT_EQ(toHex(again), toHex(der));

        Key key = makeKey(tc.ctx(), cipher.keyParam, randomBytes(rng, cipher.keyBytes));
        // Three whole blocks, plus five octets where the cipher can take a partial block. For AES
        // that is 48 or 53 octets, for DES 24 or 29. ECB and CBC without padding need whole
        // blocks, so they get no extra octets; padding, OFB and CFB are tested on the odd length.
        Bytes plain = randomBytes(rng, 3 * cipher.blockLength + (pad || mode.code == ZK_FEEDBACK_CFB ||
                                                                     mode.code == ZK_FEEDBACK_OFB
                                                                 ? 5
                                                                 : 0));
        Bytes fromOriginal, fromRebuilt, back;
        ASSERT_EQ(crypt(original.get(), key.get(), true, plain, fromOriginal), 0);
        ASSERT_EQ(crypt(rebuilt.get(), key.get(), true, plain, fromRebuilt), 0);
        EXPECT_EQ(toHex(fromRebuilt), toHex(fromOriginal));
        // The rebuilt object has just encrypted, so this also checks that a new Init in the other
        // direction starts again from the IV. If it went on from the last ciphertext, a mode with
        // feedback would return a wrong beginning.
        ASSERT_EQ(crypt(rebuilt.get(), key.get(), false, fromOriginal, back), 0);
        EXPECT_EQ(back, plain);
    }
}

// The default list holds the padded AES-CBC coders only.
TEST(BlockCoders, DefaultListDecodesAesCbcToThePaddedForm) {
    TestContext tc;
    ZkDerCoderArray list = CorxDefaultDerCoders();
    // The outer length 1d is 29: eleven octets of identifier and eighteen of parameters (04 10 and
    // the 16-octet IV), 31 in all with the header.
    Bytes der = fromHex("301d06096086480165030401020410000102030405060708090a0b0c0d0e0f");
    ZkBerInfo ber{list.coders, list.count, der.data(), static_cast<ZkU32>(der.size())};
    ZkAlgorithmObject *raw = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &ber, &raw), 0);
    Algorithm rebuilt(raw);
    EXPECT_EQ(rebuilt->variant, ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING);

    // The same octets now go to the unpadded coder. Nothing in this AlgorithmIdentifier states the
    // padding, so the coder list the caller supplies decides which kind of object comes back.
    ZkDerCoder unpadded[] = {ZkDerCoderAES128CBC};
    ZkBerInfo plainBer{unpadded, 1, der.data(), static_cast<ZkU32>(der.size())};
    // The first object already belongs to rebuilt, so clearing the raw pointer loses nothing.
    raw = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &plainBer, &raw), 0);
    Algorithm bare(raw);
    EXPECT_EQ(bare->variant, ZK_FEEDBACK_CBC | ZK_VARIANT_NO_PADDING);
}

// ---------------------------------------------------------------------------
// Objects the coders refuse, and the accepts answers.

// The object of a "mismatch" or "accepts" line: cipher, mode, padding (1 or
// 0) and key bits in fields 2 to 5.  With key bits, a key of that size is
// loaded by Init in the given direction.  Empty when any step fails.
Algorithm objectOfLine(ZkLibCtx *ctx, const DataLine &line, bool encrypting) {
    const Cipher cipher = cipherNamed(line.fields[2]);
    const Mode mode = modeNamed(line.fields[3]);
    // The value 0x3C is arbitrary; only the length of the IV matters here. ECB gets none.
    Algorithm object = makeCipher(ctx, cipher, mode, line.fields[4] == "1",
                                  mode.feedback ? Bytes(cipher.blockLength, 0x3C) : Bytes{});
    const ZkU32 keyBits = static_cast<ZkU32>(std::stoul(line.fields[5]));
    if (object && keyBits != 0) {
        // The key is destroyed at the end of this block, while the object goes on to the coder.
        // What the coder then knows of the key size is what Init left in the object. The bit count
        // becomes octets here, for example 192 bits as 24 octets.
        Key key = makeKey(ctx, cipher.keyParam, Bytes(keyBits / 8, 0x11));
        const int status =
            encrypting ? ZkEncryptInit(object.get(), key.get()) : ZkDecryptInit(object.get(), key.get());
        EXPECT_EQ(status, 0) << (encrypting ? "ZkEncryptInit" : "ZkDecryptInit");
        if (status != 0)
            return Algorithm();
    }
    return object;
}

TEST(BlockCoders, EncodeRefusesObjectsOfAnotherCipherModePaddingOrKeySize) {
    TestContext tc;
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "mismatch")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // Fields after the kind: coder, cipher, mode, padding flag, key bits (0 for an object
        // without a key) and the status the coder must return.
        ASSERT_EQ(line.fields.size(), 7u);
        Algorithm object = objectOfLine(tc.ctx(), line, true);
        ASSERT_TRUE(object);
        ZkU32 length = 0xFFFF;
        // Large enough for the identifiers involved, for example 36 octets for AES-CFB with a
        // one-octet segment size, so a refusal cannot come from a lack of space.
        unsigned char out[64];
        EXPECT_EQ(encodeWith(coderNamed(line.fields[1]), tc.ctx(), object.get(), out, sizeof out, &length),
                  std::stoi(line.fields[6]));
    }
}

TEST(BlockCoders, AcceptsComparesCipherModePaddingAndARecordedKeySize) {
    TestContext tc;
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "accepts")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 7u);
        // Here the key is loaded for decryption, where the encode refusals load it for encryption.
        // Together the two tests require the key size to be recorded in either direction.
        Algorithm object = objectOfLine(tc.ctx(), line, false);
        ASSERT_TRUE(object);
        // This selector gets storage that is never filled in, because the question concerns only
        // the object in the second argument. A coder that relied on the content of the form would
        // be reading indeterminate octets.
        unsigned char scratch[sizeof(ZkDerCoderInfo)];
        EXPECT_EQ(coderNamed(line.fields[1])(reinterpret_cast<ZkDerCoderInfo *>(scratch), object.get(),
                                             ZK_SEL_DER_ACCEPTS),
                  std::stoi(line.fields[6]));
    }
}

// ZkFindDerCoder over the default list: before any key the first padded
// AES-CBC coder (128); after Init with a 192 or 256-bit key, that size's.
TEST(BlockCoders, FindDerCoderPicksTheIdentifierOfTheKeySize) {
    TestContext tc;
    ZkDerCoderArray list = CorxDefaultDerCoders();
    // Returns list.count for a coder that is not in the list, a value that is no valid index. The
    // lambda's return type is deduced, so i and list.count have to be of the same type.
    auto positionOf = [&](ZkDerCoder coder) {
        for (ZkU32 i = 0; i < list.count; ++i)
            if (list.coders[i] == coder)
                return i;
        return list.count;
    };
    struct Case {
        ZkU32 keyBits;
        ZkDerCoder expect;
    };
    for (const Case &c : {Case{0, ZkDerCoderPkcs7AES128CBC}, Case{128, ZkDerCoderPkcs7AES128CBC},
                          Case{192, ZkDerCoderPkcs7AES192CBC}, Case{256, ZkDerCoderPkcs7AES256CBC}}) {
        SCOPED_TRACE("key bits " + std::to_string(c.keyBits));
        // The object is built alike in all four cases; only the key loaded next differs. Without a
        // key it carries no size, and the search settles on the first padded coder that accepts
        // it.
        Algorithm object = makeCipher(tc.ctx(), cipherNamed("aes128"), modeNamed("cbc"), true, Bytes(16, 7));
        if (c.keyBits != 0) {
            Key key = makeKey(tc.ctx(), ZkKeyParamAES, Bytes(c.keyBits / 8, 0x42));
            ASSERT_EQ(ZkEncryptInit(object.get(), key.get()), 0);
        }
        // A start value that makes an index the search did not set stand out in the comparison
        // below.
        ZkU32 index = 99;
        ASSERT_EQ(ZkFindDerCoder(object.get(), list.coders, list.count, &index), 0);
        EXPECT_EQ(index, positionOf(c.expect));
        // Has to come before the index is used on the list, because the EXPECT above does not stop
        // the test.
        ASSERT_LT(index, list.count);

        // The identifier the found coder writes names that key size.
        ZkU32 length = 0;
        unsigned char out[64];
        ASSERT_EQ(encodeWith(list.coders[index], tc.ctx(), object.get(), out, sizeof out, &length), 0);
        ASSERT_GE(length, 13u);
        // Octets 0 to 3 are the headers 30, length, 06, 09, and the nine identifier octets take 4
        // to 12. Octet 12 is therefore the last arc, which is 2, 22 or 42 for AES-CBC with 128,
        // 192 or 256 bits. The length check above keeps the read inside what was written.
        EXPECT_EQ(out[12], c.keyBits <= 128 ? 2 : c.keyBits == 192 ? 22 : 42);
    }
    // An unpadded AES-CBC object has no coder in the default list.
    Algorithm bare = makeCipher(tc.ctx(), cipherNamed("aes128"), modeNamed("cbc"), false, Bytes(16, 7));
    ZkU32 index = 99;
    EXPECT_EQ(ZkFindDerCoder(bare.get(), list.coders, list.count, &index), ZK_ERROR_UNKNOWN_BER);
}

// ---------------------------------------------------------------------------
// Match.

TEST(BlockCoders, MatchNamesTypeAndKeyFunctionAndNeverReadsPastAShortIdentifier) {
    TestContext tc;
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "match")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // Fields after the kind: coder, identifier content in hex or a dash, expected status, and
        // the type code, which is read only when the status is 0.
        ASSERT_EQ(line.fields.size(), 5u);
        ZkDerCoder coder = coderNamed(line.fields[1]);
        const Bytes given = hexOrNone(line.fields[2]);
        // Exactly the identifier's octets on the heap (one spare octet when
        // it is empty, so that the pointer is not NULL).
        std::unique_ptr<unsigned char[]> oid(new unsigned char[given.empty() ? 1 : given.size()]);
        std::copy(given.begin(), given.end(), oid.get());
        // The three outputs start with values a correct match must change: an unlikely type code,
        // a null parameter function and a non-null implementation. The last makes the later check
        // for nullptr prove that the coder cleared it.
        ZkU32 type = 0xFFFF;
        ZkDerParamFunction param = nullptr;
        ZkAlgorithmImpl impl = ZkAlgorithmImplAES;
        ZkDerCoderInfo info{};
        info.match = ZkDerMatchForm{tc.ctx(), oid.get(), static_cast<ZkU32>(given.size()), 2, &type, &param, &impl};
        const int expect = std::stoi(line.fields[3]);
        ASSERT_EQ(coder(&info, nullptr, ZK_SEL_DER_MATCH), expect);
        if (expect != 0) {
            // A refused match must leave the type code alone.
            EXPECT_EQ(type, 0xFFFFu);
            continue;
        }
        EXPECT_EQ(type, std::stoul(line.fields[4]));
        const bool des = line.fields[1] == "DESwCBCPad", tdes = line.fields[1] == "3DESEDEwCBCPad";
        ZkKeyParam keyParam = des ? ZkKeyParamDES : tdes ? ZkKeyParamTripleDES : ZkKeyParamAES;
        // The coder hands back the key parameter under a general function type, so the expected
        // function gets the same cast before the comparison.
        EXPECT_EQ(param, reinterpret_cast<ZkDerParamFunction>(keyParam));
        EXPECT_EQ(impl, nullptr);
    }
}

TEST(BlockCoders, GetAlgorithmFromBerNamesEachIdentifier) {
    TestContext tc;
    ZkDerCoderArray list = CorxDefaultDerCoders();
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "encode")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        Bytes der = fromHex(line.fields[7]);
        ZkU32 expect = 0, type = 0;
        ZkDerCoderInfo info{};
        // Octet 3 of the DER is the length of the identifier and its content starts at octet 4,
        // because the outer length is below 128 and takes one octet. For 30 0d 06 09 this copies
        // octets 4 to 12.
        std::vector<unsigned char> oid(der.begin() + 4, der.begin() + 4 + der[3]);
        info.match = ZkDerMatchForm{tc.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 2, &expect, nullptr, nullptr};
        // The coder named on the line supplies the expected type code, and the default list must
        // then arrive at the same one. The unpadded AES-CBC coders are not in that list, so for
        // their lines this requires the padded coder to give the same code. The parameter and
        // implementation outputs are optional and left null.
        ASSERT_EQ(coderNamed(line.fields[1])(&info, nullptr, ZK_SEL_DER_MATCH), 0);
        ASSERT_EQ(ZkGetAlgorithmFromBer(tc.ctx(), der.data(), static_cast<ZkU32>(der.size()), list.coders, list.count,
                                        &type),
                  0);
        EXPECT_EQ(type, expect);
    }
}

// ---------------------------------------------------------------------------
// Decode straight to the coder.

// A decoded AlgorithmIdentifier over caller-held buffers of exactly the
// given lengths.
struct HandDecoded {
    // The id member points at the oid and params members of the same object, and those point at
    // the heap buffers. The object therefore has to stay where it was built and outlive the decode
    // call; a copy or move would leave id pointing at the old members.
    std::unique_ptr<unsigned char[]> oidBytes, paramBytes;
    Asn1ObjectId oid{};
    Asn1Encoded params{};
    Asn1AlgorithmId id{};

    HandDecoded(const Bytes &oidContent, const std::string &paramsField) {
        oidBytes.reset(new unsigned char[oidContent.empty() ? 1 : oidContent.size()]);
        std::copy(oidContent.begin(), oidContent.end(), oidBytes.get());
        oid.length = static_cast<ZkU32>(oidContent.size());
        oid.data = oidBytes.get();
        id.oid = &oid;
        // A dash leaves id.params null, which stands for parameters that are absent altogether.
        // That differs from parameters present with length 0, which get a valid pointer to one
        // spare octet.
        if (paramsField != "-") {
            Bytes p = fromHex(paramsField);
            paramBytes.reset(new unsigned char[p.empty() ? 1 : p.size()]);
            std::copy(p.begin(), p.end(), paramBytes.get());
            params.length = static_cast<ZkU32>(p.size());
            params.data = paramBytes.get();
            id.params = &params;
        }
    }
};

// The slot has to hold an existing object when the call is made, since the coder refuses a null
// one. On success the slot holds the new object. The kind can be changed by the argument test,
// which tries the decode requests these coders do not serve.
int decodeWith(ZkDerCoder coder, Asn1AlgorithmId *id, ZkAlgorithmObject **slot,
               ZkU32 kind = ZK_DER_DECODE_ALGORITHM_ID) {
    ZkDerCoderInfo info{};
    info.decode = ZkDerDecodeForm{kind, id, nullptr};
    return coder(&info, slot, ZK_SEL_DER_DECODE);
}

TEST(BlockCoders, DecodeBuildsTheObjectOrRefusesParametersItCannotRead) {
    TestContext tc;
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "decode")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // Fields after the kind: coder, identifier content, parameters or a dash, expected status,
        // then the variant in hex, the IV and the CFB segment size, which are read only for a
        // successful decode.
        ASSERT_EQ(line.fields.size(), 8u);
        HandDecoded decoded(hexOrNone(line.fields[2]), line.fields[3]);
        ZkAlgorithmObject *slot = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &slot), 0);
        ZkAlgorithmObject *const before = slot;
        const int expect = std::stoi(line.fields[4]);
        // A plain EXPECT, so that even with the wrong status the next line runs and takes
        // ownership of whatever the slot holds.
        EXPECT_EQ(decodeWith(coderNamed(line.fields[1]), &decoded.id, &slot), expect);
        Algorithm held(slot);
        if (expect != 0) {
            EXPECT_EQ(slot, before) << "a refused decode leaves the slot as it was";
            continue;
        }
        // The old object must survive until the new one is complete, since a failed decode has to
        // leave it in the slot. Both exist at the same time at that point, so a successful decode
        // is bound to give a different address.
        ASSERT_NE(slot, before);
        EXPECT_EQ(slot->algClass, ZK_ALG_CLASS_BLOCK_CIPHER);
        EXPECT_EQ(slot->variant, std::stoul(line.fields[5], nullptr, 16));
        EXPECT_EQ(toHex(vectorOf(slot)), line.fields[6] == "-" ? "" : line.fields[6]);
        EXPECT_EQ(qbr::block::feedbackBitsOf(slot), line.fields[7] == "-" ? 0u : std::stoul(line.fields[7]));
    }
}

// Every allocation on the decode path fails once in turn: the slot keeps its
// object and nothing leaks; then the decode succeeds.
TEST(BlockCoders, DecodeUnderFailingAllocationsLeavesTheSlotAndLeaksNothing) {
    auto &memory = qbr::test::countingMemory();
    // The counters are shared by the whole process, so they are cleared before the context makes
    // its first allocation.
    memory.reset();
    {
        // No error context: its records would count as live blocks.
        TestContext tc(false, qbr::test::countingMemoryImpl);
        const std::string iv = "000102030405060708090a0b0c0d0e0f";
        for (const char *params : {"0410000102030405060708090a0b0c0d0e0f",
                                   "30150410000102030405060708090a0b0c0d0e0f020108"}) {
            SCOPED_TRACE(params);
            // The first hex digit of the parameters tells the two cases apart. An OCTET STRING
            // (04) holds just the IV for CBC. A SEQUENCE (30) holds the IV and a segment size of 8
            // for CFB; its length 15 is 21, eighteen octets of IV element and three of INTEGER.
            ZkDerCoder coder = params[0] == '0' ? ZkDerCoderPkcs7AES128CBC : ZkDerCoderAES128CFB;
            HandDecoded decoded(fromHex(params[0] == '0' ? "608648016503040102" : "608648016503040104"), params);
            bool succeeded = false;
            int failures = 0;
            // Each round makes a later allocation fail, until n passes the last one the decode
            // makes and it succeeds. The limit of 200 only stops a decode that never succeeds; the
            // check after the loop reports that.
            for (long n = 1; n < 200 && !succeeded; ++n) {
                ZkAlgorithmObject *slot = nullptr;
                ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &slot), 0);
                ZkAlgorithmObject *const before = slot;
                // Taken after the slot's object exists, so the comparison below covers only blocks
                // the decode itself obtained.
                const long live = memory.live.load();
                // The counter runs over the whole test, so the failing call is given as an
                // absolute number. If 40 calls have been made and n is 3, call 43 fails.
                memory.failAt = memory.mallocCalls.load() + n;
                int status = decodeWith(coder, &decoded.id, &slot);
                // Switched off at once. In the round that succeeds the chosen call has not
                // happened yet, and it would otherwise hit some later allocation.
                memory.failAt = -1;
                if (status == 0) {
                    succeeded = true;
                    EXPECT_EQ(toHex(vectorOf(slot)), iv);
                } else {
                    ++failures;
                    EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
                    EXPECT_EQ(slot, before);
                    EXPECT_EQ(memory.live.load(), live) << "allocation " << n;
                }
                // Frees the empty object after a failure and the decoded one after a success. The
                // object replaced by a successful decode is not freed here, so the final count of
                // zero also shows that the coder disposed of it.
                ZkDestroyAlgorithmObject(&slot);
            }
            EXPECT_TRUE(succeeded);
            // Without at least one refused allocation the loop would have shown nothing about the
            // error paths.
            EXPECT_GT(failures, 0);
        }
    }
    // Checked outside the inner block, after the context and the hand-built identifiers are gone,
    // so that their own blocks no longer count.
    EXPECT_EQ(memory.live.load(), 0);
}

// ---------------------------------------------------------------------------
// Argument rules.

TEST(BlockCoders, ArgumentRulesOfEachSelector) {
    TestContext tc;
    Algorithm object = makeCipher(tc.ctx(), cipherNamed("aes128"), modeNamed("cbc"), true, Bytes(16, 1));
    ZkU32 length = 0;
    unsigned char out[64];
    ZkDerCoderInfo info{};

    // Encode.
    info.encode = ZkDerEncodeForm{tc.ctx(), object.get(), out, sizeof out, &length};
    // The second argument must be null when encoding, even if it is the very object to be encoded.
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, object.get(), ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
    info.encode = ZkDerEncodeForm{tc.ctx(), nullptr, out, sizeof out, &length};
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    info.encode = ZkDerEncodeForm{tc.ctx(), object.get(), out, sizeof out, nullptr};
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(nullptr, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    // Called directly without a context, the object's serves.
    info.encode = ZkDerEncodeForm{nullptr, object.get(), out, sizeof out, &length};
    ASSERT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_ENCODE), 0);
    // Two header octets, eleven of identifier and eighteen for the IV as an OCTET STRING.
    EXPECT_EQ(length, 31u);
    // Something that is not an algorithm object: 26.
    Key key = makeKey(tc.ctx(), ZkKeyParamAES, Bytes(16, 9));
    info.encode = ZkDerEncodeForm{tc.ctx(), key.get(), out, sizeof out, &length};
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_INVALID_ALG_OBJ);
    // An algorithm object of another class: 17.
    ZkAlgorithmObject *empty = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &empty), 0);
    Algorithm emptyHeld(empty);
    info.encode = ZkDerEncodeForm{tc.ctx(), empty, out, sizeof out, &length};
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_INVALID_INPUT);
    // Read directly after the refusal, before another failing call can add an entry of its own. It
    // shows that the coder also records the status in the library context.
    const std::vector<ZkU32> recorded = tc.lastStatuses();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front(), static_cast<ZkU32>(ZK_ERROR_INVALID_INPUT));

    // Decode.
    HandDecoded decoded(fromHex("608648016503040102"), "0410000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(decodeWith(ZkDerCoderPkcs7AES128CBC, &decoded.id, nullptr), ZK_ERROR_NULL_ARG);
    // Both levels are checked: a null slot on the line above, and here a valid slot that holds no
    // object.
    ZkAlgorithmObject *nothing = nullptr;
    EXPECT_EQ(decodeWith(ZkDerCoderPkcs7AES128CBC, &decoded.id, &nothing), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *slot = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &slot), 0);
    Algorithm slotHeld(slot);
    for (ZkU32 kind : {ZK_DER_DECODE_PUBLIC_KEY, ZK_DER_DECODE_PRIVATE_KEY, ZK_DER_DECODE_PARAMETERS}) {
        // A copy of the pointer goes in, so slotHeld keeps ownership of the object whatever the
        // coder does with the variable.
        ZkAlgorithmObject *s = slot;
        EXPECT_EQ(decodeWith(ZkDerCoderPkcs7AES128CBC, &decoded.id, &s, kind), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(s, slot);
    }
    {
        ZkAlgorithmObject *s = slot;
        // A missing identifier is answered like one the coder does not know, and not like a null
        // argument.
        EXPECT_EQ(decodeWith(ZkDerCoderPkcs7AES128CBC, nullptr, &s), ZK_ERROR_UNKNOWN_BER);
    }

    // Match.
    const Bytes oid = fromHex("608648016503040102");
    ZkU32 type = 0;
    info.match = ZkDerMatchForm{tc.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 2, &type, nullptr, nullptr};
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, object.get(), ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
    info.match.typeCode = nullptr;
    // This selector reports a missing output or identifier pointer with the same status as a
    // second argument that should have been null, unlike encode, which returns ZK_ERROR_NULL_ARG
    // for a missing pointer.
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
    info.match.typeCode = &type;
    info.match.oid = nullptr;
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
    info.match.oid = oid.data();
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_MATCH), 0);
    EXPECT_EQ(type, 130u);

    // Accepts: NULL and non-algorithm objects are refused.
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    // Encode answers this key object with ZK_ERROR_INVALID_ALG_OBJ. Here the three unsuitable
    // objects share one status, the one ZkFindDerCoder returns when no coder fits.
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, key.get(), ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, empty, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);

    // Other selectors.
    for (ZkU32 selector : {0u, 802u, 805u, 812u, 560u})
        EXPECT_EQ(ZkDerCoderPkcs7AES128CBC(&info, nullptr, selector), ZK_ERROR_UNKNOWN_BER);
}

// ---------------------------------------------------------------------------
// Interop: the content cipher of an `openssl cms -encrypt` EnvelopedData.

// A bounds-checked reader of DER elements (definite lengths only).
struct DerReader {
    const unsigned char *p;
    std::size_t n;

    // The next element: its tag, its content, the whole element.
    bool next(unsigned &tag, DerReader &content, DerReader *whole = nullptr) {
        // The shortest element is a tag octet and a length octet. Tags are taken as one octet,
        // which is enough for the CMS structures read here.
        if (n < 2)
            return false;
        tag = p[0];
        std::size_t length = p[1], header = 2;
        // With the top bit set, the low seven bits say how many length octets follow. For 82 03 e8
        // two octets follow and give 1000, and the header is four octets long. A count of 0 would
        // be the indefinite form and is refused, as are more than four octets.
        if (length & 0x80) {
            std::size_t octets = length & 0x7F;
            if (octets == 0 || octets > 4 || n < 2 + octets)
                return false;
            length = 0;
            for (std::size_t i = 0; i < octets; ++i)
                length = (length << 8) | p[2 + i];
            header += octets;
        }
        // Compared by subtraction, because header plus length could wrap where size_t has 32 bits.
        // The checks above guarantee that n is at least header.
        if (length > n - header)
            return false;
        content = {p + header, length};
        if (whole != nullptr)
            *whole = {p, header + length};
        // The reader moves on only when the whole element fits, so a false return leaves it where
        // it was.
        p += header + length;
        n -= header + length;
        return true;
    }
    // On a different tag the element has already been consumed, so a caller cannot try again with
    // another tag. An optional element has to be read with next and its tag examined, as
    // splitEnveloped does after the version.
    bool expect(unsigned wanted, DerReader &content, DerReader *whole = nullptr) {
        unsigned tag = 0;
        return next(tag, content, whole) && tag == wanted;
    }
    Bytes bytes() const { return Bytes(p, p + n); }
};

struct EnvelopedParts {
    Bytes wrappedKey;       // the KEK recipient's encryptedKey
    Bytes keyWrapAlgId;     // its keyEncryptionAlgorithm
    Bytes contentAlgId;     // EncryptedContentInfo.contentEncryptionAlgorithm
    Bytes encryptedContent; // the ciphertext (primitive or constructed [0])
};

// RFC 5652 sections 3, 6.1, 6.2.3: ContentInfo { envelopedData, [0]
// EnvelopedData { version, recipientInfos SET { [2] KEKRecipientInfo },
// EncryptedContentInfo } }.
bool splitEnveloped(const Bytes &der, EnvelopedParts &parts) {
    DerReader top{der.data(), der.size()}, contentInfo, oid, explicit0, enveloped, version, recipients, ri;
    // The chain depends on its order: each step fills the reader that the next one uses, and the
    // first failure stops it. The hex string is the content of the envelopedData identifier.
    if (!top.expect(0x30, contentInfo) || !contentInfo.expect(0x06, oid) ||
        toHex(oid.bytes()) != "2a864886f70d010703" || !contentInfo.expect(0xA0, explicit0) ||
        !explicit0.expect(0x30, enveloped) || !enveloped.expect(0x02, version))
        return false;
    unsigned tag = 0;
    DerReader element;
    if (!enveloped.next(tag, element))
        return false;
    // This element is optional. When it is there it is skipped, and tag and element then describe
    // the one that should be the SET of recipients.
    if (tag == 0xA0 && !enveloped.next(tag, element)) // originatorInfo
        return false;
    if (tag != 0x31)
        return false;
    recipients = element;
    // Only the first recipient is read, and it must be the [2] form, a key-encryption key known to
    // both sides.
    if (!recipients.expect(0xA2, ri))
        return false;
    DerReader riVersion, kekid, alg, algWhole, encryptedKey;
    // The wrapping algorithm is kept together with its tag and length, because the test compares
    // the complete AlgorithmIdentifier.
    if (!ri.expect(0x02, riVersion) || !ri.expect(0x30, kekid) || !ri.expect(0x30, alg, &algWhole) ||
        !ri.expect(0x04, encryptedKey))
        return false;
    parts.keyWrapAlgId = algWhole.bytes();
    parts.wrappedKey = encryptedKey.bytes();
    DerReader eci, contentType, contentAlg, contentAlgWhole;
    if (!enveloped.expect(0x30, eci) || !eci.expect(0x06, contentType) ||
        !eci.expect(0x30, contentAlg, &contentAlgWhole))
        return false;
    parts.contentAlgId = contentAlgWhole.bytes();
    if (!eci.next(tag, element))
        return false;
    // The content is an implicitly tagged OCTET STRING. Tag 80 carries it in one piece; tag a0
    // wraps a series of ordinary OCTET STRINGs whose contents have to be joined in order. The
    // pieces are appended, so the caller must pass an empty EnvelopedParts.
    if (tag == 0x80) {
        parts.encryptedContent = element.bytes();
    } else if (tag == 0xA0) {
        DerReader piece;
        while (element.n > 0) {
            if (!element.expect(0x04, piece))
                return false;
            Bytes b = piece.bytes();
            parts.encryptedContent.insert(parts.encryptedContent.end(), b.begin(), b.end());
        }
    } else {
        return false;
    }
    return true;
}

// AES key unwrap of RFC 3394 through OpenSSL.
bool unwrapKey(const Bytes &kek, const Bytes &wrapped, Bytes &key) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The cipher below reads 32 octets of key whatever the vector holds, so the size is checked
    // first. Wrapped data is eight octets longer than the key inside, so 24 is the least, for a
    // 16-octet key.
    if (!ctx || kek.size() != 32 || wrapped.size() < 24)
        return false;
    // OpenSSL refuses the wrap ciphers through this interface unless the flag is set, and it has
    // to be set before Init.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) != 1)
        return false;
    key.assign(wrapped.size(), 0);
    int length = 0, last = 0;
    if (EVP_DecryptUpdate(ctx.get(), key.data(), &length, wrapped.data(), static_cast<int>(wrapped.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), key.data() + length, &last) != 1)
        return false;
    // The buffer was as long as the wrapped data and the key is eight octets shorter: 40 wrapped
    // octets give a 32-octet key. A wrong key-encryption key fails the built-in integrity check
    // and returns false before this point.
    key.resize(static_cast<std::size_t>(length + last));
    return true;
}

// Each `cms` line: the content cipher option of `openssl cms -encrypt`, the
// cipher it names, and the padded coder that must read its identifier.
TEST(BlockCoders, OpensslCmsContentCipherDecodesAndDecryptsTheContent) {
    TestContext tc;
    std::mt19937 rng(7);
    const Bytes kek = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ZkDerCoderArray defaults = CorxDefaultDerCoders();
    int cases = 0;
    for (const DataLine &line : readDataFile("der/block_coders.txt")) {
        if (line.fields[0] != "cms")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 4u);
        ++cases;
        const Cipher cipher = cipherNamed(line.fields[2]);
        // Between 1000 and 1063 octets, so the length of the last block and with it the padding
        // vary from line to line.
        const Bytes plain = randomBytes(rng, 1000 + rng() % 64);
        const TempFile in, out;
        ASSERT_FALSE(in.path().empty() || out.path().empty());
        ASSERT_TRUE(writeFile(in.path(), plain));
        int rc = 0;
        std::string log =
            runCommand("openssl cms -encrypt -binary -" + line.fields[1] + " -secretkey " + toHex(kek) +
                           " -secretkeyid 0102030405060708 -outform DER -in " + in.path() + " -out " + out.path() +
                           " 2>&1",
                       rc);
        Bytes cms = readFile(out.path());
        ASSERT_EQ(rc, 0) << log;
        ASSERT_FALSE(cms.empty());

        EnvelopedParts parts;
        ASSERT_TRUE(splitEnveloped(cms, parts));
        // id-aes256-wrap (RFC 3394 section 3) for a 32-octet key-encryption key.
        EXPECT_EQ(toHex(parts.keyWrapAlgId), "300b060960864801650304012d");
        Bytes contentKey;
        ASSERT_TRUE(unwrapKey(kek, parts.wrappedKey, contentKey));
        // The size of the unwrapped key confirms that openssl used the cipher named on the line
        // before that key is given to our own object.
        ASSERT_EQ(contentKey.size(), cipher.keyBytes);

        // Through the coder alone and through the default list.
        ZkDerCoder alone[] = {coderNamed(line.fields[3])};
        // The first list tests the coder by itself. The second tests that a caller using the
        // defaults reaches the same result, with the other coders present.
        for (ZkDerCoderArray list : {ZkDerCoderArray{1, alone}, defaults}) {
            SCOPED_TRACE("list of " + std::to_string(list.count));
            ZkBerInfo ber{list.coders, list.count, parts.contentAlgId.data(),
                          static_cast<ZkU32>(parts.contentAlgId.size())};
            ZkAlgorithmObject *raw = nullptr;
            ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &ber, &raw), 0);
            Algorithm decoded(raw);
            EXPECT_EQ(decoded->subtype, cipher.subtype);
            EXPECT_EQ(decoded->variant, ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING);
            Key key = makeKey(tc.ctx(), cipher.keyParam, contentKey);
            Bytes back;
            ASSERT_EQ(crypt(decoded.get(), key.get(), false, parts.encryptedContent, back), 0);
            EXPECT_EQ(back, plain);

            // Keyed with the content key, our object finds the coder of the
            // identifier OpenSSL wrote and writes it octet for octet.
            ZkU32 index = 0;
            // This works only after crypt above, whose Init recorded the key size. Before any key,
            // an AES-CBC object would be given the 128-bit coder whatever identifier it came from.
            ASSERT_EQ(ZkFindDerCoder(decoded.get(), defaults.coders, defaults.count, &index), 0);
            EXPECT_EQ(defaults.coders[index], alone[0]);
            Bytes again(parts.contentAlgId.size());
            ZkU32 length = 0;
            ASSERT_EQ(ZkDerEncodeAlgId(tc.ctx(), defaults.coders[index], decoded.get(), again.data(),
                                       static_cast<ZkU32>(again.size()), &length),
                      0);
            EXPECT_EQ(toHex(again), toHex(parts.contentAlgId));
        }
    }
    // Catches a data file without cms lines, for which the loop would otherwise pass without
    // running openssl at all.
    EXPECT_GT(cases, 0);
}

} // namespace
} // namespace block_coders_test
