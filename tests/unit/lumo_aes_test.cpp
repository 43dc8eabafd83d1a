// lumo_aes_test.cpp - the Lumo AES calls offline: keys from the local test
// transport (tools/make-ksinfo files, fixed master keys), a memory store.
//
// Shown: the key of a message is HMAC-SHA-256 of the identity's DER under
// the generator's master key (computed apart by `openssl mac`); CBC
// messages decrypt with `openssl cms -EncryptedData_decrypt` once their
// identity-bound identifier is swapped for aes-256-cbc with its IV; EMES
// content equals the toolkit's AES-EMES object under that key and vector;
// the identifier's id is the full application-identity text; the
// content lengths of CBC and EMES; every form reads what every other
// wrote; the argument checks as a table (tests/data/lumo_aes/checks.txt);
// buffers too small; foreign and altered messages; the 60-second rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "c/src/aes/aes_object_record.h"
#include "c/src/fpe/fpe_clock.h"
#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_storage.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace lumo_aes_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::lumo::Lumo;

constexpr char kMethod[] = "SharedSecret";
// SignedDataIsForeign also searches the error details for this text, so keep it a phrase that
// could not turn up in an ordinary error message.
constexpr char kSecret[] = "unused-by-the-local-transport";
constexpr char kIdentity[] = "alice";
// The file policy flag goes with the policy path that SetUp hands to Lumo. KeyRequestsAndDistricts
// counts on the memory store starting empty with each new context: its first protection must cost
// exactly one key request.
constexpr ZkU32 kFlags = LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY;
// Master key items of the generator: AES-CBC identities, FPE-family
// (AES-EMES) identities.
constexpr int kCbcItem = 22;
constexpr int kEmesItem = 24;
// One AES block of distinct bytes. Because the vector is fixed, two protections of the same
// plaintext can be compared byte for byte, and because it is not all zeros it cannot be confused
// with the zero vector that VectorsAndDeterminism rules out.
const Bytes kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Maps a null result to an empty text, since constructing a std::string from a null pointer is
// undefined behaviour.
std::string trail(QjLibCtx *ctx) {
    const char *text = qj_GetErrorDetails(ctx);
    return text != nullptr ? text : "";
}

// Byte i is seed + 13 * i modulo 256, so payload(3) is 7, 20, 33. The result depends on the
// arguments alone: tests call it again for the expected value instead of keeping a copy, and a
// shorter payload is a prefix of a longer one with the same seed.
Bytes payload(std::size_t n, unsigned char seed = 7) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(seed + i * 13);
    return out;
}

// One DER element of m at `at`: tag, header length, content length.
struct Tlv {
    // All offsets count from the start of the whole message, not from the enclosing element. For
    // an element at 10 whose header takes 4 bytes and whose length is 261, content() is 14 and
    // end() is 275, which is one past its last byte and so the place of its next sibling.
    unsigned char tag;
    std::size_t at, header, length;
    std::size_t content() const { return at + header; }
    std::size_t end() const { return at + header + length; }
};
// Reads one-byte tags and definite lengths, which is what DER messages of this kind use. Every
// access goes through Bytes::at, so an empty or cut-off message throws out_of_range, which
// GoogleTest reports as a failure, instead of reading past the end. Whether the content fits into
// m is not checked here.
Tlv tlvAt(const Bytes &m, std::size_t at) {
    Tlv t{m.at(at), at, 2, m.at(at + 1)};
    // In the long form the low seven bits give the number of length octets, which follow with the
    // highest first. For 82 01 2C there are two octets, the length becomes 0x012C = 300 and the
    // header is 4 bytes; for 25 the length is 37 and the header stays 2.
    if (t.length & 0x80) {
        const std::size_t octets = t.length & 0x7F;
        t.length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            t.length = (t.length << 8) | m.at(at + 2 + i);
        t.header = 2 + octets;
    }
    return t;
}

// The identifier, its IV and text, and the encrypted content of a message.
struct Parts {
    // algId keeps its own tag and length, while iv, encrypted and text hold contents without a
    // header. An empty iv means that the message carries no vector, which the EMES tests check
    // for.
    Bytes algId, iv, encrypted;
    std::string text;
};
// Follows the fixed CMS nesting: content() steps into an element and end() steps over it to the
// next sibling. The path is ContentInfo, its type, the explicit [0], EncryptedData, its version,
// the encrypted content info, the inner type, the algorithm identifier and the encrypted content.
// Tags are not compared on the way, so call it with messages of the protecting calls, not with
// foreign ones.
Parts partsOf(const Bytes &m) {
    Parts p;
    const Tlv info = tlvAt(m, 0);
    const Tlv type = tlvAt(m, info.content());
    const Tlv explicit0 = tlvAt(m, type.end());
    const Tlv data = tlvAt(m, explicit0.content());
    const Tlv version = tlvAt(m, data.content());
    const Tlv eci = tlvAt(m, version.end());
    const Tlv inner = tlvAt(m, eci.content());
    const Tlv alg = tlvAt(m, inner.end());
    const Tlv enc = tlvAt(m, alg.end());
    p.algId.assign(m.begin() + alg.at, m.begin() + alg.end());
    p.encrypted.assign(m.begin() + enc.content(), m.begin() + enc.end());
    // Visits the identifier's elements at any SEQUENCE depth without recursion. A SEQUENCE moves
    // `at` to its first child; any other element is stepped over whole. As nested elements lie
    // back to back, the end of the last child is also where the parent's next sibling starts. The
    // first OCTET STRING (0x04) is taken as the vector and the first UTF8String (0x0C) as the
    // identity text.
    for (std::size_t at = alg.content(); at < alg.end();) {
        const Tlv t = tlvAt(m, at);
        if (t.tag == 0x30) {
            at = t.content();
            continue;
        }
        if (t.tag == 0x04 && p.iv.empty())
            p.iv.assign(m.begin() + t.content(), m.begin() + t.end());
        if (t.tag == 0x0C && p.text.empty())
            p.text.assign(m.begin() + t.content(), m.begin() + t.end());
        at = t.end();
    }
    return p;
}

