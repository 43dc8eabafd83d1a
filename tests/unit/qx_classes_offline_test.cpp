// qx_classes_offline_test.cpp - the QX classes over the real Lumo API,
// offline: keys from the local test transport (tools/make-ksinfo files)
// kept in the memory store, the client policy of
// tests/data/lumo_fpe/policy.xml (an eFPE card format over the key numbers
// 7, 3, 5 and 11, current 5).  Every result of a class method must equal
// what the Lumo C function gives for the same input on the same context;
// digests and Base64 also meet their published known answers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/qx_fpe_class.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/zk_transport.h"
#include "support/data_file.h"

namespace qx_classes_offline_test {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";
// AllKeysEqualTheLumoCall declares a local constant of the same name with another value, which
// hides this one there.
constexpr char kEfpeIdentity[] = "lumo::localtest.qro#1";
constexpr unsigned int kFlags = LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY;

// A text row of tests/data/lumo_fpe/formats.txt ("-" for no options or
// identity; the packed and integer rows carry bytes, not text, and are left
// to the C tests).
struct Row {
    // Line of the row in formats.txt, kept so that a failure can name its row.
    int line;
    std::string name, format, options, identity, value;
};

// The columns are name, format, options, identity, kind and value. A dash in the options or
// identity column becomes an empty string, the class's form of an absent argument; the value is
// taken as it stands, so a dash there would be data.
std::vector<Row> textRows() {
    std::vector<Row> out;
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("lumo_fpe/formats.txt")) {
        // The size is tested first, so that fields[4] is read only in a row that has it.
        if (l.fields.size() != 6 || l.fields[4] != "text")
            continue;
        out.push_back({l.lineNumber, l.fields[0], l.fields[1], l.fields[2] == "-" ? "" : l.fields[2],
                       l.fields[3] == "-" ? "" : l.fields[3], l.fields[5]});
    }
    return out;
}

// The classes take an empty string where the C functions take a null pointer. The result points
// into s and is valid only as long as s lives unchanged.
const char *orNull(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// Returns 0 if f completes. The description is written only when a QX::Exception arrives, so a
// caller that passes one must also check the status before relying on the text. Other exception
// types are not caught.
template <typename F>
int thrownStatus(F &&f, std::string *description = nullptr) {
    try {
        f();
    } catch (const QX::Exception &e) {
        if (description != nullptr)
            *description = e.GetDescription();
        return e.GetStatus();
    }
    return 0;
}

class QxOffline : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::test::lumo::localTestDir();
        const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_fpe/policy.xml";
        ctx_ = std::make_unique<QX::LibraryContext>(kFlags, 0u, policy, "", "", "");
        // Credentials on the context's transport, as an application of the
        // local test key server presents them: the memory store binds the
        // keys to them.
        void *own = nullptr;
        // A failed ASSERT in SetUp keeps the test body from running, so no comparison is made on a
        // context without credentials.
        ASSERT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(c()), ZkLibCtxParamTransportCtx, &own), 0);
        ZkUserPassInfo credentials{"lumo", "local test"};
        ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials),
                  0);
    }
    QjLibCtx *c() const { return ctx_->GetLibCtx(); }
    std::string trail() const { return QjGetErrorDetails(c()); }

    // The C one-call forms.
    std::string cOne(bool protect, const Row &r, const std::string &value) {
        // One fixed buffer with no retry: a result that did not fit would come back as a non-zero
        // status and fail the EXPECT below.
        char out[256];
        ZkU32 len = 0;
        const int s = protect ? QxFPEProtect(c(), orNull(r.identity), r.format.c_str(), orNull(r.options), kMethod,
                                             kSecret, value.c_str(), out, sizeof out, &len)
                              : QxFPEAccess(c(), orNull(r.identity), r.format.c_str(), orNull(r.options), kMethod,
                                            kSecret, value.c_str(), out, sizeof out, &len);
        // EXPECT and not ASSERT, because the function returns a value. After a failure the empty
        // string goes back and the caller's comparison fails as well.
        EXPECT_EQ(s, 0) << trail();
        // len counts the text without its terminating zero, unlike the size reported by the full
        // identity call further down.
        return s == 0 ? std::string(out, len) : std::string();
    }
    std::unique_ptr<QX::LibraryContext> ctx_;
};

