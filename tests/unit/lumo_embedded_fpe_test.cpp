// FPE objects of the embedded API over the local test transport: round
// trips of the values in tests/data/lumo/embedded_roundtrips.txt through
// protection and access objects (with and without a chosen key number),
// agreement with the Lumo one-call form, the eFPE key numbers, the buffer
// rule (1606), the full identity, retyped handles, and the 60-second
// rebuild seen in the diagnostic counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_clock.h"
#include "c/src/fpe/fpe_object_record.h"
#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qj_diag.h"
#include "support/data_file.h"

namespace lumo_embedded_fpe_test {
namespace {

using qbr::test::DataLine;
using qbr::test::readDataFile;
using qbr::test::lumo::errorEntries;
using qbr::test::lumo::hasEntry;
using qbr::test::lumo::localTestDir;

const std::string kPolicy = std::string(QBR_TEST_DATA_DIR) + "/lumo/embedded_policy.xml";
constexpr char kSecret[] = "embedded-secret";

// A context of the local test district with the test policy and the
// memory store.
struct Context {
    // Stays null until creation hands out a context, so the failure message and the tests can tell
    // whether there is one to ask for details.
    QjLibCtx *ctx = nullptr;
    Context() {
        EXPECT_FALSE(localTestDir().empty());
        // A gtest ASSERT cannot be used in a constructor, because it returns a value-less return
        // from the function. The status is therefore only an EXPECT, and each test follows its
        // Context with an ASSERT_NE on ctx before going on.
        const int status = QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_NO_STORAGE | LIB_CTX_FILE_POLICY |
                                              LIB_CTX_KEEP_ON_ERROR,
                                          CHARACTER_SET_ASCII, kPolicy.c_str(), nullptr, nullptr, nullptr, &ctx);
        EXPECT_EQ(status, 0) << (ctx != nullptr ? QjGetErrorDetails(ctx) : "");
    }
    // Locals are destroyed in reverse order, so a test declares its Context before its Objects;
    // the FPE objects are then gone before the context they were made from.
    ~Context() { QjDestroyLibCtx(&ctx); }
};

// An FPE object made through QjCreateFPE, destroyed at scope end.
struct Object {
    QxFPEObject *fpe = nullptr;
    int status = 0;
    // Exactly one of the two mode flags is set. The parameters point into the caller's strings
    // rather than copying them, which holds for a literal too: the temporary std::string lives
    // until the constructor has returned. A failure is kept in status for the test to judge.
    Object(QjLibCtx *ctx, bool protect, const std::string &format, const char *identity, ZkU32 encoding = 0) {
        QjFPEParams_v1 p = QjFPEParamsDefaults_v1;
        p.protect = protect ? 1 : 0;
        p.access = protect ? 0 : 1;
        p.format = format.c_str();
        p.identity = identity;
        p.sharedSecret = kSecret;
        p.encoding = encoding;
        status = QjCreateFPE(ctx, &p, &fpe);
    }
    ~Object() {
        // A test that stops at a failed ASSERT between changing the type id and restoring it still
        // arrives here, and the destroy call below must see an FPE object.
        if (fpe != nullptr)
            fpe->header.typeId = QJ_OBJECT_TYPE_FPE; // a test may have retyped it
        // Runs for a failed creation as well, so it also demands that destroying a null handle
        // returns 0 and leaves it null.
        EXPECT_EQ(QjDestroyFPE(&fpe), 0);
        EXPECT_EQ(fpe, nullptr);
    }
    // The destructor destroys the handle, so a copy would destroy the same object a second time.
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
};

// Takes an untyped handle so that tests can pass a library context or a retyped object too. On
// success out holds the result. When the buffer is too small only out.size() has meaning, as the
// length the library asks for; on other errors out is empty.
int protect(void *object, const std::string &in, std::string &out, std::int32_t keyNumber = QJ_KEY_NUMBER_NOT_CHOSEN,
            ZkU32 size = 64) {
    // One byte more than the size told to the library, filled with a marker that is checked after
    // the call.
    std::vector<unsigned char> buffer(size + 1, 0xEE);
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.plaintext = reinterpret_cast<const unsigned char *>(in.data());
    p.plaintextLen = static_cast<ZkU32>(in.size());
    p.ciphertext = buffer.data();
    p.ciphertextBufferSize = size;
    p.keyNumber = keyNumber;
    const int status = QjProtect(object, &p);
    EXPECT_EQ(buffer[size], 0xEE); // never past the size given
    // Copies as many bytes as the library reports, even after a refusal for size. With size 15 and
    // a 16-character value the report is 16, which is just the 15 usable bytes and the marker
    // byte; a test with a smaller size must keep the reported length within size + 1.
    out.assign(reinterpret_cast<const char *>(buffer.data()), p.ciphertextLen);
    if (status != 0 && status != QJ_ERROR_INSUFFICIENT_BUFFER_SIZE)
        out.clear();
    return status;
}

// The inverse of protect, with the same marker byte and the same meaning of out. It takes no key
// number, since the parameters filled here name none and an eFPE value is read under the one it
// carries.
int access(void *object, const std::string &in, std::string &out, ZkU32 size = 64) {
    std::vector<unsigned char> buffer(size + 1, 0xEE);
    QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
    p.ciphertext = reinterpret_cast<const unsigned char *>(in.data());
    p.ciphertextLen = static_cast<ZkU32>(in.size());
    p.plaintext = buffer.data();
    p.plaintextBufferSize = size;
    const int status = QjAccess(object, &p);
    EXPECT_EQ(buffer[size], 0xEE);
    // The same limit as in protect: the reported length may be at most size + 1.
    out.assign(reinterpret_cast<const char *>(buffer.data()), p.plaintextLen);
    if (status != 0 && status != QJ_ERROR_INSUFFICIENT_BUFFER_SIZE)
        out.clear();
    return status;
}

bool allDigits(const std::string &text) {
    // The cast matters because isdigit is undefined for a negative char. An empty text passes, so
    // callers check the length separately.
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool allAlnum(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TEST(LumoEmbeddedFpe, RoundTripsOfTheTable) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    for (const DataLine &line : readDataFile("lumo/embedded_roundtrips.txt")) {
        const auto &f = line.fields;
        // The fields in order: format, identity, plaintext, key number, length of the kept prefix,
        // length of the kept suffix, and the expected alphabet, where "digits" asks for digits and
        // any other word for letters and digits. A "-" stands for no identity or no chosen key
        // number.
        ASSERT_EQ(f.size(), 7u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const char *identity = f[1] == "-" ? nullptr : f[1].c_str();
        const std::int32_t keyNumber = f[3] == "-" ? QJ_KEY_NUMBER_NOT_CHOSEN : std::stoi(f[3]);
        const std::size_t keptPrefix = std::stoul(f[4]);
        Object protector(context.ctx, true, f[0], identity);
        ASSERT_EQ(protector.status, 0) << QjGetErrorDetails(context.ctx);
        Object accessor(context.ctx, false, f[0], identity);
        ASSERT_EQ(accessor.status, 0) << QjGetErrorDetails(context.ctx);

        const std::string &plain = f[2];
        std::string cipher;
        ASSERT_EQ(protect(protector.fpe, plain, cipher, keyNumber), 0) << QjGetErrorDetails(protector.fpe);
        EXPECT_TRUE(errorEntries(context.ctx).empty()); // success clears the record
        ASSERT_EQ(cipher.size(), plain.size());
        EXPECT_NE(cipher, plain);
        // The kept characters must pass through unchanged: a prefix of 6 compares the first six
        // characters of both texts.
        EXPECT_EQ(cipher.substr(0, keptPrefix), plain.substr(0, keptPrefix));
        const std::size_t keptSuffix = std::stoul(f[5]);
        // For 16 characters and a suffix of 4 this compares from position 12. A suffix of 0 starts
        // at the end and compares two empty texts; one longer than the value would make substr
        // throw.
        EXPECT_EQ(cipher.substr(cipher.size() - keptSuffix), plain.substr(plain.size() - keptSuffix));
        EXPECT_TRUE(f[6] == "digits" ? allDigits(cipher) : allAlnum(cipher)) << cipher;

        // The same value again gives the same result (deterministic), and
        // the access object inverts it.
        std::string again;
        ASSERT_EQ(protect(protector.fpe, plain, again, keyNumber), 0);
        EXPECT_EQ(again, cipher);
        std::string back;
        ASSERT_EQ(access(accessor.fpe, cipher, back), 0) << QjGetErrorDetails(accessor.fpe);
        EXPECT_EQ(back, plain);

        // Without a chosen key number the Lumo one-call form agrees.
        if (keyNumber == QJ_KEY_NUMBER_NOT_CHOSEN && f[0].rfind("pre4FormatType=", 0) == 0) {
            // In "pre4FormatType=cc@ignorefirst=6" the first '=' is at 14 and the '@' at 17, so
            // the name is the 2 characters from 15, "cc", and the options are "ignorefirst=6".
            // Searching from the front keeps the '=' inside the options out of it.
            const std::size_t eq = f[0].find('=');
            const std::size_t at = f[0].find('@');
            const std::string name = f[0].substr(eq + 1, at - eq - 1);
            const std::string options = f[0].substr(at + 1);
            std::vector<char> one(64, 0);
            ZkU32 oneLength = 0;
            // Empty options are passed as null. The plaintext goes in without a length, as a
            // terminated string, so a table value cannot contain a zero byte.
            ASSERT_EQ(QxFPEProtect(context.ctx, identity, name.c_str(), options.empty() ? nullptr : options.c_str(),
                                   AUTH_METHOD_SHARED_SECRET, kSecret, plain.c_str(), one.data(),
                                   static_cast<ZkU32>(one.size()), &oneLength),
                      0)
                << QjGetErrorDetails(context.ctx);
            EXPECT_EQ(std::string(one.data(), oneLength), cipher);
        }
    }
}

TEST(LumoEmbeddedFpe, ChosenKeyNumbersOfAnEfpeFormat) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    Object protector(context.ctx, true, "EmbeddedCard", nullptr);
    ASSERT_EQ(protector.status, 0) << QjGetErrorDetails(context.ctx);
    Object accessor(context.ctx, false, "EmbeddedCard", nullptr);
    ASSERT_EQ(accessor.status, 0) << QjGetErrorDetails(context.ctx);

    // Sorted key numbers and the current one.
    std::vector<ZkU32> numbers(3, 0);
    QjGetKeyNumbersParams_v1 k = QjGetKeyNumbersParamsDefaults_v1;
    k.keyNumbers = numbers.data();
    k.keyNumbersBufferSize = 3;
    ASSERT_EQ(QjGetKeyNumbers(protector.fpe, &k), 0) << QjGetErrorDetails(protector.fpe);
    // The current number, 5, is neither the first nor the highest, so an implementation that
    // picked either end of the list would fail here.
    EXPECT_EQ(numbers, (std::vector<ZkU32>{2, 5, 7}));
    EXPECT_EQ(k.keyNumbersCount, 3u);
    EXPECT_EQ(k.currentKeyNumber, 5u);
    k.keyNumbersBufferSize = 2;
    EXPECT_EQ(QjGetKeyNumbers(protector.fpe, &k), QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    // The count is the number of keys that exist, not the room given, so a caller refused with
    // room for 2 learns that it needs 3.
    EXPECT_EQ(k.keyNumbersCount, 3u);
    k.keyNumbersBufferSize = 3;
    // The room is back to 3 first, so that the refusal can only come from the object's mode.
    EXPECT_EQ(QjGetKeyNumbers(accessor.fpe, &k), QJ_ERROR_INVALID_FPE_MODE);

    // The default is the current key; other numbers give other results,
    // and the access object reads each under the number it carries.
    const std::string plain = "4111111111111111";
    std::string byDefault, by5, by7, by2;
    ASSERT_EQ(protect(protector.fpe, plain, byDefault), 0) << QjGetErrorDetails(protector.fpe);
    ASSERT_EQ(protect(protector.fpe, plain, by5, 5), 0) << QjGetErrorDetails(protector.fpe);
    ASSERT_EQ(protect(protector.fpe, plain, by7, 7), 0) << QjGetErrorDetails(protector.fpe);
    ASSERT_EQ(protect(protector.fpe, plain, by2, 2), 0) << QjGetErrorDetails(protector.fpe);
    // Ties the default to the current key number reported above.
    EXPECT_EQ(byDefault, by5);
    EXPECT_NE(by5, by7);
    EXPECT_NE(by5, by2);
    EXPECT_NE(by7, by2);
    for (const std::string &cipher : {by5, by7, by2}) {
        std::string back;
        ASSERT_EQ(access(accessor.fpe, cipher, back), 0) << QjGetErrorDetails(accessor.fpe);
        EXPECT_EQ(back, plain);
    }
    // A number the table does not hold is refused.
    std::string none;
    // 3 lies between the existing 2 and 5, so a mere range check would not refuse it.
    EXPECT_NE(protect(protector.fpe, plain, none, 3), 0);
    // Identity of an eFPE object: not available.
    std::vector<char> text(256, 0);
    EXPECT_EQ(QjGetFullIdentity(protector.fpe, text.data(), 256), QJ_ERROR_UNSUPPORTED_FOR_EFPE);
}

TEST(LumoEmbeddedFpe, BufferRuleAndIdentity) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    const char *identity = "alice::localtest.qro#1";
    Object protector(context.ctx, true, "pre4FormatType=cc@", identity);
    ASSERT_EQ(protector.status, 0) << QjGetErrorDetails(context.ctx);
    Object accessor(context.ctx, false, "pre4FormatType=cc@", identity);
    ASSERT_EQ(accessor.status, 0);

    const std::string plain = "4111111111111111";
    std::string cipher;
    EXPECT_EQ(protect(protector.fpe, plain, cipher, QJ_KEY_NUMBER_NOT_CHOSEN, 15), QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    EXPECT_EQ(cipher.size(), 16u); // the length needed
    EXPECT_TRUE(hasEntry(errorEntries(context.ctx), "qj_FPEProtect", "Insufficient buffer size for ciphertext."));
    // Exactly 16 bytes are enough: no room for a terminator is asked for. This call also refills
    // cipher, which after the refusal held only buffer filler of the right length, before the
    // access object reads it.
    ASSERT_EQ(protect(protector.fpe, plain, cipher, QJ_KEY_NUMBER_NOT_CHOSEN, 16), 0);
    std::string back;
    EXPECT_EQ(access(accessor.fpe, cipher, back, 15), QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    EXPECT_EQ(back.size(), 16u);
    EXPECT_TRUE(hasEntry(errorEntries(context.ctx), "qj_FPEAccess", "Insufficient buffer size for plaintext."));
    ASSERT_EQ(access(accessor.fpe, cipher, back, 16), 0);
    EXPECT_EQ(back, plain);

    // A key number belongs to eFPE formats only.
    EXPECT_EQ(protect(protector.fpe, plain, cipher, 5), QJ_ERROR_INVALID_ARG);
    // Zero gets an error of its own, different from the one for a valid number on a format without
    // key numbers. It is thus not the value that means no choice.
    EXPECT_EQ(protect(protector.fpe, plain, cipher, 0), QJ_ERROR_INVALID_KEYNUM);

    // The full identity: the needed size is the text and its terminator.
    std::vector<char> text(512, 'x');
    // The buffer is filled with 'x' so that reading it as a C string below depends on the
    // terminator the call writes.
    ASSERT_EQ(QjGetFullIdentity(protector.fpe, text.data(), 512), 0) << QjGetErrorDetails(protector.fpe);
    const std::string full = text.data();
    EXPECT_NE(full.find("alice"), std::string::npos);
    EXPECT_NE(full.find("localtest.qro#1"), std::string::npos);
    // Room for the text but not its terminator, one byte too few; the first byte must then still
    // be the filler.
    std::vector<char> small(full.size(), 'x');
    EXPECT_EQ(QjGetFullIdentity(protector.fpe, small.data(), static_cast<ZkU32>(small.size())),
              QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    EXPECT_EQ(small[0], 'x');
    std::vector<char> exact(full.size() + 1, 'x');
    EXPECT_EQ(QjGetFullIdentity(protector.fpe, exact.data(), static_cast<ZkU32>(exact.size())), 0);
    EXPECT_EQ(std::string(exact.data()), full);
    EXPECT_EQ(QjGetFullIdentity(accessor.fpe, text.data(), 512), QJ_ERROR_UNSUPPORTED_FOR_ACCESS_OBJ);

    // The toolkit object behind the handle.
    ZkFPEObject *zk = nullptr;
    EXPECT_EQ(qjTest_GetLastZkFPEObjCreated(&protector.fpe, &zk), 0);
    EXPECT_NE(zk, nullptr);
    // Both routes must lead to the same toolkit object. The test only compares the pointers and
    // leaves destruction to the handle's owner.
    EXPECT_EQ(zk, QxGetZkFPEObject(protector.fpe));
}

TEST(LumoEmbeddedFpe, EncodingsOfAnAsciiContextAgree) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    const char *identity = "alice::localtest.qro#1";
    Object stored(context.ctx, true, "pre4FormatType=cc@", identity, 0);
    // Differs from the first object in the encoding argument alone, 1 instead of 0, so equal
    // results show that the two mean the same in an ASCII context.
    Object ascii(context.ctx, true, "pre4FormatType=cc@", identity, 1);
    ASSERT_EQ(stored.status, 0);
    ASSERT_EQ(ascii.status, 0);
    std::string a, b;
    ASSERT_EQ(protect(stored.fpe, "4111111111111111", a), 0);
    ASSERT_EQ(protect(ascii.fpe, "4111111111111111", b), 0);
    EXPECT_EQ(a, b);
}

TEST(LumoEmbeddedFpe, RetypedHandlesAreUnknownTypes) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    Object protector(context.ctx, true, "pre4FormatType=cc@", "alice::localtest.qro#1");
    ASSERT_EQ(protector.status, 0);
    std::string out;
    // (The type id 3 names an AES object, which QjProtect and QjAccess
    // take: its rows are in lumo_aes/checks.txt.)
    for (ZkU32 type : {9u, 4u}) {
        ASSERT_EQ(qjTest_SetObjTypeId(protector.fpe, type), 0);
        // Emptied in each round, so that the check below proves the two refused calls recorded
        // nothing, unlike the library context at the end, whose refusal leaves an entry.
        qj_clearErrorStack(context.ctx);
        EXPECT_EQ(protect(protector.fpe, "4111111111111111", out), QJ_ERROR_UNEXPECTED_OBJECT_TYPE);
        EXPECT_EQ(access(protector.fpe, "4111111111111111", out), QJ_ERROR_UNEXPECTED_OBJECT_TYPE);
        EXPECT_TRUE(errorEntries(context.ctx).empty());
    }
    // With its own type id back the same handle protects again, which shows that the refusals left
    // the object usable.
    ASSERT_EQ(qjTest_SetObjTypeId(protector.fpe, QJ_OBJECT_TYPE_FPE), 0);
    EXPECT_EQ(protect(protector.fpe, "4111111111111111", out), 0);
    // A library context is refused by both, recorded.
    EXPECT_EQ(protect(context.ctx, "4111111111111111", out), QJ_ERROR_UNSUPPORTED_FOR_LIB_CTX);
    EXPECT_TRUE(hasEntry(errorEntries(context.ctx), "QjProtect", "Unexpected LibCtx object."));
}

// The clock of the rebuild, moved by the test.
std::time_t gNow = 0;
// Installed as a plain function, which cannot carry state of its own; the time therefore lives in
// a global, and it stands still unless a test moves it.
std::time_t testClock() { return gNow; }

// Must be declared before the objects whose age is tested, so that their creation is timed by the
// test clock too. The destructor puts the usual clock back even when an ASSERT ends the test
// early.
struct ClockGuard {
    ClockGuard() {
        gNow = std::time(nullptr);
        qx::fpeClock() = testClock;
    }
    ~ClockGuard() { qx::resetFPEClock(); }
};

TEST(LumoEmbeddedFpe, RebuildAfterSixtySecondsIsCounted) {
    ClockGuard clock;
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    Object protector(context.ctx, true, "pre4FormatType=cc@", "alice::localtest.qro#1");
    ASSERT_EQ(protector.status, 0);
    Object accessor(context.ctx, false, "pre4FormatType=cc@", "alice::localtest.qro#1");
    ASSERT_EQ(accessor.status, 0);
    // Reset after both objects exist, so that only what happens from here on is counted.
    qjTest_ResetCacheRefreshDiagCounters();
    QjCacheRefreshDiagCounters counters{};
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.fpeRefreshCount, 0u);
    EXPECT_EQ(counters.aesRefreshCount, 0u);

    std::string first, second, back;
    ASSERT_EQ(protect(protector.fpe, "4111111111111111", first), 0);
    // One second short of the limit: the object is used but not rebuilt.
    gNow += 59;
    ASSERT_EQ(protect(protector.fpe, "4111111111111111", second), 0);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.fpeRefreshCount, 0u);
    // Now exactly 60 seconds since creation, and that is already enough. The use at 59 seconds did
    // not restart the minute, or the protection object would be only one second old here.
    gNow += 1;
    ASSERT_EQ(protect(protector.fpe, "4111111111111111", second), 0);
    ASSERT_EQ(access(accessor.fpe, second, back), 0);
    EXPECT_EQ(second, first); // the same key after the rebuild
    EXPECT_EQ(back, "4111111111111111");
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    // One rebuild for each object, made when it is next used: the protect call and the access call
    // above.
    EXPECT_EQ(counters.fpeRefreshCount, 2u);
    EXPECT_EQ(counters.aesRefreshCount, 0u);
    // Not again until another minute has passed.
    ASSERT_EQ(protect(protector.fpe, "4111111111111111", second), 0);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.fpeRefreshCount, 2u);
    qjTest_ResetCacheRefreshDiagCounters();
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.fpeRefreshCount, 0u);
    for (ZkU32 statistic : counters.statistics)
        EXPECT_TRUE(statistic == 0u || statistic == 1111111111u);
}

TEST(LumoEmbeddedFpe, FormatTextWithoutAtIsRefusedWithNothingMade) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    // The prefix marks a built-in format, which needs the '@' even when no options follow it;
    // compare "pre4FormatType=cc@" in the other tests.
    Object none(context.ctx, true, "pre4FormatType=cc", "alice::localtest.qro#1");
    EXPECT_EQ(none.status, QJ_ERROR_LOGIC);
    EXPECT_EQ(none.fpe, nullptr);
    // A custom name the policy does not know fails in the object's creation.
    Object unknown(context.ctx, true, "NoSuchFormat", "alice::localtest.qro#1");
    // Only failure is required, not a particular code; the recorded details must still name the
    // call that failed.
    EXPECT_NE(unknown.status, 0);
    EXPECT_EQ(unknown.fpe, nullptr);
    EXPECT_NE(std::string(QjGetErrorDetails(context.ctx)).find("QjCreateFPE"), std::string::npos);
}

} // namespace
} // namespace lumo_embedded_fpe_test