// Writes the shortest length form, as DER demands. Contents up to 127 bytes get one length byte.
// Longer ones get 0x80 plus the number of octets and then the octets: 300 bytes give 82 01 2C. It
// is the inverse of tlvAt.
Bytes wrap(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        Bytes octets;
        // Takes the length apart from its lowest byte and inserts each byte at the front, which
        // leaves the octets highest first and without leading zeros.
        for (std::size_t v = content.size(); v != 0; v >>= 8)
            octets.insert(octets.begin(), static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// An EncryptedData of Data under aes-256-cbc (RFC 3565 identifier).
Bytes aes256Message(const Bytes &iv, const Bytes &encrypted) {
    // The message is put together from the inside out, because each DER header states the length
    // of what it encloses and can be written only once that is complete.
    Bytes algId{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
    const Bytes ivDer = wrap(0x04, iv);
    algId.insert(algId.end(), ivDer.begin(), ivDer.end());
    Bytes eci{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    // The encrypted content takes the primitive tag 0x80, since CMS tags this OCTET STRING
    // implicitly and the context tag replaces 0x04. The 0xA0 further down is an explicit tag and
    // therefore wraps a complete SEQUENCE with its own header.
    const Bytes alg = wrap(0x30, algId), enc = wrap(0x80, encrypted);
    eci.insert(eci.end(), alg.begin(), alg.end());
    eci.insert(eci.end(), enc.begin(), enc.end());
    Bytes body{0x02, 0x01, 0x00};
    const Bytes eciDer = wrap(0x30, eci);
    body.insert(body.end(), eciDer.begin(), eciDer.end());
    Bytes info{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
    const Bytes inner = wrap(0xA0, wrap(0x30, body));
    info.insert(info.end(), inner.begin(), inner.end());
    return wrap(0x30, info);
}

// HMAC-SHA-256 of data under the hex key, by `openssl mac`.
Bytes opensslMac(const std::string &hexKey, const Bytes &data) {
    // The data goes through temporary files because it is binary. If writing or the command fails
    // the result is empty, so callers first assert a size of 32 bytes, the length of an
    // HMAC-SHA-256 value, before they use it as a key.
    qbr::test::TempFile in, out;
    if (!qbr::test::writeFile(in.path(), data))
        return {};
    int status = 0;
    qbr::test::runCommand("openssl mac -digest SHA256 -macopt hexkey:" + hexKey + " -binary -in '" + in.path() +
                              "' -out '" + out.path() + "' HMAC 2>/dev/null",
                          status);
    return status == 0 ? qbr::test::readFile(out.path()) : Bytes{};
}

// The default district the local test transport names in its district
// information file ("Orig District Name = ...", tools/make-ksinfo).
std::string localTestDistrict() {
    // Gives an empty string when the file cannot be opened or has no line starting with the key.
    // The texts from fullAppIdText then lack their district and the comparisons in
    // KeysComputedApart fail, so a missing file does not go unnoticed.
    std::ifstream in(qbr::test::lumo::localTestDir() + "/ksinfo.localtest.qro.txt");
    const std::string key = "Orig District Name = ";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    return {};
}

// The full application-identity text the message's identifier carries for
// kIdentity: common name, the default identity time 2007-01-01 00:00:00 as
// UTCTime, the district, application "data", the algorithm's name, key
// size 256, and empty policy and label (so the text ends in ':').
std::string fullAppIdText(const char *algorithmName) {
    // For "AES-CBC" this gives alice:070101000000Z:<district>:data:AES-CBC:256:: with the two last
    // fields empty. The time is fixed text, so the expectation holds on any day as long as the
    // calls use the default identity time.
    return std::string(kIdentity) + ":070101000000Z:" + localTestDistrict() + ":data:" + algorithmName + ":256::";
}

// AES-EMES with padding (variant 1) through the toolkit's own algorithm
// object: key, optional 16-byte tweak, the whole plaintext in one Final.
Bytes emesEncrypt(ZkLibCtx *zk, const Bytes &key, const Bytes &tweak, const Bytes &plain) {
    // Each step runs only while status is still 0, so one expectation at the end reports the first
    // failure, and the cleanup below is reached on every path. A failed run returns an empty
    // result, which cannot equal a message's content.
    ZkMpIntCtx *mp = nullptr;
    ZkAlgorithmObject *emes = nullptr;
    ZkKeyObject *keyObject = nullptr;
    Bytes out(plain.size() + 32);
    ZkU32 written = 0;
    // ZkItem takes a pointer to writable bytes while key is const, hence the copy. It has to live
    // until ZkSetKeyParam has been called with keyItem.
    Bytes keyCopy = key;
    ZkItem keyItem{keyCopy.data(), ZkU32(keyCopy.size())};
    ZkAESEMESInfo info{tweak.empty() ? nullptr : tweak.data(), ZkU32(tweak.size()), 1, nullptr};
    int status = ZkCreateMpIntCtx(zk, ZkMpIntImplOpenSSL, nullptr, &mp);
    // info is filled before the arithmetic context exists, so its pointer is set here, between the
    // creation of the context and that of the algorithm object that takes info.
    info.mpCtx = mp;
    if (status == 0)
        status = ZkCreateAlgorithmObject(zk, ZkAlgorithmImplAESEMES, &info, &emes);
    if (status == 0)
        status = ZkCreateKeyObject(zk, ZkKeyImplDefault, nullptr, &keyObject);
    if (status == 0)
        status = ZkSetKeyParam(keyObject, ZkKeyParamAES, &keyItem);
    if (status == 0)
        status = ZkEncryptInit(emes, keyObject);
    if (status == 0)
        status = ZkEncryptFinal(emes, nullptr, plain.data(), ZkU32(plain.size()), out.data(), ZkU32(out.size()),
                                &written);
    EXPECT_EQ(status, 0) << "AES-EMES object";
    out.resize(status == 0 ? written : 0);
    // Released in the reverse order of creation, so the arithmetic context goes last, after the
    // algorithm object that was given a pointer to it.
    ZkDestroyKeyObject(&keyObject);
    ZkDestroyAlgorithmObject(&emes);
    ZkDestroyMpIntCtx(&mp);
    return out;
}

// "call:member=value,member=value" of the checks table: the settings.
using Settings = std::map<std::string, std::string>;
// "qjprotect:version=2,params" gives version -> "2" and params -> "", and a call without a colon
// gives an empty map. Some members matter by being present, tested with count(), and others by
// their value. If a member is repeated, the last one counts.
Settings settingsOf(const std::string &field) {
    Settings out;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos)
        return out;
    std::stringstream list(field.substr(colon + 1));
    for (std::string item; std::getline(list, item, ',');) {
        const std::size_t eq = item.find('=');
        out[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    return out;
}

// Time stands still until a test changes this value. A test sets it and stores fakeClock in
// qx::fpeClock() before it builds an object, so that the object's time stamp comes from the same
// clock as its later uses. The value outlives a test; only the clock function is reset.
std::time_t fakeNow = 0;
std::time_t fakeClock() { return fakeNow; }

// Gives each test a context of its own with credentials set on the local transport. The helpers
// check the status themselves and return empty bytes when a call fails, so a test can chain them,
// as in access(protect(...)), and still fail at the call that went wrong. Objects from object()
// belong to the test, which must destroy them.
class LumoAes : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::test::lumo::localTestDir();
        qx::resetFPEClock();
        // The counting allocator has to be in place before the context is created, so that what
        // the context allocates is counted from the start. FailingAllocations and
        // FailedRebuildIsRetried make chosen allocations fail through it.
        qx::libCtxSeams().memory = qbr::test::countingMemoryImpl;
        qbr::test::countingMemory().reset();
        policy_ = std::string(QBR_TEST_DATA_DIR) + "/lumo_aes/policy.xml";
        lumo_ = std::make_unique<Lumo>(kFlags, CHARACTER_SET_ASCII, policy_.c_str(), nullptr, nullptr);
        // A fatal assertion in SetUp keeps GoogleTest from running the test body, so the tests may
        // use ctx() and transport_ without checking them.
        ASSERT_EQ(lumo_->status, 0);
        void *own = nullptr;
        ASSERT_EQ(ZkGetLibCtxParam(lumo_->zk(), ZkLibCtxParamTransportCtx, &own), 0);
        transport_ = static_cast<ZkTransportCtx *>(own);
        ZkUserPassInfo credentials{"lumo", "local test"};
        ASSERT_EQ(ZkSetTransportParam(transport_, ZkTransportParamUserPass, &credentials), 0);
    }
    // Puts the normal clock back for tests that installed fakeClock; SetUp does the same, so a
    // test does not depend on how the one before it ended.
    void TearDown() override { qx::resetFPEClock(); }
    QjLibCtx *ctx() const { return lumo_->ctx; }

    // An empty iv is passed as a null pointer, which is how these calls are told that there is no
    // vector. The 600 spare bytes leave room for the DER headers, the identity text and the
    // padding. With a nonzero `expect` the result is empty.
    Bytes protect(ZkU32 algorithm, const Bytes &iv, const Bytes &plain, int expect = 0) {
        Bytes out(plain.size() + 600);
        ZkU32 len = 0;
        const int s = QxAESProtect(ctx(), kIdentity, kMethod, kSecret, algorithm, iv.empty() ? nullptr : iv.data(),
                                   plain.data(), ZkU32(plain.size()), out.data(), ZkU32(out.size()), &len);
        EXPECT_EQ(s, expect) << trail(ctx());
        out.resize(s == 0 ? len : 0);
        return out;
    }
    // Names the CBC algorithm for EMES messages too, since the message itself says how it was
    // encrypted. A buffer as long as the message is large enough, because the message holds the
    // whole encrypted content besides its headers.
    Bytes access(const Bytes &message, int expect = 0, const char *identity = kIdentity) {
        Bytes out(message.size());
        ZkU32 len = 0;
        const int s = QxAESAccess(ctx(), identity, kMethod, kSecret, QX_IBSE_AES_CBC, message.data(),
                                  ZkU32(message.size()), out.data(), ZkU32(out.size()), &len);
        EXPECT_EQ(s, expect) << trail(ctx());
        out.resize(s == 0 ? len : 0);
        return out;
    }
    // Returns null when the build fails, which most callers assert against before use. The caller
    // owns the result and releases it with QxDestroyAESObject(&obj).
    QxAESObject *object(ZkU32 algorithm, const Bytes &iv, ZkU32 mode) {
        QxAESObject *obj = nullptr;
        EXPECT_EQ(QxBuildAESObject(ctx(), kIdentity, kMethod, kSecret, algorithm, iv.empty() ? nullptr : iv.data(),
                                   mode, &obj),
                  0)
            << trail(ctx());
        return obj;
    }
    // The object's own mode picks the call, so one helper serves both directions. The 600 spare
    // bytes are needed when protecting; an access needs less than its input.
    static Bytes objectRun(QxAESObject *obj, const Bytes &in, int expect = 0) {
        Bytes out(in.size() + 600);
        ZkU32 len = 0;
        const int s = obj->mode == QX_AES_MODE_PROTECT
                          ? QxAESObjectProtect(obj, in.data(), ZkU32(in.size()), out.data(), ZkU32(out.size()), &len)
                          : QxAESObjectAccess(obj, in.data(), ZkU32(in.size()), out.data(), ZkU32(out.size()), &len);
        EXPECT_EQ(s, expect);
        out.resize(s == 0 ? len : 0);
        return out;
    }
    // The DER of the identity the one-call forms make for algorithm.
    Bytes identityDer(ZkU32 algorithm) {
        // Asks twice: with no buffer the encoder must answer that it is too small and report the
        // length, and the second call fills a buffer of exactly that size. The algorithm is part
        // of the identity, so CBC and EMES give different DER and therefore different keys.
        ZkIdentityObject *id = nullptr;
        EXPECT_EQ(QxConstructIBSEIdentityFromString(ctx(), kIdentity, algorithm, &id), 0);
        ZkU32 length = 0;
        EXPECT_EQ(ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT, nullptr, nullptr, transport_, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes der(length);
        EXPECT_EQ(ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT, nullptr, nullptr, transport_, der.data(), length, &length),
                  0);
        ZkDestroyIdentityObject(&id);
        return der;
    }
    // One row of the checks table through the embedded API, on a real
    // object built for (algorithm, iv, mode).
    void embeddedCheck(const std::string &call, const Settings &settings, ZkU32 algorithm, const unsigned char *iv,
                       ZkU32 mode, int expect, const std::string &text, const Bytes &plain, const Bytes &message) {
        // The object is built properly first and then spoiled as the row asks, so that the call
        // under test meets just the one fault. What was changed in its header is put back before
        // the destruction at the end.
        QxAESObject *obj = nullptr;
        ASSERT_EQ(QxBuildAESObject(ctx(), kIdentity, kMethod, kSecret, algorithm, iv, mode, &obj), 0) << trail(ctx());
        // Drops anything the build recorded, so that the error entries looked at below come from
        // the one call being tested.
        QxClearErrorCtx(ctx());
        // Base 0 lets the table write numbers in decimal or with a 0x prefix. A member the row
        // does not name keeps the fallback, that is, the value of a correct call.
        const auto number = [&](const char *member, ZkU32 fallback) {
            const auto it = settings.find(member);
            return it == settings.end() ? fallback : ZkU32(std::stoul(it->second, nullptr, 0));
        };
        const bool nullParams = settings.count("params") != 0;
        const std::uint32_t typeId = obj->header.typeId;
        if (settings.count("type") != 0) {
            ASSERT_EQ(qjTest_SetObjTypeId(obj, number("type", 0)), 0);
        }
        // Marks the object as destroyed without freeing it, so the check for a dead object can be
        // exercised while its memory is still valid.
        if (settings.count("destroyed") != 0)
            obj->header.magic = kQjMagicDead;
        Bytes out(400, 0xAA);
        int status = -1;
        // A start value that none of the expected results uses: if a call that should report
        // length 0 leaves the member alone, 77 remains and the comparison with 0 fails.
        ZkU32 outputLen = 77;
        if (call == "qjprotect") {
            QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
            p.magic = number("magic", p.magic);
            p.version = number("version", p.version);
            p.plaintext = settings.count("plaintext") != 0 ? nullptr : plain.data();
            p.plaintextLen = number("plaintextLen", ZkU32(plain.size()));
            p.ciphertext = settings.count("ciphertext") != 0 ? nullptr : out.data();
            p.ciphertextBufferSize = number("ciphertextBufferSize", ZkU32(out.size()));
            p.ciphertextLen = outputLen;
            // Read with stoi instead of number(), because this member is signed and the table may
            // hold a negative value.
            p.keyNumber = settings.count("keyNumber") != 0 ? std::stoi(settings.at("keyNumber")) : p.keyNumber;
            status = QjProtect(obj, nullParams ? nullptr : &p);
            outputLen = p.ciphertextLen;
        } else if (call == "qjaccess") {
            QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
            p.magic = number("magic", p.magic);
            p.version = number("version", p.version);
            p.ciphertext = settings.count("ciphertext") != 0 ? nullptr : message.data();
            p.ciphertextLen = number("ciphertextLen", ZkU32(message.size()));
            p.plaintext = settings.count("plaintext") != 0 ? nullptr : out.data();
            p.plaintextBufferSize = number("plaintextBufferSize", ZkU32(out.size()));
            p.plaintextLen = outputLen;
            status = QjAccess(obj, nullParams ? nullptr : &p);
            outputLen = p.plaintextLen;
        } else if (call == "qjidentity") {
            status = QjGetFullIdentity(obj, reinterpret_cast<char *>(out.data()), ZkU32(out.size()));
        } else {
            ADD_FAILURE() << "unknown call " << call;
        }
        EXPECT_EQ(status, expect) << trail(ctx());
        // Fetched while the header is still spoiled, so the object-level details are also tested
        // on an object with a wrong type or a dead marker.
        const std::string details = QjGetErrorDetails(obj);
        // Restored whether or not the row changed them. QxDestroyAESObject must return 0 at the
        // end, and it needs a live object of the right type for that.
        obj->header.magic = kQjMagicAlive;
        qjTest_SetObjTypeId(obj, typeId);
        // "-" in the table stands for no expected text. Otherwise the text must be a complete
        // description in the context's error entries and also appear in the object's details
        // behind "Description: ".
        if (text != "-") {
            bool found = false;
            for (const ZkErrorStackEntry &e : qbr::test::lumo::errorEntries(ctx()))
                found = found || (e.description != nullptr && text == e.description);
            EXPECT_TRUE(found) << text << "\n" << trail(ctx());
            EXPECT_NE(details.find("Description: " + text), std::string::npos) << details;
        } else if (expect == 1 || expect == QJ_ERROR_UNEXPECTED_OBJECT_TYPE || expect == 0) {
            EXPECT_TRUE(qbr::test::lumo::errorEntries(ctx()).empty()) << "not recorded\n" << trail(ctx());
        }
        // Zero lengths do nothing but report 0; a short buffer reports what
        // a protection or access of these inputs needs, writing nothing.
        const bool zeroLength = settings.count("plaintextLen") != 0 || settings.count("ciphertextLen") != 0;
        if (expect == 0 && zeroLength) {
            EXPECT_EQ(outputLen, 0u);
        } else if (expect == 0) {
            // keyNumber is no member an AES object reads: a protection.
            ASSERT_EQ(call, "qjprotect");
            EXPECT_EQ(access(Bytes(out.begin(), out.begin() + outputLen)), plain);
            // The protection that succeeded has filled the buffer and its message has been read
            // back, so the pattern is renewed to let the common check for untouched output below
            // hold for this case too.
            out.assign(400, 0xAA);
        }
        // message is the protection of plain, so each is the other's yardstick: a refused
        // protection must ask for message.size() bytes and a refused access for plain.size().
        if (expect == QJ_ERROR_INSUFFICIENT_BUFFER_SIZE) {
            EXPECT_EQ(outputLen, call == "qjprotect" ? message.size() : plain.size());
        }
        const bool untouched = out == Bytes(400, 0xAA);
        // A refused access may clear the caller's buffer, so for qjaccess zeros over the stated
        // buffer size are accepted as well as the untouched pattern. A protection has to leave all
        // 400 bytes at 0xAA.
        const bool zeroed = call == "qjaccess" && std::all_of(out.begin(), out.begin() + number("plaintextBufferSize", 400),
                                                              [](unsigned char b) { return b == 0; });
        EXPECT_TRUE(untouched || zeroed) << "no partial output";
        EXPECT_EQ(QxDestroyAESObject(&obj), 0);
    }
    // Failed requests are added to the successful ones, so a test that expects no request also
    // notices one that was tried and went wrong.
    ZkU32 downloads() const {
        ZkU32 ok = 0, failed = 0;
        ZkGetStatistic(lumo_->zk(), ZK_STAT_KEY_DOWNLOADED, &ok);
        ZkGetStatistic(lumo_->zk(), ZK_STAT_KEY_DOWNLOAD_FAILED, &failed);
        return ok + failed;
    }

    // Declared before lumo_ and so destroyed after it. The context was created with the memory
    // seam that SetUp installs, and it must be gone before this guard is.
    qbr::test::lumo::SeamsGuard seams_;
    std::string policy_;
    std::unique_ptr<Lumo> lumo_;
    ZkTransportCtx *transport_ = nullptr;
};

// The key is HMAC-SHA-256 of the identity's DER under the generator's
// master key: OpenSSL decrypts the CBC content with it (2 and 1002), the
// EMES content is the AES-EMES object's output under it, and a reader
// given the key reads the EMES message.
TEST_F(LumoAes, KeysComputedApart) {
    ASSERT_TRUE(qbr::test::opensslAvailable());
    const Bytes plain = payload(100);
    // Nothing of the AES calls takes part in this key: the master key comes from the generator,
    // the MAC from the openssl command, and only the identity's encoding from the toolkit. If the
    // identity changed in any byte, the key would differ and the decryption below would fail.
    const Bytes cbcKey = opensslMac(qbr::test::localtest::masterKeyHex(kCbcItem), identityDer(QX_IBSE_AES_CBC));
    ASSERT_EQ(cbcKey.size(), 32u);
    QxAESObject *enc = object(QX_QJ_IBSE_AES_CBC, {}, QX_AES_MODE_PROTECT);
    ASSERT_NE(enc, nullptr);
    // Two ways to a CBC message: the one-call form with the caller's vector, and an object of
    // QX_QJ_IBSE_AES_CBC that was given none. Both must carry a 16-byte vector, and that one is
    // used for decrypting.
    for (const Bytes &message : {protect(QX_IBSE_AES_CBC, kIv, plain), objectRun(enc, plain)}) {
        const Parts parts = partsOf(message);
        ASSERT_EQ(parts.iv.size(), 16u);
        EXPECT_EQ(parts.text, fullAppIdText("AES-CBC"));
        // The identity-bound identifier is unknown to OpenSSL, so vector and content are packed
        // into a new message with the standard one. If the command fails, value_or gives empty
        // bytes, which differ from the 100 bytes of plain.
        EXPECT_EQ(qbr::test::opensslFilter("cms -EncryptedData_decrypt -inform DER -binary -secretkey " +
                                               qbr::test::toHex(cbcKey),
                                           aes256Message(parts.iv, parts.encrypted))
                      .value_or(Bytes{}),
                  plain);
    }
    EXPECT_EQ(partsOf(protect(QX_IBSE_AES_CBC, kIv, plain)).iv, kIv) << "the caller's vector as given";
    QxDestroyAESObject(&enc);

    const Bytes emesKey = opensslMac(qbr::test::localtest::masterKeyHex(kEmesItem), identityDer(QX_IBSE_AES_EMES));
    ASSERT_EQ(emesKey.size(), 32u);
    const Bytes emes = protect(QX_IBSE_AES_EMES, kIv, plain);
    // The encrypted content is the AES-EMES object's output under that key
    // and the message's vector, byte for byte; likewise without a vector
    // (algorithm 1 without one, and an object of 1001).
    const Parts emesParts = partsOf(emes);
    EXPECT_EQ(emesParts.iv, kIv);
    EXPECT_EQ(emesParts.text, fullAppIdText("AES-EMES"));
    EXPECT_EQ(emesParts.encrypted, emesEncrypt(lumo_->zk(), emesKey, kIv, plain));
    QxAESObject *emesObject = object(QX_QJ_IBSE_AES_EMES, {}, QX_AES_MODE_PROTECT);
    ASSERT_NE(emesObject, nullptr);
    for (const Bytes &message : {protect(QX_IBSE_AES_EMES, {}, plain), objectRun(emesObject, plain)}) {
        const Parts parts = partsOf(message);
        EXPECT_TRUE(parts.iv.empty());
        EXPECT_EQ(parts.text, fullAppIdText("AES-EMES"));
        EXPECT_EQ(parts.encrypted, emesEncrypt(lumo_->zk(), emesKey, {}, plain));
    }
    QxDestroyAESObject(&emesObject);
    // This reader receives the key directly instead of an identity to fetch it for, which shows
    // that the EMES message can be read with nothing more than the key computed apart.
    ZkPkcs7Object *reader = nullptr;
    ASSERT_EQ(ZkCreatePkcs7Object(lumo_->zk(), ZkPkcs7ImplReadEncryptedData, nullptr, &reader), 0);
    ZkItem key{const_cast<unsigned char *>(emesKey.data()), 32};
    ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamSpecifiedSymKey, &key), 0);
    ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
    Bytes out(emes.size());
    ZkU32 consumed = 0, len = 0;
    EXPECT_EQ(ZkPkcs7ReadFinal(reader, emes.data(), ZkU32(emes.size()), &consumed, out.data(), ZkU32(out.size()), &len),
              0);
    out.resize(len);
    EXPECT_EQ(out, plain);
    ZkDestroyPkcs7Object(&reader);
}

// CBC padding adds 1 to 16 bytes: 15 bytes fill up one block of 16, while 16 need a whole further
// block and give 32. EMES need not end on a block boundary: 5 bytes grow to 16, but 20 become just
// 21.
TEST_F(LumoAes, ContentLengths) {
    struct Case {
        ZkU32 algorithm;
        std::size_t in, out;
    };
    for (const Case c : {Case{QX_IBSE_AES_CBC, 1, 16}, Case{QX_IBSE_AES_CBC, 15, 16}, Case{QX_IBSE_AES_CBC, 16, 32},
                         Case{QX_IBSE_AES_EMES, 5, 16}, Case{QX_IBSE_AES_EMES, 20, 21}}) {
        SCOPED_TRACE(std::to_string(c.algorithm) + " " + std::to_string(c.in));
        const Bytes message = protect(c.algorithm, kIv, payload(c.in));
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(partsOf(message).encrypted.size(), c.out);
        EXPECT_EQ(access(message), payload(c.in));
    }
}

// What any form protects, every other form accesses.
TEST_F(LumoAes, EveryFormReadsEveryOther) {
    // Seven messages are collected: two from the one-call form, two from the list form and three
    // from objects. Each is then read by the one-call, object and list forms, and its identity is
    // read out as well.
    const Bytes plain = payload(37);
    std::vector<Bytes> messages;
    messages.push_back(protect(QX_IBSE_AES_EMES, kIv, plain));
    messages.push_back(protect(QX_IBSE_AES_CBC, kIv, plain));
    for (ZkU32 algorithm : {QX_IBSE_AES_CBC, QX_IBSE_AES_EMES}) {
        const Bytes iv = kIv;
        const unsigned char *in[2] = {plain.data(), plain.data()};
        Bytes a(200), b(200);
        unsigned char *outs[2] = {a.data(), b.data()};
        ZkU32 len = 0;
        ASSERT_EQ(QxAESProtectList(ctx(), kIdentity, kMethod, kSecret, algorithm, iv.empty() ? nullptr : iv.data(), in,
                                   2, ZkU32(plain.size()), outs, 200, &len),
                  0)
            << trail(ctx());
        a.resize(len);
        b.resize(len);
        EXPECT_EQ(a, b) << "the caller's vector (or none) for every item";
        messages.push_back(a);
    }
    for (ZkU32 algorithm : {QX_IBSE_AES_EMES, QX_IBSE_AES_CBC, QX_QJ_IBSE_AES_CBC}) {
        // An object of QX_QJ_IBSE_AES_CBC makes its own vector for every call, so it is built
        // without one; the other two get the caller's.
        const Bytes iv = algorithm == QX_QJ_IBSE_AES_CBC ? Bytes{} : kIv;
        QxAESObject *enc = object(algorithm, iv, QX_AES_MODE_PROTECT);
        ASSERT_NE(enc, nullptr);
        messages.push_back(objectRun(enc, plain));
        QxDestroyAESObject(&enc);
    }
    // Built for CBC without a vector, yet it has to read the EMES messages too. The list access
    // below names EMES for all messages, so every message is also read under the name of the other
    // algorithm by one form or another.
    QxAESObject *dec = object(QX_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    ASSERT_NE(dec, nullptr);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        ASSERT_FALSE(messages[i].empty());
        EXPECT_EQ(access(messages[i]), plain);
        EXPECT_EQ(objectRun(dec, messages[i]), plain);
        const unsigned char *in[1] = {messages[i].data()};
        Bytes out(100);
        unsigned char *outs[1] = {out.data()};
        ZkU32 len = 0;
        EXPECT_EQ(QxAESAccessList(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_EMES, in, 1,
                                  ZkU32(messages[i].size()), outs, 100, &len),
                  0);
        out.resize(len);
        EXPECT_EQ(out, plain);
        Bytes name(16);
        ZkU32 nameLen = 0;
        EXPECT_EQ(QxAESGetCiphertextIdentity(ctx(), messages[i].data(), ZkU32(messages[i].size()),
                                             reinterpret_cast<char *>(name.data()), 16, &nameLen),
                  0);
        // Built from a plain character pointer, so this also proves that the name ends in a zero
        // byte. The reported length, 5 for "alice", does not count that byte.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(name.data())), kIdentity);
        EXPECT_EQ(nameLen, std::strlen(kIdentity));
    }
    QxDestroyAESObject(&dec);
}

// EMES without a vector (algorithms 1 and 1001) reads back in every form:
// the EMES tweak follows the message's vector, none included.
TEST_F(LumoAes, EmesWithoutVectorReadsBack) {
    const Bytes plain = payload(37);
    EXPECT_EQ(access(protect(QX_IBSE_AES_EMES, {}, plain)), plain);
    QxAESObject *enc = object(QX_QJ_IBSE_AES_EMES, {}, QX_AES_MODE_PROTECT);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(access(objectRun(enc, plain)), plain);
    QxDestroyAESObject(&enc);
}

// Equal inputs give equal messages when the vector is the caller's or when EMES has none. An
// object of QX_QJ_IBSE_AES_CBC must differ from call to call, and the difference has to be in the
// vector itself, not just somewhere in the message.
TEST_F(LumoAes, VectorsAndDeterminism) {
    const Bytes plain = payload(20);
    EXPECT_EQ(protect(QX_IBSE_AES_CBC, kIv, plain), protect(QX_IBSE_AES_CBC, kIv, plain));
    EXPECT_EQ(protect(QX_IBSE_AES_EMES, {}, plain), protect(QX_IBSE_AES_EMES, {}, plain));
    QxAESObject *enc = object(QX_QJ_IBSE_AES_CBC, {}, QX_AES_MODE_PROTECT);
    ASSERT_NE(enc, nullptr);
    const Bytes first = objectRun(enc, plain), second = objectRun(enc, plain);
    EXPECT_NE(first, second);
    EXPECT_NE(partsOf(first).iv, partsOf(second).iv);
    EXPECT_NE(partsOf(first).iv, Bytes(16, 0)) << "never the placeholder";
    QxDestroyAESObject(&enc);
}

// The argument checks as one table: call, status, the recorded text.
TEST_F(LumoAes, ChecksTable) {
    const Bytes plain = payload(10);
    const Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain);
    int seen = 0;
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("lumo_aes/checks.txt")) {
        // The fields are the call with its settings, the algorithm, "iv" or another word for none,
        // the object mode, the expected status, and the error text. The text is split into words,
        // so six fields are the minimum and "-" fills the place of an absent text.
        ASSERT_GE(l.fields.size(), 6u);
        SCOPED_TRACE("checks.txt line " + std::to_string(l.lineNumber));
        ++seen;
        const std::string call = l.fields[0].substr(0, l.fields[0].find(':'));
        const Settings settings = settingsOf(l.fields[0]);
        const ZkU32 algorithm = ZkU32(std::stoul(l.fields[1]));
        const unsigned char *iv = l.fields[2] == "iv" ? kIv.data() : nullptr;
        // Joins the text's words again with single blanks: the fields "a", "b", "c" from the sixth
        // on become "a b c", which must then equal a recorded description exactly.
        std::string text;
        for (std::size_t i = 5; i < l.fields.size(); ++i)
            text += (i > 5 ? " " : "") + l.fields[i];
        // Without this, an entry left by an earlier row could satisfy a later row that expects the
        // same text.
        QxClearErrorCtx(ctx());
        // True when the name begins with "qj": rfind with position 0 looks at the start only. Such
        // rows need a built object and are handled by embeddedCheck.
        if (call.rfind("qj", 0) == 0) {
            embeddedCheck(call, settings, algorithm, iv, ZkU32(std::stoul(l.fields[3])), std::stoi(l.fields[4]), text,
                          plain, message);
            continue;
        }
        Bytes out(400, 0xAA);
        unsigned char *outs[1] = {out.data()};
        const unsigned char *plains[1] = {plain.data()};
        const unsigned char *messages[1] = {message.data()};
        ZkU32 len = 0;
        int status = -1;
        // A handle that already holds something stays as it was.
        QxAESObject *const sentinel = reinterpret_cast<QxAESObject *>(out.data());
        // The sentinel is merely an address to compare afterwards. A build row with the setting
        // "handle" starts with a handle that is already in use, which the call must leave as it
        // is.
        QxAESObject *obj = settings.count("handle") != 0 ? sentinel : nullptr;
        if (call == "protect")
            status = QxAESProtect(ctx(), kIdentity, kMethod, kSecret, algorithm, iv, plain.data(), ZkU32(plain.size()),
                                  out.data(), 400, &len);
        else if (call == "protectlist")
            status = QxAESProtectList(ctx(), kIdentity, kMethod, kSecret, algorithm, iv, plains, 1,
                                      ZkU32(plain.size()), outs, 400, &len);
        else if (call == "access")
            status = QxAESAccess(ctx(), kIdentity, kMethod, kSecret, algorithm, message.data(),
                                 ZkU32(message.size()), out.data(), 400, &len);
        else if (call == "accesslist")
            status = QxAESAccessList(ctx(), kIdentity, kMethod, kSecret, algorithm, messages, 1,
                                     ZkU32(message.size()), outs, 400, &len);
        else if (call == "build")
            status = QxBuildAESObject(ctx(), kIdentity, kMethod, kSecret, algorithm, iv, ZkU32(std::stoul(l.fields[3])),
                                      &obj);
        else
            ADD_FAILURE() << "unknown call " << call;
        EXPECT_EQ(status, std::stoi(l.fields[4]));
        // The rows that reach this point are refusals: no object may appear and the output buffer
        // must keep its pattern. A row for a call that succeeds would fail here.
        EXPECT_EQ(obj, settings.count("handle") != 0 ? sentinel : nullptr);
        EXPECT_EQ(out, Bytes(400, 0xAA)) << "nothing written";
        if (text != "-") {
            bool found = false;
            for (const ZkErrorStackEntry &e : qbr::test::lumo::errorEntries(ctx()))
                found = found || (e.description != nullptr && text == e.description);
            EXPECT_TRUE(found) << text << "\n" << trail(ctx());
        }
    }
    // Guards against a table that is missing or cut short, where the loop would run seldom or not
    // at all and the test would pass without checking anything.
    EXPECT_GT(seen, 40);
    // NULL context: 8 without anything recorded; NULL destroy: 0.
    ZkU32 len = 0;
    EXPECT_EQ(QxAESProtect(nullptr, kIdentity, kMethod, kSecret, 1, nullptr, plain.data(), 10, nullptr, 0, &len), 8);
    EXPECT_EQ(QxDestroyAESObject(nullptr), 0);
    QxAESObject *none = nullptr;
    EXPECT_EQ(QxDestroyAESObject(&none), 0);
    // Empty input.
    EXPECT_EQ(QxAESProtect(ctx(), kIdentity, kMethod, kSecret, 1, nullptr, plain.data(), 0, nullptr, 0, &len), 18);
}