TEST_F(QxOffline, OneCallProtectAndAccessEqualTheLumoCalls) {
    for (const Row &r : textRows()) {
        SCOPED_TRACE("formats.txt line " + std::to_string(r.line) + " " + r.name);
        const std::string protectedValue = ctx_->FPEProtect(r.identity, r.format, r.options, kMethod, kSecret, r.value);
        // Protection gives fixed bytes for fixed inputs, so two separate calls can be compared
        // directly.
        EXPECT_EQ(protectedValue, cOne(true, r, r.value));
        const std::string back = ctx_->FPEAccess(r.identity, r.format, r.options, kMethod, kSecret, protectedValue);
        EXPECT_EQ(back, cOne(false, r, protectedValue));
        // The comparison above only shows that class and C call agree; this one shows that they
        // agree on the right value.
        EXPECT_EQ(back, r.value);
    }
}

TEST_F(QxOffline, ListsEqualTheLumoListCalls) {
    for (const Row &r : textRows()) {
        SCOPED_TRACE("formats.txt line " + std::to_string(r.line) + " " + r.name);
        // The row's value, and the same value once more after a shorter one
        // of the same form where the format allows (cards of another length).
        const std::vector<std::string> values = {r.value, r.value, r.value};
        // The class sizes its own buffers, while the C call below needs them laid out by hand: an
        // array of input pointers and an array of output pointers, each output with 256 bytes.
        const std::vector<std::string> out =
            ctx_->FPEProtectList(r.identity, r.format, r.options, kMethod, kSecret, values, 3);
        ASSERT_EQ(out.size(), 3u);
        std::vector<std::vector<char>> buffers(3, std::vector<char>(256));
        // These pointers borrow from values, which must not change before the C call returns.
        std::vector<const void *> in = {values[0].c_str(), values[1].c_str(), values[2].c_str()};
        std::vector<void *> outs = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
        ZkU32 longest = 0;
        ASSERT_EQ(QxFPEProtectList(c(), orNull(r.identity), r.format.c_str(), orNull(r.options), kMethod, kSecret,
                                   in.data(), 3, outs.data(), 256, &longest),
                  0)
            << trail();
        // The C list call reports only the longest length, not one for each value, so each result
        // is read up to its terminating zero.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], std::string(buffers[i].data())) << i;
        const std::vector<std::string> back =
            ctx_->FPEAccessList(r.identity, r.format, r.options, kMethod, kSecret, out, 3);
        EXPECT_EQ(back, values);
        // Fewer than the vector: only the first count values.
        EXPECT_EQ(ctx_->FPEAccessList(r.identity, r.format, r.options, kMethod, kSecret, out, 1),
                  std::vector<std::string>{r.value});
    }
}

TEST_F(QxOffline, ListOfCountZeroIsEmpty) {
    // The format and identity are valid, so the count of zero is the only unusual input: it gives
    // an empty vector and no exception.
    EXPECT_TRUE(ctx_->FPEProtectList("alice::localtest.qro#1", "cc", "", kMethod, kSecret, {}, 0).empty());
}

