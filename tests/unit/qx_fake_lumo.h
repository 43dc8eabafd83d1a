// qx_fake_lumo.h - a scripted stand-in for the Lumo C functions behind the
// QX classes (their call table, java-binding/qx/qx_lumo_calls.h): each
// output call answers from a script, or as the Lumo API would (22 with the
// length when the output does not fit), and every call is recorded with
// its output size.  The fixture QxFakeLumo installs it around each test,
// with a QX::LibraryContext made through it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "java-binding/qx/qx_lumo_calls.h"
#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_fpe_class.hpp"
#include "quiblumo/qx_library_context.hpp"

namespace qx_fake {


// What the stand-in answers to one call that fills an output.
//   status kModel: behave as the Lumo API does (22 with the length when the
//   output does not fit, else write it and 0); any other status is returned
//   as it is, with `reported` stored as the length.
inline constexpr int kModel = -1;

// Depth of stand-in code on this thread: a test that counts the class
// layer's allocations leaves out those of the stand-in itself.
inline thread_local int gFakeDepth = 0;
struct FakeScope {
    FakeScope() { ++gFakeDepth; }
    ~FakeScope() { --gFakeDepth; }
    FakeScope(const FakeScope &) = delete;
    FakeScope &operator=(const FakeScope &) = delete;
};
struct Answer {
    Answer(int status_ = kModel, std::string payload_ = {}, uint32_t reported_ = 0, uint32_t count_ = 0)
        : status(status_), payload(std::move(payload_)), reported(reported_), count(count_) {}
    int status;
    std::string payload;      // the output (text outputs get a NUL behind it)
    uint32_t reported;        // for scripted statuses
    uint32_t count;           // all keys: the number of results
};

// One recorded call.
struct Call {
    std::string function;
    uint32_t size = 0;        // output size (per entry for lists; key-number capacity)
    uint32_t count = 0;       // entries of a list call
    bool outputs = true;      // false when the call was given no output array
    int keyNumber = 0;
};

struct Script {
    std::deque<Answer> answers;
    std::vector<Call> calls;
    // Context creation.
    int createStatus = 0;
    bool createMakesContext = true;
    std::string details = "C API error stack from a test\nStatus: 31\n";
    int destroyedContexts = 0;
    int destroyedObjects = 0;
    ZkU32 createFlags = 0;
    std::vector<std::optional<std::string>> texts;  // the string arguments of the last call
    QxAuthParams auth{};
    std::string authTexts[3];
    // Key numbers the object has.
    std::vector<ZkU32> keyNumbers;
    ZkU32 currentKeyNumber = 0;
    // Digest seed as the stand-in saw it.
    const unsigned char *seed = nullptr;
};

inline Script g;
inline char gContext;  // addresses handed out as handles
inline char gObject;

inline std::optional<std::string> text(const char *p) {
    return p == nullptr ? std::nullopt : std::optional<std::string>(p);
}

inline Answer next() {
    if (g.answers.empty()) {
        ADD_FAILURE() << "a call the script did not expect";
        return Answer{99999, {}, 0, 0};
    }
    Answer a = g.answers.front();
    g.answers.pop_front();
    return a;
}

// Writes a text output by the Lumo rule (the terminator must fit too).
inline int answerText(const Answer &a, char *out, ZkU32 size, ZkU32 *reported) {
    if (a.status != kModel) {
        *reported = a.reported;
        if (a.status == 0 && out != nullptr && a.payload.size() < size)
            std::memcpy(out, a.payload.c_str(), a.payload.size() + 1);
        return a.status;
    }
    *reported = static_cast<ZkU32>(a.payload.size());
    if (out == nullptr || size <= a.payload.size())
        return 22;
    std::memcpy(out, a.payload.c_str(), a.payload.size() + 1);
    return 0;
}

// Writes a byte output (no terminator).
inline int answerBytes(const Answer &a, unsigned char *out, ZkU32 size, ZkU32 *reported) {
    if (a.status != kModel) {
        *reported = a.reported;
        if (a.status == 0 && a.payload.size() <= size)
            std::memcpy(out, a.payload.data(), a.payload.size());
        return a.status;
    }
    *reported = static_cast<ZkU32>(a.payload.size());
    if (size < a.payload.size())
        return 22;
    std::memcpy(out, a.payload.data(), a.payload.size());
    return 0;
}

inline int fakeCreateLibCtx(ZkU32 flags, ZkU32, const char *policy, const char *path, const char *password,
                     const char *trust, QjLibCtx **out) {
    FakeScope scope;
    g.calls.push_back({"QxCreateLibCtx"});
    g.createFlags = flags;
    g.texts = {text(policy), text(path), text(password), text(trust)};
    *out = (g.createStatus == 0 || g.createMakesContext) ? reinterpret_cast<QjLibCtx *>(&gContext) : nullptr;
    return g.createStatus;
}
inline int fakeDestroyLibCtx(QjLibCtx **ctx) {
    FakeScope scope;
    if (ctx != nullptr && *ctx != nullptr) {
        ++g.destroyedContexts;
        *ctx = nullptr;
    }
    return 0;
}
inline const char *fakeErrorDetails(void *) { return g.details.c_str(); }
inline const char *fakeGetLastError(QjLibCtx *, const char **textOut) {
    FakeScope scope;
    *textOut = g.details.c_str();
    return g.details.c_str();
}
inline int fakeSetTime(QjLibCtx *, int, int, int, int, int, int) {
    FakeScope scope;
    Answer a = next();
    return a.status == kModel ? 0 : a.status;
}
inline int fakeSetClientIdField(QjLibCtx *, int field, const char *name, const char *version) {
    FakeScope scope;
    g.calls.push_back({"QxSetClientIdField", 0, static_cast<uint32_t>(field)});
    g.texts = {text(name), text(version)};
    Answer a = next();
    return a.status == kModel ? 0 : a.status;
}

inline int fakeFPEOne(const char *fn, const char *identity, const char *format, const char *options, const char *method,
               const char *info, const void *value, void *out, ZkU32 size, ZkU32 *reported) {
    FakeScope scope;
    g.calls.push_back({fn, size});
    g.texts = {text(identity), text(format), text(options), text(method), text(info),
               text(static_cast<const char *>(value))};
    return answerText(next(), static_cast<char *>(out), size, reported);
}
inline int fakeFPEProtect(QjLibCtx *, const char *i, const char *f, const char *o, const char *m, const char *n,
                   const void *v, void *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    return fakeFPEOne("QxFPEProtect", i, f, o, m, n, v, out, size, rep);
}
inline int fakeFPEAccess(QjLibCtx *, const char *i, const char *f, const char *o, const char *m, const char *n,
                  const void *v, void *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    return fakeFPEOne("QxFPEAccess", i, f, o, m, n, v, out, size, rep);
}

// A list: every entry's output is the payload followed by its index; the
// reported length is the longest of them.
inline int fakeList(const char *fn, const void *const *inputs, ZkU32 count, void *const *outputs, ZkU32 size,
             ZkU32 *reported) {
    FakeScope scope;
    g.calls.push_back({fn, size, count});
    g.texts.clear();
    for (ZkU32 i = 0; i < count; ++i)
        g.texts.push_back(text(static_cast<const char *>(inputs[i])));
    if (inputs == nullptr || outputs == nullptr)
        return 8;  // the Lumo API refuses NULL arrays, also for no entries
    Answer a = next();
    ZkU32 longest = 0;
    for (ZkU32 i = 0; i < count; ++i)
        longest = std::max<ZkU32>(longest, static_cast<ZkU32>((a.payload + std::to_string(i)).size()));
    if (a.status != kModel) {
        *reported = a.reported;
        return a.status;
    }
    *reported = longest;
    if (size <= longest)
        return 22;
    for (ZkU32 i = 0; i < count; ++i) {
        const std::string entry = a.payload + std::to_string(i);
        std::memcpy(outputs[i], entry.c_str(), entry.size() + 1);
    }
    return 0;
}
inline int fakeProtectList(QjLibCtx *, const char *, const char *, const char *, const char *, const char *,
                    const void *const *in, ZkU32 count, void *const *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    return fakeList("QxFPEProtectList", in, count, out, size, rep);
}
inline int fakeAccessList(QjLibCtx *, const char *, const char *, const char *, const char *, const char *,
                   const void *const *in, ZkU32 count, void *const *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    return fakeList("QxFPEAccessList", in, count, out, size, rep);
}

// All keys: the answer's count results, each the payload and its index.
inline int fakeAllKeys(QjLibCtx *, const char *, const char *, const char *, const char *, const char *, ZkU32 *,
                char **outputs, ZkU32 capacity, ZkU32 size, ZkU32 *count, ZkU32 *longest) {
    FakeScope scope;
    g.calls.push_back({"QxFPEProtectWithAllKeys", size, capacity, outputs != nullptr});
    Answer a = next();
    *count = a.count;
    *longest = 0;
    for (ZkU32 i = 0; i < a.count; ++i)
        *longest = std::max<ZkU32>(*longest, static_cast<ZkU32>((a.payload + std::to_string(i)).size()));
    if (a.status != kModel)
        return a.status;
    if (outputs == nullptr || capacity < a.count || size < *longest)
        return 22;
    for (ZkU32 i = 0; i < a.count; ++i) {
        const std::string entry = a.payload + std::to_string(i);
        std::memcpy(outputs[i], entry.c_str(), entry.size() + 1);
    }
    return 0;
}

inline int fakeDigest(QjLibCtx *, ZkU32, const unsigned char *seed, const unsigned char *, ZkU32, unsigned char *out,
               ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxDigest", size});
    g.seed = seed;
    return answerBytes(next(), out, size, rep);
}
inline int fakeBase64Encode(QjLibCtx *, ZkU32, const unsigned char *, ZkU32, char *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxBase64Encode", size});
    return answerText(next(), out, size, rep);
}
inline int fakeBase64Decode(QjLibCtx *, ZkU32, const char *, ZkU32, unsigned char *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxBase64Decode", size});
    Answer a = next();
    if (a.status == kModel && size <= a.payload.size()) {  // the bytes and a NUL must fit
        *rep = static_cast<ZkU32>(a.payload.size());
        return 22;
    }
    return answerBytes(a, out, size, rep);
}

inline int fakeCreateFPE(QjLibCtx *, ZkU32, const char *identity, const char *format, const char *options,
                  const char *method, const char *info, ZkU32 mode, QxFPEObject **out) {
    FakeScope scope;
    g.calls.push_back({"QxCreateFPEObject", 0, mode});
    g.texts = {text(identity), text(format), text(options), text(method), text(info)};
    Answer a = next();
    const int status = a.status == kModel ? 0 : a.status;
    // count 1: an object is handed back even with a failure status.
    *out = (status == 0 || a.count == 1) ? reinterpret_cast<QxFPEObject *>(&gObject) : nullptr;
    return status;
}
inline int fakeAuthCreateFPE(QjLibCtx *, ZkU32, const char *identity, const char *format, const char *options,
                      const QxAuthParams *auth, ZkU32 mode, QxFPEObject **out) {
    FakeScope scope;
    g.calls.push_back({"qxAuth_CreateFPEObject", 0, mode});
    g.texts = {text(identity), text(format), text(options)};
    g.auth = *auth;
    g.authTexts[0] = auth->sharedSecret != nullptr ? auth->sharedSecret : "<null>";
    g.authTexts[1] = auth->userName != nullptr ? auth->userName : "<null>";
    g.authTexts[2] = auth->password != nullptr ? auth->password : "<null>";
    Answer a = next();
    const int status = a.status == kModel ? 0 : a.status;
    *out = status == 0 ? reinterpret_cast<QxFPEObject *>(&gObject) : nullptr;
    return status;
}
inline int fakeDestroyFPE(QxFPEObject **obj) {
    FakeScope scope;
    if (obj != nullptr && *obj != nullptr) {
        ++g.destroyedObjects;
        *obj = nullptr;
    }
    return 0;
}
// The key-number rule of the Lumo API: 1606 when the array is shorter than
// the list (the count needed reported, nothing written).
inline int fakeGetKeyNumbers(QxFPEObject *, QjGetKeyNumbersParams_v1 *params) {
    FakeScope scope;
    g.calls.push_back({"QjGetKeyNumbers", params->keyNumbersBufferSize});
    Answer a = next();
    if (params->magic != QJ_GET_KEY_NUMBERS_MAGIC || params->version != 1)
        return 1701;
    if (a.status != kModel)
        return a.status;
    params->keyNumbersCount = static_cast<ZkU32>(g.keyNumbers.size());
    params->currentKeyNumber = g.currentKeyNumber;
    if (g.keyNumbers.size() > params->keyNumbersBufferSize)
        return 1606;
    for (std::size_t i = 0; i < g.keyNumbers.size(); ++i)
        params->keyNumbers[i] = g.keyNumbers[i];
    return 0;
}
inline int fakeObjectProtect(QxFPEObject *, ZkU32 keyNumber, const unsigned char *, ZkU32, unsigned char *out,
                      ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    Call c{"QxintFPEObjectProtectWithLength_withKeyNum", size};
    c.keyNumber = static_cast<int>(keyNumber);
    g.calls.push_back(c);
    return answerBytes(next(), out, size, rep);
}
inline int fakeObjectAccess(QxFPEObject *, const char *value, char *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxFPEObjectAccess", size});
    g.texts = {text(value)};
    return answerText(next(), out, size, rep);
}
// The full-identity rule: the identity length + 1 is reported on success
// and on 22 alike; 22 when the size is not above the length.
inline int fakeFullIdentity(QxFPEObject *, char *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxintFPEObjectGetFullIdentity", size});
    Answer a = next();
    if (a.status != kModel) {
        *rep = a.reported;
        return a.status;
    }
    *rep = static_cast<ZkU32>(a.payload.size()) + 1;
    if (size <= a.payload.size())
        return 22;
    std::memcpy(out, a.payload.c_str(), a.payload.size() + 1);
    return 0;
}
inline int fakeNumericVersion() { return 4020100; }
inline const char *fakeStringVersion() { return "Lumo API 4.2.1"; }

class QxFakeLumo : public ::testing::Test {
public:
    void SetUp() override {
        g = Script{};
        calls_ = QX::detail::realLumoCalls();
        calls_.QxCreateLibCtx = fakeCreateLibCtx;
        calls_.QxDestroyLibCtx = fakeDestroyLibCtx;
        calls_.QjGetErrorDetails = fakeErrorDetails;
        calls_.QxGetLastError = fakeGetLastError;
        calls_.QxSetDefaultIdentityTime = fakeSetTime;
        calls_.QxSetClientIdField = fakeSetClientIdField;
        calls_.QxGetLumoAPINumericVersion = fakeNumericVersion;
        calls_.QxGetLumoAPIStringVersion = fakeStringVersion;
        calls_.QjGetVersionNumber = fakeNumericVersion;
        calls_.QjGetVersion = fakeStringVersion;
        calls_.QxFPEProtect = fakeFPEProtect;
        calls_.QxFPEAccess = fakeFPEAccess;
        calls_.QxFPEProtectList = fakeProtectList;
        calls_.QxFPEAccessList = fakeAccessList;
        calls_.QxFPEProtectWithAllKeys = fakeAllKeys;
        calls_.QxDigest = fakeDigest;
        calls_.QxBase64Encode = fakeBase64Encode;
        calls_.QxBase64Decode = fakeBase64Decode;
        calls_.QxCreateFPEObject = fakeCreateFPE;
        calls_.qxAuth_CreateFPEObject = fakeAuthCreateFPE;
        calls_.QxDestroyFPEObject = fakeDestroyFPE;
        calls_.QjGetKeyNumbers = fakeGetKeyNumbers;
        calls_.QxintFPEObjectProtectWithLength_withKeyNum = fakeObjectProtect;
        calls_.QxFPEObjectAccess = fakeObjectAccess;
        calls_.QxintFPEObjectGetFullIdentity = fakeFullIdentity;
        QX::detail::SetLumoCallsForTest(&calls_);
        ctx_ = std::make_unique<QX::LibraryContext>(0u, 0u, "policy", "", "", "");
        g.calls.clear();
    }
    void TearDown() override {
        fpe_.reset();
        ctx_.reset();
        QX::detail::SetLumoCallsForTest(nullptr);
        EXPECT_TRUE(g.answers.empty()) << "answers left unused";
    }
    QX::FPE &fpe() {
        if (!fpe_) {
            g.answers.push_back({0});
            fpe_ = std::make_unique<QX::FPE>(*ctx_, 0u, "id", "cc", "", "SharedSecret", "s",
                                             QX::LibraryContext::MODE_PROTECT);
            g.calls.clear();
        }
        return *fpe_;
    }

protected:
    std::vector<uint32_t> sizes() const {
        std::vector<uint32_t> out;
        for (const Call &c : g.calls)
            out.push_back(c.size);
        return out;
    }