// 22 with the needed length and nothing written, in every form.
TEST_F(LumoAes, BuffersTooSmall) {
    const Bytes plain = payload(30);
    const Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain);
    ZkU32 len = 0;
    // One byte short, the tightest case. The vector is fixed, so the refused call would have made
    // the same message and message.size() is the length it must report.
    Bytes out(message.size() - 1, 0xAA);
    EXPECT_EQ(QxAESProtect(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, kIv.data(), plain.data(),
                           ZkU32(plain.size()), out.data(), ZkU32(out.size()), &len),
              22);
    EXPECT_EQ(len, message.size());
    EXPECT_EQ(out, Bytes(message.size() - 1, 0xAA));
    Bytes small(plain.size() - 1, 0xAA);
    EXPECT_EQ(QxAESAccess(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, message.data(), ZkU32(message.size()),
                          small.data(), ZkU32(small.size()), &len),
              22);
    EXPECT_EQ(len, plain.size());
    // An access clears the buffer, unlike the refused protection above, which leaves the pattern
    // standing: plaintext may already have been on its way into the buffer when the shortage was
    // found.
    EXPECT_EQ(small, Bytes(plain.size() - 1, 0)) << "no partial plaintext";
    // Object forms.
    QxAESObject *enc = object(QX_IBSE_AES_CBC, kIv, QX_AES_MODE_PROTECT);
    QxAESObject *dec = object(QX_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    ASSERT_TRUE(enc != nullptr && dec != nullptr);
    EXPECT_EQ(QxAESObjectProtect(enc, plain.data(), ZkU32(plain.size()), out.data(), ZkU32(out.size()), &len), 22);
    EXPECT_EQ(len, message.size());
    EXPECT_EQ(QxAESObjectAccess(dec, message.data(), ZkU32(message.size()), small.data(), ZkU32(small.size()), &len), 22);
    EXPECT_EQ(len, plain.size());
    QxDestroyAESObject(&enc);
    QxDestroyAESObject(&dec);
    // The identity: a size equal to the name's length gives length + 1.
    char name[8];
    // "alice" has 5 characters and needs 6 bytes with its terminator. A refused call reports 6,
    // the size to provide, while the successful call with 6 bytes reports 5, the length without
    // the terminator.
    EXPECT_EQ(QxAESGetCiphertextIdentity(ctx(), message.data(), ZkU32(message.size()), name, 5, &len), 22);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(QxAESGetCiphertextIdentity(ctx(), message.data(), ZkU32(message.size()), name, 6, &len), 0);
    EXPECT_EQ(len, 5u);
    // A list whose second of three does not fit: 22 with its length, the
    // first kept.  CBC messages of one length hold 3 and 15 bytes alike.
    const Bytes m3 = protect(QX_IBSE_AES_CBC, kIv, payload(3)), m15 = protect(QX_IBSE_AES_CBC, kIv, payload(15));
    // The list call takes a single length for all of its messages, so the test depends on these
    // two being equally long: 3 and 15 bytes are both padded to one block of 16. Of the 10-byte
    // buffers, the first then suffices for 3 bytes and the second is too small for 15.
    ASSERT_EQ(m3.size(), m15.size());
    const unsigned char *in[3] = {m3.data(), m15.data(), m3.data()};
    Bytes a(10, 0xAA), b(10, 0xAA), c(10, 0xAA);
    unsigned char *outs[3] = {a.data(), b.data(), c.data()};
    EXPECT_EQ(QxAESAccessList(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, in, 3, ZkU32(m3.size()), outs, 10,
                              &len),
              22);
    EXPECT_EQ(len, 15u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 3), payload(3));
    EXPECT_EQ(c, Bytes(10, 0xAA)) << "the third is not touched";
}