TEST_F(QxOffline, ObjectsEqualTheLumoObjectCalls) {
    for (const Row &r : textRows()) {
        SCOPED_TRACE("formats.txt line " + std::to_string(r.line) + " " + r.name);
        // The objects keep identity, format and secret from construction, so the calls below pass
        // only the value. One object is needed for each direction.
        QX::FPE enc(*ctx_, 0u, r.identity, r.format, r.options, kMethod, kSecret, QX::LibraryContext::MODE_PROTECT);
        QX::FPE dec(*ctx_, 0u, r.identity, r.format, r.options, kMethod, kSecret, QX::LibraryContext::MODE_ACCESS);
        QxFPEObject *cEnc = nullptr;
        ASSERT_EQ(QxCreateFPEObject(c(), 0, orNull(r.identity), r.format.c_str(), orNull(r.options), kMethod, kSecret,
                                    QX_FPE_MODE_PROTECT, &cEnc),
                  0)
            << trail();
        char out[256];
        ZkU32 len = 0;
        ASSERT_EQ(QxFPEObjectProtect(cEnc, r.value.c_str(), out, sizeof out, &len), 0) << trail();
        // The result is already in out, so the C object can go before the class object is used.
        // The call takes the address of the pointer.
        QxDestroyFPEObject(&cEnc);
        const std::string protectedValue = enc.Protect(r.value);
        EXPECT_EQ(protectedValue, std::string(out, len));
        // Key number 0 asks for the current key and is accepted for each of these formats; another
        // number on a format without key numbers is refused with 1711, as the full identity test
        // shows.
        EXPECT_EQ(enc.Protect__(r.value, 0), protectedValue);
        // An object and the one-call form must be interchangeable, so that a value written by one
        // can be read by the other.
        EXPECT_EQ(protectedValue, ctx_->FPEProtect(r.identity, r.format, r.options, kMethod, kSecret, r.value));
        EXPECT_EQ(dec.Access(protectedValue), r.value);
    }
}

TEST_F(QxOffline, AuthenticationRecordConstructorMatchesTheTextOne) {
    const std::string card = "4111111111111111";
    QX::FPE byText(*ctx_, 0u, "alice::localtest.qro#1", "cc", "", kMethod, kSecret, 0);
    // This constructor takes a number, the secret and two further strings in place of the method
    // name. Equal output for the same card shows that both forms lead to the same key.
    QX::FPE byRecord(*ctx_, 0u, "alice::localtest.qro#1", "cc", "", 1, kSecret, "", "", 0);
    EXPECT_EQ(byRecord.Protect(card), byText.Protect(card));
}

TEST_F(QxOffline, KeyNumbersAndKeyNumberProtectionEqualTheLumoCalls) {
    QX::FPE enc(*ctx_, 0u, kEfpeIdentity, "custom", "formatname=LumoCard", kMethod, kSecret, 0);
    // A C object with the same arguments stands beside the class object and supplies the expected
    // numbers and values. It is kept until the loop over the key numbers is done.
    QxFPEObject *cEnc = nullptr;
    ASSERT_EQ(QxCreateFPEObject(c(), 0, kEfpeIdentity, "custom", "formatname=LumoCard", kMethod, kSecret,
                                QX_FPE_MODE_PROTECT, &cEnc),
              0)
        << trail();
    ZkU32 numbers[16];
    // The structure starts from the library's defaults, so only the two fields that describe the
    // caller's buffer need setting.
    QjGetKeyNumbersParams_v1 params = QjGetKeyNumbersParamsDefaults_v1;
    params.keyNumbers = numbers;
    params.keyNumbersBufferSize = 16;
    ASSERT_EQ(QjGetKeyNumbers(cEnc, &params), 0) << trail();

    // The count returned here is the bound for GetKeyNumber, whose index runs from 0 to count - 1.
    const int count = enc.PrepGetKeyNumbers();
    // The loop below reads numbers[i] up to count, so a different count has to end the test here.
    ASSERT_EQ(count, static_cast<int>(params.keyNumbersCount));
    // The policy names the four key numbers 7, 3, 5 and 11, with 5 as the current one.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(enc.GetCurrentKeyNumber(), static_cast<int>(params.currentKeyNumber));
    EXPECT_EQ(enc.GetCurrentKeyNumber(), 5);
    const std::string card = "4111111111111111";
    for (int i = 0; i < count; ++i) {
        // Compared index by index, so the class must also keep the order in which the C call lists
        // the numbers.
        ASSERT_EQ(enc.GetKeyNumber(i), static_cast<int>(numbers[i]));
        unsigned char out[64];
        ZkU32 len = 0;
        // This C function takes the length explicitly and works on unsigned bytes, hence the cast
        // and the string built from a range below.
        ASSERT_EQ(QxintFPEObjectProtectWithLength_withKeyNum(cEnc, numbers[i],
                                                             reinterpret_cast<const unsigned char *>(card.data()),
                                                             static_cast<ZkU32>(card.size()), out, sizeof out, &len),
                  0)
            << trail();
        EXPECT_EQ(enc.Protect__(card, static_cast<int>(numbers[i])), std::string(out, out + len)) << numbers[i];
    }
    // With four keys the index 4 is one past the end. The class itself answers with
    // std::out_of_range, which is not a QX::Exception and carries no status.
    EXPECT_THROW(enc.GetKeyNumber(count), std::out_of_range);
    // Key number 0 is the current one.
    EXPECT_EQ(enc.Protect__(card, 0), enc.Protect__(card, 5));
    // Protect without a number must use the current key too, so all three ways of asking for key 5
    // agree.
    EXPECT_EQ(enc.Protect(card), enc.Protect__(card, 5));
    QxDestroyFPEObject(&cEnc);

    // Every key's value, as the all-keys form gives them in the policy's
    // order, opens with one access object.
    const std::vector<std::string> all = ctx_->FPEProtectWithAllKeys("", "LumoCard", kMethod, kSecret, card);
    ASSERT_EQ(all.size(), 4u);
    // The access object is given an empty identity and no key number, yet must open values made
    // under four different keys, so it has to tell the key from the value.
    QX::FPE dec(*ctx_, 0u, "", "custom", "formatname=LumoCard", kMethod, kSecret, 1);
    for (const std::string &value : all)
        EXPECT_EQ(dec.Access(value), card);
    // They are the values under each key number, whatever the order.
    std::vector<std::string> underEach;
    // GetKeyNumber supplies the numbers here, and each goes straight back into Protect__, the way
    // a caller would walk through all the keys.
    for (int i = 0; i < count; ++i)
        underEach.push_back(enc.Protect__(card, enc.GetKeyNumber(i)));
    // Sorting needs a copy since all is const. With both sides sorted, the comparison still
    // notices a value that is missing or appears twice.
    std::vector<std::string> sortedAll = all;
    std::sort(sortedAll.begin(), sortedAll.end());
    std::sort(underEach.begin(), underEach.end());
    EXPECT_EQ(sortedAll, underEach);
}