    QX::detail::LumoCalls calls_{};
    std::unique_ptr<QX::LibraryContext> ctx_;
    std::unique_ptr<QX::FPE> fpe_;
};

template <typename F>
inline int thrownStatus(F &&f, std::string *description = nullptr) {
    try {
        f();
    } catch (const QX::Exception &e) {
        if (description != nullptr)
            *description = e.GetDescription();
        return e.GetStatus();
    }
    return 0;
}

// A method taking texts, for the NUL checks: its clean texts (one per text
// position, list entries included), the answers a clean run takes, and the
// call made from a set of texts.
struct TextsCase {
    const char *name;
    std::vector<std::string> texts;
    std::vector<Answer> answers;
    std::function<void(const std::vector<std::string> &)> run;
};

// Each text position in turn holding a NUL (the Lumo API would read it cut
// short at the NUL): 17 with no Lumo call and no object made or released;
// then the clean texts go through with their answers.
inline void expectNulRefusedAtEachText(const TextsCase &c) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        std::vector<std::string> texts = c.texts;
        texts[i] += std::string("\0x", 2);
        g.calls.clear();
        const int objects = g.destroyedObjects;
        const int contexts = g.destroyedContexts;
        EXPECT_EQ(thrownStatus([&] { c.run(texts); }), 17);
        EXPECT_TRUE(g.calls.empty());
        EXPECT_EQ(g.destroyedObjects, objects);
        EXPECT_EQ(g.destroyedContexts, contexts);
    }
    g.calls.clear();
    g.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_NO_THROW(c.run(c.texts));
    EXPECT_FALSE(g.calls.empty());
    EXPECT_TRUE(g.answers.empty());
}

} // namespace qx_fake