// Foreign messages give 1; altered padding 21 with the output zeroed.
TEST_F(LumoAes, ForeignAndAlteredMessages) {
    ASSERT_TRUE(qbr::test::opensslAvailable());
    const Bytes plain = payload(40);
    const auto data = qbr::test::opensslFilter("cms -data_create -outform DER -binary", plain);
    ASSERT_TRUE(data.has_value());
    // A valid EncryptedData under standard AES-256-CBC, with 64 hex digits as its 32-byte key. It
    // is refused because its identifier names no identity, not because it is malformed.
    const auto plainAes = qbr::test::opensslFilter(
        "cms -EncryptedData_encrypt -aes-256-cbc -outform DER -binary -secretkey " + std::string(64, 'a'), plain);
    ASSERT_TRUE(plainAes.has_value());
    char name[32];
    ZkU32 len = 0;
    for (const Bytes &foreign : {*data, *plainAes, Bytes{0x30, 0x03, 0x02, 0x01, 0x00}}) {
        EXPECT_TRUE(access(foreign, 1).empty());
        EXPECT_EQ(QxAESGetCiphertextIdentity(ctx(), foreign.data(), ZkU32(foreign.size()), name, 32, &len), 1);
    }
    Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain);
    // The encrypted content is the last element, so this alters the last cipher block and with it
    // the padding after decryption. Key, vector and plaintext are fixed, so the altered block
    // decrypts to the same bytes in every run and the status does not depend on chance.
    message[message.size() - 1] ^= 0x01;
    Bytes out(message.size(), 0xAA);
    EXPECT_EQ(QxAESAccess(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, message.data(), ZkU32(message.size()),
                          out.data(), ZkU32(out.size()), &len),
              21);
    EXPECT_EQ(out, Bytes(message.size(), 0)) << "no plaintext left behind";
    QxAESObject *dec = object(QX_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    // The one-call form has just zeroed this buffer. The pattern is put back so that the zeros
    // found next can only come from the object form.
    std::fill(out.begin(), out.end(), 0xAA);
    EXPECT_EQ(QxAESObjectAccess(dec, message.data(), ZkU32(message.size()), out.data(), ZkU32(out.size()), &len), 21);
    EXPECT_EQ(out, Bytes(message.size(), 0));
    QxDestroyAESObject(&dec);
}