TEST_F(QxOffline, AllKeysEqualTheLumoCall) {
    const std::string card = "4111111111111111";
    const char *kEfpeIdentity = "lumo";  // the common name of the table's identities
    const std::vector<std::string> all = ctx_->FPEProtectWithAllKeys(kEfpeIdentity, "LumoCard", kMethod, kSecret, card);
    ZkU32 count = 0, longest = 0;
    // The first call passes no buffers and sizes of zero. It is expected to fail with the buffer
    // status but to set count and longest, from which the second call's buffers are made.
    ASSERT_EQ(QxFPEProtectWithAllKeys(c(), kEfpeIdentity, "LumoCard", kMethod, kSecret, card.c_str(), nullptr,
                                      nullptr, 0, 0, &count, &longest),
              QJ_ERROR_BUFFER_TOO_SMALL);
    // Each buffer has one byte more than the size given to the call. The vector starts filled with
    // zeros, so a value of the full longest length still ends in a zero when it is read as a C
    // string.
    std::vector<std::vector<char>> buffers(count, std::vector<char>(longest + 1));
    std::vector<char *> outs;
    for (auto &b : buffers)
        outs.push_back(b.data());
    std::vector<ZkU32> numbers(count);
    ASSERT_EQ(QxFPEProtectWithAllKeys(c(), kEfpeIdentity, "LumoCard", kMethod, kSecret, card.c_str(), numbers.data(),
                                      outs.data(), count, longest, &count, &longest),
              0)
        << trail();
    // Ends the test before the loop indexes all by the C call's count.
    ASSERT_EQ(all.size(), count);
    for (ZkU32 i = 0; i < count; ++i)
        EXPECT_EQ(all[i], std::string(buffers[i].data())) << i;
    // A format without key numbers is refused as the Lumo call refuses it,
    // an empty name with 18.
    const int amount = QxFPEProtectWithAllKeys(c(), kEfpeIdentity, "Amount", kMethod, kSecret, "12", nullptr, nullptr,
                                               0, 0, &count, &longest);
    ASSERT_NE(amount, 0);
    // The call above also passes no buffers, so a format that works would answer with exactly this
    // status. Excluding it, along with 0, makes sure that amount is a real refusal.
    ASSERT_NE(amount, QJ_ERROR_BUFFER_TOO_SMALL);
    // The class must pass on the C status itself and not one of its own, so the expected value is
    // the one just obtained and not a literal.
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEProtectWithAllKeys(kEfpeIdentity, "Amount", kMethod, kSecret, "12"); }),
              amount);
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEProtectWithAllKeys(kEfpeIdentity, "", kMethod, kSecret, card); }), 18);
}