// One key request, then the store; a message of another district: 686
// before any request.
TEST_F(LumoAes, KeyRequestsAndDistricts) {
    const Bytes plain = payload(12);
    const ZkU32 start = downloads();
    const Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain);
    // The counters are compared with their value at the start of the test. The protection fetches
    // the key, and both accesses below find it in the store, as they use the same identity.
    EXPECT_EQ(downloads(), start + 1);
    EXPECT_EQ(access(message), plain);
    EXPECT_EQ(access(message), plain);
    EXPECT_EQ(downloads(), start + 1);
    // The caller's identity in another district.
    const ZkU32 before = downloads();
    Bytes out(message.size(), 0xAA);
    ZkU32 len = 0;
    // This identity text names a district of its own, while the message was made for the default
    // one. The key for the message is already stored, but the count must still not move, so the
    // mismatch is found without asking for a key of the other district either.
    const int s = QxAESAccess(ctx(), "alice::elsewhere.example#1", kMethod, kSecret, QX_IBSE_AES_CBC, message.data(),
                              ZkU32(message.size()), out.data(), ZkU32(out.size()), &len);
    EXPECT_EQ(s, QJ_ERROR_DISTRICT_MISMATCH) << trail(ctx());
    EXPECT_EQ(downloads(), before);
}

// Every allocation of a build, a one-call protect and access failing in
// turn: a status, no object, nothing left allocated.
TEST_F(LumoAes, FailingAllocations) {
    auto &memory = qbr::test::countingMemory();
    const Bytes plain = payload(33);
    // Fetching the key beforehand keeps the request out of the loops below; otherwise the first
    // round that got far enough would store the key, and the memory held for it would look like a
    // leak.
    const Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain); // the key is in the store from here on
    ASSERT_FALSE(message.empty());
    // Forms 0 and 1 build an object with the form's number as its mode, form 2 is the one-call
    // protection and form 3 the one-call access.
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        // Each round lets a later allocation fail, until the call gets by with fewer than n and
        // succeeds, which ends the loop. With 100 allocations made so far and n = 3, failAt is
        // 103, the third one from here. The limit of 5000 stops a call that never succeeds.
        for (long n = 1;; ++n) {
            ASSERT_LT(n, 5000);
            const long before = memory.live.load();
            memory.failAt = memory.mallocCalls.load() + n;
            QxAESObject *obj = nullptr;
            Bytes out(message.size() + 64);
            ZkU32 len = 0;
            int status = 0;
            if (form < 2)
                status = QxBuildAESObject(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, kIv.data(), ZkU32(form),
                                          &obj);
            else if (form == 2)
                status = QxAESProtect(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, kIv.data(), plain.data(),
                                      ZkU32(plain.size()), out.data(), ZkU32(out.size()), &len);
            else
                status = QxAESAccess(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, message.data(),
                                     ZkU32(message.size()), out.data(), ZkU32(out.size()), &len);
            memory.failAt = -1;
            // The recorded errors are dropped before the live allocations are compared, since
            // entries still held by the context could be taken for memory left behind by the call.
            QxClearErrorCtx(ctx());
            if (status == 0) {
                // Success in one of the first rounds would mean that the injected failures hardly
                // reached the call, and the test would prove little.
                EXPECT_GT(n, 3) << "allocations that could fail";
                // For forms 2 and 3 obj is still null here, which the destroy call accepts, as
                // ChecksTable shows.
                QxDestroyAESObject(&obj);
                EXPECT_EQ(memory.live.load(), before);
                break;
            }
            EXPECT_EQ(obj, nullptr);
            ASSERT_EQ(memory.live.load(), before) << "failure at allocation " << n << " status " << status;
        }
    }
}