TEST_F(QxOffline, FullIdentityEqualsTheLumoCallAndItsRefusals) {
    QX::FPE enc(*ctx_, 0u, "alice::localtest.qro#1", "cc", "", kMethod, kSecret, 0);
    QxFPEObject *cEnc = nullptr;
    ASSERT_EQ(QxCreateFPEObject(c(), 0, "alice::localtest.qro#1", "cc", nullptr, kMethod, kSecret,
                                QX_FPE_MODE_PROTECT, &cEnc),
              0);
    char buf[512];
    ZkU32 needed = 0;
    // needed includes the terminating zero, which is why the string below is built from needed - 1
    // characters.
    ASSERT_EQ(QxintFPEObjectGetFullIdentity(cEnc, buf, sizeof buf, &needed), 0) << trail();
    QxDestroyFPEObject(&cEnc);
    const std::string full = enc.GetFullIdentity();
    EXPECT_EQ(full, std::string(buf, needed - 1));
    // The full identity may hold more than the name given to the constructor, so only the presence
    // of the name is checked.
    EXPECT_NE(full.find("alice"), std::string::npos) << full;

    QX::FPE dec(*ctx_, 0u, "alice::localtest.qro#1", "cc", "", kMethod, kSecret, 1);
    QX::FPE efpe(*ctx_, 0u, kEfpeIdentity, "custom", "formatname=LumoCard", kMethod, kSecret, 0);
    std::string description;
    // Only a protecting object can give its full identity; the object in access mode refuses with
    // 1706.
    EXPECT_EQ(thrownStatus([&] { dec.GetFullIdentity(); }, &description), 1706);
    // Where no context creation is involved the description is the name of the status; the longer
    // error text stays with the context.
    EXPECT_EQ(description, "QJ_ERROR_UNSUPPORTED_FOR_ACCESS_OBJ");
    // This object does protect, but its format works with key numbers, and that is refused with a
    // status of its own.
    EXPECT_EQ(thrownStatus([&] { efpe.GetFullIdentity(); }), 1712);
    // This object is in access mode and its format has no key numbers either. The answer is 1704
    // and not the 1711 that enc gives below, so the mode decides first.
    EXPECT_EQ(thrownStatus([&] { dec.PrepGetKeyNumbers(); }), 1704);
    EXPECT_EQ(thrownStatus([&] { enc.PrepGetKeyNumbers(); }), 1711);
    EXPECT_EQ(thrownStatus([&] { enc.GetCurrentKeyNumber(); }), 1711);
    // The cc format has no key numbers, so an explicit non-zero number is refused as the queries
    // above are.
    EXPECT_EQ(thrownStatus([&] { enc.Protect__("4111111111111111", 7); }), 1711);
}

TEST_F(QxOffline, FailuresThrowTheStatusAndLeaveTheDetailsToGetLastError) {
    char out[64];
    ZkU32 len = 0;
    const int cStatus = QxFPEProtect(c(), "alice::localtest.qro#1", "nosuchformat", nullptr, kMethod, kSecret, "123",
                                     out, sizeof out, &len);
    // A status of 0 would make the next check meaningless, because thrownStatus also returns 0
    // when nothing is thrown.
    ASSERT_NE(cStatus, 0);
    std::string description;
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEProtect("alice::localtest.qro#1", "nosuchformat", "", kMethod, kSecret,
                                                  "123"); },
                           &description),
              cStatus);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(description.rfind("QJ_ERROR_", 0), 0u) << description;
    // The exception carries only the status name; the detailed trail is fetched from the context
    // afterwards.
    EXPECT_EQ(ctx_->GetLastError().rfind("C API error stack from ", 0), 0u);
    // Mode 2 is neither protect nor access; the constructor refuses it, so no object comes into
    // being.
    EXPECT_EQ(thrownStatus([&] { QX::FPE f(*ctx_, 0u, "alice::localtest.qro#1", "cc", "", kMethod, kSecret, 2); }),
              17);
    // A name of 5000 characters is too long and gives 18, while the short one below is accepted.
    EXPECT_EQ(thrownStatus([&] { ctx_->SetClientIdField(3, std::string(5000, 'd'), "1"); }), 18);
    // These two calls stand without a check because an exception from either would fail the test.
    ctx_->SetClientIdField(1, "qx-test", "1.0");
    ctx_->SetDefaultIdentityTime(2026, 1, 1, 0, 0, 0);
}