TEST_F(LumoAes, RebuildAfterSixtySeconds) {
    // The clock is set and installed before the objects are built, so both carry the stamp 200000
    // and their age can be steered to the second.
    fakeNow = 200000;
    qx::fpeClock() = fakeClock;
    const Bytes plain = payload(9);
    QxAESObject *enc = object(QX_IBSE_AES_CBC, kIv, QX_AES_MODE_PROTECT);
    QxAESObject *dec = object(QX_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    ASSERT_TRUE(enc != nullptr && dec != nullptr);
    // The counter is shared by all objects of the process and may already have been raised by
    // other tests, so only its growth from here is compared.
    const ZkU32 start = __atomic_load_n(&QjDiag_aesRefreshCount, __ATOMIC_RELAXED);
    const Bytes ct = objectRun(enc, plain);
    fakeNow += 59;
    EXPECT_EQ(objectRun(enc, plain), ct);
    EXPECT_EQ(objectRun(dec, ct), plain);
    EXPECT_EQ(__atomic_load_n(&QjDiag_aesRefreshCount, __ATOMIC_RELAXED), start);
    // Now both objects are exactly 60 seconds old, which is enough for a rebuild. Each rebuilds on
    // its next use, so the counter grows by two, and the results stay the same because key and
    // vector do.
    fakeNow += 1;
    EXPECT_EQ(objectRun(enc, plain), ct);
    EXPECT_EQ(objectRun(dec, ct), plain);
    EXPECT_EQ(__atomic_load_n(&QjDiag_aesRefreshCount, __ATOMIC_RELAXED), start + 2);
    EXPECT_EQ(enc->initialisedAt, fakeNow);
    EXPECT_EQ(enc->initialisedAtCopy, fakeNow);
    EXPECT_EQ(objectRun(enc, plain), ct);
    EXPECT_EQ(__atomic_load_n(&QjDiag_aesRefreshCount, __ATOMIC_RELAXED), start + 2) << "once";
    QxDestroyAESObject(&enc);
    QxDestroyAESObject(&dec);
}

} // namespace
} // namespace lumo_aes_test

namespace lumo_aes_test {
namespace {

// QjProtect / QjAccess on an object, with the buffers sized by the call.
int qjProtect(QxAESObject *obj, const Bytes &plain, Bytes &message) {
    // Unlike the fixture's helpers this returns the status and leaves judging it to the caller,
    // since some tests expect a failure. The defaults supply the magic and version members that
    // the call checks. After a failure message is empty.
    message.assign(plain.size() + 600, 0);
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.plaintext = plain.data();
    p.plaintextLen = ZkU32(plain.size());
    p.ciphertext = message.data();
    p.ciphertextBufferSize = ZkU32(message.size());
    const int s = QjProtect(obj, &p);
    message.resize(s == 0 ? p.ciphertextLen : 0);
    return s;
}
// The counterpart of qjProtect. The buffer is as long as the message, which is more than the
// plaintext needs, and plain is cut to the reported length or emptied after a failure.
int qjAccess(QxAESObject *obj, const Bytes &message, Bytes &plain) {
    plain.assign(message.size(), 0);
    QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
    p.ciphertext = message.data();
    p.ciphertextLen = ZkU32(message.size());
    p.plaintext = plain.data();
    p.plaintextBufferSize = ZkU32(plain.size());
    const int s = QjAccess(obj, &p);
    plain.resize(s == 0 ? p.plaintextLen : 0);
    return s;
}

// What QjProtect makes, the one-call, list and object forms read, and
// QjAccess reads what they make, for every algorithm an object takes.
TEST_F(LumoAes, EmbeddedCallsAndEveryOtherForm) {
    const Bytes plain = payload(53, 11);
    // One access object, built for an EMES algorithm, reads the messages of all five forms below,
    // CBC included: the message decides how it is decrypted.
    QxAESObject *dec = object(QX_QJ_IBSE_AES_EMES, {}, QX_AES_MODE_ACCESS);
    ASSERT_NE(dec, nullptr);
    struct Form {
        ZkU32 algorithm;
        Bytes iv;
    };
    for (const Form &f : {Form{QX_IBSE_AES_EMES, kIv}, Form{QX_IBSE_AES_EMES, {}}, Form{QX_IBSE_AES_CBC, kIv},
                          Form{QX_QJ_IBSE_AES_EMES, {}}, Form{QX_QJ_IBSE_AES_CBC, {}}}) {
        SCOPED_TRACE("algorithm " + std::to_string(f.algorithm) + (f.iv.empty() ? "" : " with vector"));
        QxAESObject *enc = object(f.algorithm, f.iv, QX_AES_MODE_PROTECT);
        ASSERT_NE(enc, nullptr);
        Bytes message;
        ASSERT_EQ(qjProtect(enc, plain, message), 0) << trail(ctx());
        // Both calls work on the same object, so their messages agree byte for byte unless the
        // object makes a new vector for each call, as it does for QX_QJ_IBSE_AES_CBC.
        if (f.algorithm != QX_QJ_IBSE_AES_CBC)
            EXPECT_EQ(message, objectRun(enc, plain)) << "the forms without a fresh vector agree";
        else
            EXPECT_NE(message, objectRun(enc, plain)) << "a fresh vector for every call";
        EXPECT_EQ(access(message), plain);
        EXPECT_EQ(objectRun(dec, message), plain);
        Bytes back;
        EXPECT_EQ(qjAccess(dec, message, back), 0) << trail(ctx());
        EXPECT_EQ(back, plain);
        const unsigned char *in[1] = {message.data()};
        // Exactly the plaintext's size: an access needs no extra room for padding, even though the
        // content it decrypts is longer.
        Bytes listed(plain.size());
        unsigned char *outs[1] = {listed.data()};
        ZkU32 len = 0;
        EXPECT_EQ(QxAESAccessList(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, in, 1, ZkU32(message.size()), outs,
                                  ZkU32(listed.size()), &len),
                  0);
        EXPECT_EQ(listed, plain);
        QxDestroyAESObject(&enc);
    }
    // The one-call and list forms' messages through QjAccess.
    Bytes back;
    for (const Bytes &message : {protect(QX_IBSE_AES_CBC, kIv, plain), protect(QX_IBSE_AES_EMES, {}, plain)}) {
        ASSERT_EQ(qjAccess(dec, message, back), 0) << trail(ctx());
        EXPECT_EQ(back, plain);
    }
    const unsigned char *in[1] = {plain.data()};
    Bytes listed(plain.size() + 600);
    unsigned char *outs[1] = {listed.data()};
    ZkU32 len = 0;
    ASSERT_EQ(QxAESProtectList(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, kIv.data(), in, 1,
                               ZkU32(plain.size()), outs, ZkU32(listed.size()), &len),
              0);
    listed.resize(len);
    ASSERT_EQ(qjAccess(dec, listed, back), 0);
    EXPECT_EQ(back, plain);
    // A short QjAccess buffer: 1606 with the length, no plaintext left.
    QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
    Bytes small(plain.size() - 1, 0xAA);
    p.ciphertext = listed.data();
    p.ciphertextLen = ZkU32(listed.size());
    p.plaintext = small.data();
    p.plaintextBufferSize = ZkU32(small.size());
    EXPECT_EQ(QjAccess(dec, &p), QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    EXPECT_EQ(p.plaintextLen, plain.size());
    EXPECT_TRUE(qbr::test::lumo::hasEntry(qbr::test::lumo::errorEntries(ctx()), "qj_AESAccess",
                                          "Insufficient buffer size for plaintext."));
    // The bytes that would have fitted must not be there: a refused access may not hand out a
    // shortened plaintext.
    EXPECT_NE(small, Bytes(plain.begin(), plain.end() - 1));
    // Altered padding through QjAccess: 21, the output zeroed.
    listed.back() ^= 0x01;
    Bytes out(listed.size(), 0xAA);
    // p still points to the ciphertext in listed, which was altered in place and so has not moved.
    // Only the output side is exchanged, for a buffer that is large enough, so the failure comes
    // from the padding and not from the size.
    p.plaintext = out.data();
    p.plaintextBufferSize = ZkU32(out.size());
    EXPECT_EQ(QjAccess(dec, &p), QJ_ERROR_INVALID_PAD);
    EXPECT_EQ(out, Bytes(listed.size(), 0));
    QxDestroyAESObject(&dec);
}

// A SignedData message (made by `openssl cms -sign` under a key made for
// the test) is no identity-bound EncryptedData: 1 from every reading call,
// nothing written, and no error text holds a byte of its content.
TEST_F(LumoAes, SignedDataIsForeign) {
    ASSERT_TRUE(qbr::test::opensslAvailable());
    qbr::test::TempFile key, cert, in, out;
    // -nodetach below places this text in the signed message in readable form. An error text that
    // quoted any larger piece of the input would therefore show it.
    const std::string secretWord = "signed-content-that-must-not-leak";
    ASSERT_TRUE(qbr::test::writeFile(in.path(), Bytes(secretWord.begin(), secretWord.end())));
    int status = 0;
    // Key and certificate are made anew in each run, so no private key has to be kept with the
    // test data and the certificate cannot have expired.
    qbr::test::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=signer "
                          "-days 2 -keyout '" + key.path() + "' -out '" + cert.path() + "' 2>/dev/null",
                          status);
    ASSERT_EQ(status, 0);
    qbr::test::runCommand("openssl cms -sign -nodetach -binary -outform DER -in '" + in.path() + "' -signer '" +
                              cert.path() + "' -inkey '" + key.path() + "' -out '" + out.path() + "' 2>/dev/null",
                          status);
    ASSERT_EQ(status, 0);
    const Bytes signedData = qbr::test::readFile(out.path());
    ASSERT_FALSE(signedData.empty());
    EXPECT_TRUE(access(signedData, 1).empty());
    QxAESObject *dec = object(QX_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    ASSERT_NE(dec, nullptr);
    Bytes plain;
    EXPECT_EQ(qjAccess(dec, signedData, plain), 1);
    char name[64];
    ZkU32 len = 0;
    EXPECT_EQ(QxAESGetCiphertextIdentity(ctx(), signedData.data(), ZkU32(signedData.size()), name, sizeof name, &len),
              1);
    // Read after all the calls have refused the message, so that whatever they recorded for this
    // context is searched both for the content and for the caller's secret.
    const std::string details = QjGetErrorDetails(dec);
    EXPECT_EQ(details.find(secretWord), std::string::npos);
    EXPECT_EQ(details.find(kSecret), std::string::npos);
    QxDestroyAESObject(&dec);
}

// The protection list short of room: 22 with the needed length at the
// first item, nothing written; the embedded protection: 1606 with it.
TEST_F(LumoAes, ProtectionBuffersTooSmall) {
    const Bytes plain = payload(30);
    const Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain);
    const unsigned char *in[2] = {plain.data(), plain.data()};
    Bytes a(message.size() - 1, 0xAA), b(message.size() - 1, 0xAA);
    unsigned char *outs[2] = {a.data(), b.data()};
    ZkU32 len = 0;
    // Both items need the same room, so the list stops at the first one. The second buffer must
    // then be untouched as well.
    EXPECT_EQ(QxAESProtectList(ctx(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, kIv.data(), in, 2,
                               ZkU32(plain.size()), outs, ZkU32(a.size()), &len),
              22);
    EXPECT_EQ(len, message.size());
    EXPECT_EQ(a, Bytes(message.size() - 1, 0xAA));
    EXPECT_EQ(b, Bytes(message.size() - 1, 0xAA));
    QxAESObject *enc = object(QX_IBSE_AES_CBC, kIv, QX_AES_MODE_PROTECT);
    ASSERT_NE(enc, nullptr);
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.plaintext = plain.data();
    p.plaintextLen = ZkU32(plain.size());
    p.ciphertext = a.data();
    p.ciphertextBufferSize = ZkU32(a.size());
    EXPECT_EQ(QjProtect(enc, &p), QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    EXPECT_EQ(p.ciphertextLen, message.size());
    EXPECT_EQ(a, Bytes(message.size() - 1, 0xAA));
    // With exactly the size the refused call reported, the same parameters succeed. Only the
    // buffer is replaced, which shows that the refusal left the object and the parameters usable.
    Bytes exact(message.size());
    p.ciphertext = exact.data();
    p.ciphertextBufferSize = ZkU32(exact.size());
    EXPECT_EQ(QjProtect(enc, &p), 0);
    EXPECT_EQ(exact, message) << "the one-call form's message";
    QxDestroyAESObject(&enc);
}

// The object answers a short buffer from the last message's length without
// building a message; the answer must be the length the message then has,
// for every algorithm, and a new plaintext length is sized afresh.
TEST_F(LumoAes, ObjectShortBufferAnsweredFromLastLength) {
    for (const ZkU32 algorithm : {ZkU32(QX_IBSE_AES_CBC), ZkU32(QX_QJ_IBSE_AES_CBC), ZkU32(QX_IBSE_AES_EMES),
                                  ZkU32(QX_QJ_IBSE_AES_EMES)}) {
        const Bytes none;
        // The vector goes to QX_IBSE_AES_CBC alone; the other three are built without one, so both
        // cases, with and without a vector in the message, are sized.
        QxAESObject *enc = object(algorithm, algorithm == QX_IBSE_AES_CBC ? kIv : none, QX_AES_MODE_PROTECT);
        ASSERT_NE(enc, nullptr) << algorithm;
        // The second 30 can be answered from the remembered length, 47 must not be, and the last
        // 30 shows that the length kept for 47 is not used for it.
        for (const std::size_t size : {std::size_t(30), std::size_t(30), std::size_t(47), std::size_t(30)}) {
            const Bytes plain = payload(size);
            ZkU32 needed = 0;
            EXPECT_EQ(QxAESObjectProtect(enc, plain.data(), ZkU32(size), nullptr, 0, &needed), 22);
            Bytes shortBuffer(needed - 1, 0xAA);
            ZkU32 again = 0;
            EXPECT_EQ(QxAESObjectProtect(enc, plain.data(), ZkU32(size), shortBuffer.data(),
                                         ZkU32(shortBuffer.size()), &again),
                      22);
            EXPECT_EQ(again, needed);
            EXPECT_EQ(shortBuffer, Bytes(needed - 1, 0xAA));
            Bytes exact(needed);
            ZkU32 written = 0;
            ASSERT_EQ(QxAESObjectProtect(enc, plain.data(), ZkU32(size), exact.data(), needed, &written), 0)
                << algorithm << " " << size;
            EXPECT_EQ(written, needed);
            // Reading the message back is the check that suits all four algorithms, since one of
            // them makes a new vector each time and its messages cannot be compared.
            EXPECT_EQ(access(exact), plain);
        }
        QxDestroyAESObject(&enc);
    }
}

// A rebuild that fails (here its first allocation) leaves the object torn
// down with its old time stamp; the next use rebuilds it, counted again.
TEST_F(LumoAes, FailedRebuildIsRetried) {
    fakeNow = 400000;
    qx::fpeClock() = fakeClock;
    const Bytes plain = payload(21);
    QxAESObject *enc = object(QX_IBSE_AES_CBC, kIv, QX_AES_MODE_PROTECT);
    ASSERT_NE(enc, nullptr);
    Bytes first, again;
    ASSERT_EQ(qjProtect(enc, plain, first), 0);
    qjTest_ResetCacheRefreshDiagCounters();
    fakeNow += 75;
    auto &memory = qbr::test::countingMemory();
    // Time has already moved past the 60 seconds, so the next use begins with a rebuild, and its
    // very first allocation is the one that fails. Setting failAt back to -1 afterwards switches
    // the failures off.
    memory.failAt = memory.mallocCalls.load() + 1;
    EXPECT_EQ(qjProtect(enc, plain, again), QJ_ERROR_MEMORY);
    memory.failAt = -1;
    ZkPkcs7Object *writer = nullptr;
    ASSERT_EQ(qjTest_GetLastZkAESObjCreated(&enc, &writer), 0);
    EXPECT_EQ(writer, nullptr) << "torn down";
    // The stamp is not advanced by a failed rebuild. For that reason the object is still due, and
    // the next call rebuilds it although the clock has not moved.
    EXPECT_EQ(enc->initialisedAt, fakeNow - 75) << "the old time stamp";
    QjCacheRefreshDiagCounters counters{};
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    // The counter records attempts: the failed rebuild counts as one and the successful one below
    // makes it two.
    EXPECT_EQ(counters.aesRefreshCount, 1u);
    ASSERT_EQ(qjProtect(enc, plain, again), 0) << trail(ctx());
    EXPECT_EQ(again, first);
    ASSERT_EQ(qjTest_GetLastZkAESObjCreated(&enc, &writer), 0);
    EXPECT_NE(writer, nullptr);
    EXPECT_EQ(enc->initialisedAt, fakeNow);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 2u);
    // An access object the same way.
    QxAESObject *dec = object(QX_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    ASSERT_NE(dec, nullptr);
    // Only dec is used from here on. Its failed rebuild raises the counter from 2 to 3 and the
    // retry to 4; enc is due again as well but, not being used, adds nothing.
    fakeNow += 60;
    memory.failAt = memory.mallocCalls.load() + 1;
    Bytes back;
    EXPECT_EQ(qjAccess(dec, first, back), QJ_ERROR_MEMORY);
    memory.failAt = -1;
    EXPECT_EQ(dec->pkcs7, nullptr);
    ASSERT_EQ(qjAccess(dec, first, back), 0) << trail(ctx());
    EXPECT_EQ(back, plain);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 4u);
    QxDestroyAESObject(&dec);
    QxDestroyAESObject(&enc);
    ZkPkcs7Object *none = nullptr;
    // Status 8 is expected both for a missing handle pointer and for the handle that has just been
    // destroyed.
    EXPECT_EQ(qjTest_GetLastZkAESObjCreated(nullptr, &none), 8);
    EXPECT_EQ(qjTest_GetLastZkAESObjCreated(&enc, &none), 8);
}

} // namespace
} // namespace lumo_aes_test