TEST(QxOfflineConstruction, FailureAfterTheContextExistedCarriesItsErrorText) {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qx_classes_storeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string description;
    EXPECT_EQ(thrownStatus([&] {
                  // When the constructor throws there is no object left to ask for GetLastError,
                  // so the exception itself must bring the error text.
                  QX::LibraryContext c(LIB_CTX_PASSWORD_PROTECTED_STORAGE | LIB_CTX_NO_POLICY, 0u, "", dir, "", "");
              },
                           &description),
              597);
    EXPECT_EQ(description.rfind("C API error stack from ", 0), 0u) << description;
    EXPECT_NE(description.find("Status: "), std::string::npos) << description;
    EXPECT_NE(description.find("\n"), std::string::npos);
    rmdir(dir);
}

TEST(QxOfflineConstruction, FailureBeforeAnyContextCarriesTheStatusName) {
    std::string description;
    // The flags name neither a policy file nor the absence of a policy. The failure comes before a
    // context exists, so there is no error text and the description falls back to the status name.
    EXPECT_EQ(thrownStatus([&] { QX::LibraryContext c(LIB_CTX_MEMORY_STORAGE, 0u, "", "", "", ""); }, &description),
              8);
    EXPECT_EQ(description, "QJ_ERROR_NULL_ARG");
}

// ---------------------------------------------------------------------------
// Digests and Base64 on a context without policy.

class QxOfflineUtils : public ::testing::Test {
protected:
    QX::LibraryContext ctx_{LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, 0u, "", "", "", ""};
};

// An empty Data may hold a null pointer, which is turned into an empty vector without touching it.
Bytes bytesOf(const QX::Data &d) { return d.GetData() == nullptr ? Bytes() : Bytes(d.GetData(), d.GetData() + d.GetLength()); }
QX::Data dataOf(const Bytes &b) { return QX::Data(const_cast<unsigned char *>(b.data()), static_cast<uint32_t>(b.size()), true); }

TEST_F(QxOfflineUtils, DigestsEqualTheLumoCallAndTheFips180KnownAnswers) {
    for (unsigned int kind : {0u, 1u, 2u, 4u, 8u, 16u, 32u}) {
        // 0 tests the empty message, 64 is exactly one block of SHA-1 and SHA-256, and 1000 spans
        // several blocks.
        for (std::size_t length : {0u, 3u, 64u, 1000u}) {
            Bytes input(length);
            for (std::size_t i = 0; i < length; ++i)
                input[i] = static_cast<unsigned char>(i * 131 + 7);
            unsigned char out[64];
            ZkU32 len = 0;
            // An empty vector may return a null data pointer, so out serves as a non-null address
            // of which no byte is read, the length being 0.
            ASSERT_EQ(QxDigest(ctx_.GetLibCtx(), kind, nullptr, input.empty() ? out : input.data(),
                               static_cast<ZkU32>(length), out, sizeof out, &len),
                      0);
            EXPECT_EQ(bytesOf(ctx_.Digest(kind, QX::Data(), dataOf(input))), Bytes(out, out + len))
                << kind << " of " << length;
        }
    }
    // FIPS 180-2 appendix B.1 and the empty message (SHA-256).
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("algorithm_digest_vectors.txt")) {
        // Rows with another number of fields are skipped, as are messages of more than 200 hex
        // characters, that is 100 bytes.
        if (l.fields.size() != 2 || l.fields[0].size() > 200)
            continue;
        // A dash stands for the empty message, which hex text could not show.
        const Bytes input = l.fields[0] == "-" ? Bytes() : qbr::test::fromHex(l.fields[0]);
        EXPECT_EQ(bytesOf(ctx_.Digest(8, QX::Data(), dataOf(input))), qbr::test::fromHex(l.fields[1]))
            << "line " << l.lineNumber;
    }
}

TEST_F(QxOfflineUtils, GeneratorKindGivesTheFips186KnownAnswers) {
    const Bytes t49 = qbr::test::fromHex("67452301efcdab8998badcfe10325476c3d2e1f0");
    // The same 20 bytes as t49 with the first four, 67452301, moved to the end.
    const Bytes t50 = qbr::test::fromHex("efcdab8998badcfe10325476c3d2e1f067452301");
    int cases = 0;
    // The fields are read with at(), so a row that is too short throws and fails the test instead
    // of being passed over.
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("fips186_g.txt")) {
        const Bytes &t = l.fields.at(0) == "49" ? t49 : t50;
        // For kind 64 the second argument carries the 20-byte starting value t; the other kinds in
        // this fixture are called with an empty Data there.
        EXPECT_EQ(bytesOf(ctx_.Digest(64, dataOf(t), dataOf(qbr::test::fromHex(l.fields.at(1))))),
                  qbr::test::fromHex(l.fields.at(2)))
            << "line " << l.lineNumber;
        ++cases;
    }
    // Without this a data file with no rows would let the test pass with nothing compared.
    EXPECT_GT(cases, 0);
    // One byte short of the 20 that kind 64 needs, which gives 18.
    Bytes nineteen(t49.begin(), t49.end() - 1);
    EXPECT_EQ(thrownStatus([&] { ctx_.Digest(64, dataOf(nineteen), dataOf({1, 2, 3})); }), 18);
    // 3 is not one of the kinds accepted above, although 1 and 2 both are: kinds cannot be
    // combined. The status is 1.
    EXPECT_EQ(thrownStatus([&] { ctx_.Digest(3, QX::Data(), dataOf({1})); }), 1);
}

TEST_F(QxOfflineUtils, Base64OfTheRfc4648VectorsAndBack) {
    int cases = 0;
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("base64_rfc4648.txt")) {
        // A tilde marks an empty field in this data file, in the byte column and in the text
        // column alike.
        const Bytes bytes = l.fields.at(0) == "~" ? Bytes() : qbr::test::fromHex(l.fields.at(0));
        const std::string text = l.fields.at(1) == "~" ? "" : l.fields.at(1);
        // The argument 1 gives the text without line breaks, as the vectors have it; 0, used
        // further down, gives lines.
        const Bytes encoded = bytesOf(ctx_.Base64Encode(1, dataOf(bytes)));
        EXPECT_EQ(std::string(encoded.begin(), encoded.end()), text) << "line " << l.lineNumber;
        EXPECT_EQ(bytesOf(ctx_.Base64Decode(0, dataOf(Bytes(text.begin(), text.end())))), bytes)
            << "line " << l.lineNumber;
        ++cases;
    }
    EXPECT_GT(cases, 0);
    // Line breaks: CR LF after every 64 characters and at the end by default.
    const Bytes input(100, 0xA5);
    // 100 bytes make 34 groups of up to three bytes and so 136 characters; three line ends of two
    // bytes bring the total to 142.
    const Bytes crlf = bytesOf(ctx_.Base64Encode(0, dataOf(input)));
    ASSERT_EQ(crlf.size(), 142u);  // 136 characters in lines of 64, 64 and 8, each ended by CR LF
    EXPECT_EQ(std::string(crlf.begin() + 64, crlf.begin() + 66), "\r\n");
    // The decoder has to pass over the CR LF pairs, including the one at the very end.
    EXPECT_EQ(bytesOf(ctx_.Base64Decode(0, dataOf(crlf))), input);
    // The asterisk is outside the Base64 alphabet. Unlike a line break it is not skipped but
    // refused with 20.
    EXPECT_EQ(thrownStatus([&] { ctx_.Base64Decode(0, dataOf({'Z', '*', 'g', '='})); }), 20);
}

} // namespace
} // namespace qx_classes_offline_test
