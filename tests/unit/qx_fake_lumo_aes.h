// qx_fake_lumo_aes.h - the AES calls of the scripted Lumo stand-in
// (qx_fake_lumo.h): byte outputs answered from the script or by the Lumo
// rule (22 with the length needed), every call recorded with its output
// size, list count and input length, and the vector each call was given.
// The fixture QxFakeLumoAes installs them on top of QxFakeLumo's table.
#pragma once

#include "qx_fake_lumo.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_aes_class.hpp"

namespace qx_fake {

struct AesScript {
    uint32_t inputLength = 0;               // one input length of the last list call
    std::optional<std::string> iv;          // the 16 bytes the last call was given, or none
    ZkU32 algorithm = 0;
    ZkU32 mode = 0;
    std::vector<std::string> listOutputs;   // what the last list call wrote, whole buffers
};
inline AesScript gAes;
inline char gAesObject;

inline void noteVector(const unsigned char *iv) {
    gAes.iv = iv == nullptr ? std::nullopt : std::optional<std::string>(std::string(reinterpret_cast<const char *>(iv), 16));
}

inline int fakeAESOne(const char *fn, const char *identity, const char *method, const char *info, ZkU32 algorithm,
                      const unsigned char *iv, unsigned char *out, ZkU32 size, ZkU32 *reported) {
    FakeScope scope;
    g.calls.push_back({fn, size});
    g.texts = {text(identity), text(method), text(info)};
    gAes.algorithm = algorithm;
    noteVector(iv);
    return answerBytes(next(), out, size, reported);
}
inline int fakeAESProtect(QjLibCtx *, const char *identity, const char *method, const char *info, ZkU32 algorithm,
                          const unsigned char *iv, const unsigned char *, ZkU32, unsigned char *out, ZkU32 size,
                          ZkU32 *reported) {
    return fakeAESOne("QxAESProtect", identity, method, info, algorithm, iv, out, size, reported);
}
inline int fakeAESAccess(QjLibCtx *, const char *identity, const char *method, const char *info, ZkU32 algorithm,
                         const unsigned char *, ZkU32, unsigned char *out, ZkU32 size, ZkU32 *reported) {
    return fakeAESOne("QxAESAccess", identity, method, info, algorithm, nullptr, out, size, reported);
}

// A list: entry i's output is the payload followed by its index; the
// reported length is the longest of them, as the Lumo API reports.
inline int fakeAESList(const char *fn, const unsigned char *iv, const unsigned char *const *inputs, ZkU32 count,
                       ZkU32 inputLength, unsigned char *const *outputs, ZkU32 size, ZkU32 *reported) {
    FakeScope scope;
    g.calls.push_back({fn, size, count});
    gAes.inputLength = inputLength;
    noteVector(iv);
    g.texts.clear();
    for (ZkU32 i = 0; i < count; ++i)
        g.texts.push_back(std::string(reinterpret_cast<const char *>(inputs[i]), inputLength));
    Answer a = next();
    ZkU32 longest = 0;
    for (ZkU32 i = 0; i < count; ++i)
        longest = std::max<ZkU32>(longest, static_cast<ZkU32>((a.payload + std::to_string(i)).size()));
    if (a.status != kModel) {
        *reported = a.reported;
        return a.status;
    }
    *reported = longest;
    if (size < longest)
        return 22;
    gAes.listOutputs.clear();
    for (ZkU32 i = 0; i < count; ++i) {
        const std::string entry = a.payload + std::to_string(i);
        std::memcpy(outputs[i], entry.data(), entry.size());
        gAes.listOutputs.emplace_back(reinterpret_cast<const char *>(outputs[i]), size);
    }
    return 0;
}
inline int fakeAESProtectList(QjLibCtx *, const char *, const char *, const char *, ZkU32, const unsigned char *iv,
                              const unsigned char *const *in, ZkU32 count, ZkU32 length, unsigned char *const *out,
                              ZkU32 size, ZkU32 *rep) {
    return fakeAESList("QxAESProtectList", iv, in, count, length, out, size, rep);
}
inline int fakeAESAccessList(QjLibCtx *, const char *, const char *, const char *, ZkU32,
                             const unsigned char *const *in, ZkU32 count, ZkU32 length, unsigned char *const *out,
                             ZkU32 size, ZkU32 *rep) {
    return fakeAESList("QxAESAccessList", nullptr, in, count, length, out, size, rep);
}

// The identity rule: the name length + 1 reported with 22 when the size is
// not above the length (also for no buffer); the length on success.
inline int fakeCiphertextIdentity(QjLibCtx *, const unsigned char *, ZkU32, char *out, ZkU32 size, ZkU32 *rep) {
    FakeScope scope;
    Call c{"QxAESGetCiphertextIdentity", size};
    c.outputs = out != nullptr;
    g.calls.push_back(c);
    Answer a = next();
    if (a.status != kModel) {
        *rep = a.reported;
        return a.status;
    }
    if (out == nullptr || size <= a.payload.size()) {
        *rep = static_cast<ZkU32>(a.payload.size()) + 1;
        return 22;
    }
    std::memcpy(out, a.payload.c_str(), a.payload.size() + 1);
    *rep = static_cast<ZkU32>(a.payload.size());
    return 0;
}

inline int buildAnswer(ZkU32 algorithm, const unsigned char *iv, ZkU32 mode, QxAESObject **out) {
    gAes.algorithm = algorithm;
    gAes.mode = mode;
    noteVector(iv);
    Answer a = next();
    const int status = a.status == kModel ? 0 : a.status;
    // count 1: an object is handed back even with a failure status.
    *out = (status == 0 || a.count == 1) ? reinterpret_cast<QxAESObject *>(&gAesObject) : nullptr;
    return status;
}
inline int fakeBuildAES(QjLibCtx *, const char *identity, const char *method, const char *info, ZkU32 algorithm,
                        const unsigned char *iv, ZkU32 mode, QxAESObject **out) {
    FakeScope scope;
    g.calls.push_back({"QxBuildAESObject"});
    g.texts = {text(identity), text(method), text(info)};
    return buildAnswer(algorithm, iv, mode, out);
}
inline int fakeAuthBuildAES(QjLibCtx *, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                            const unsigned char *iv, ZkU32 mode, QxAESObject **out) {
    FakeScope scope;
    g.calls.push_back({"qxAuth_BuildAESObject"});
    g.texts = {text(identity)};
    g.auth = *auth;
    g.authTexts[0] = auth->sharedSecret != nullptr ? auth->sharedSecret : "<null>";
    g.authTexts[1] = auth->userName != nullptr ? auth->userName : "<null>";
    g.authTexts[2] = auth->password != nullptr ? auth->password : "<null>";
    return buildAnswer(algorithm, iv, mode, out);
}
inline int fakeDestroyAES(QxAESObject **obj) {
    FakeScope scope;
    if (obj != nullptr && *obj != nullptr) {
        ++g.destroyedObjects;
        *obj = nullptr;
    }
    return 0;
}
inline int fakeAESObjectProtect(QxAESObject *, const unsigned char *, ZkU32, unsigned char *out, ZkU32 size,
                                ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxAESObjectProtect", size});
    return answerBytes(next(), out, size, rep);
}
inline int fakeAESObjectAccess(QxAESObject *, const unsigned char *, ZkU32, unsigned char *out, ZkU32 size,
                               ZkU32 *rep) {
    FakeScope scope;
    g.calls.push_back({"QxAESObjectAccess", size});
    return answerBytes(next(), out, size, rep);
}

class QxFakeLumoAes : public QxFakeLumo {
public:
    void SetUp() override {
        QxFakeLumo::SetUp();
        gAes = AesScript{};
        calls_.QxAESProtect = fakeAESProtect;
        calls_.QxAESAccess = fakeAESAccess;
        calls_.QxAESProtectList = fakeAESProtectList;
        calls_.QxAESAccessList = fakeAESAccessList;
        calls_.QxAESGetCiphertextIdentity = fakeCiphertextIdentity;
        calls_.QxBuildAESObject = fakeBuildAES;
        calls_.qxAuth_BuildAESObject = fakeAuthBuildAES;
        calls_.QxDestroyAESObject = fakeDestroyAES;
        calls_.QxAESObjectProtect = fakeAESObjectProtect;
        calls_.QxAESObjectAccess = fakeAESObjectAccess;
    }
    void TearDown() override {
        aes_.reset();
        QxFakeLumo::TearDown();
    }
    // A protect object made through the stand-in (its calls forgotten).
    QX::AES &aes() {
        if (!aes_) {
            g.answers.push_back({0});
            aes_ = std::make_unique<QX::AES>(*ctx_, "id", "SharedSecret", "s", 1u, QX::Data(),
                                             QX::LibraryContext::MODE_PROTECT);
            g.calls.clear();
        }
        return *aes_;
    }

protected:
    std::unique_ptr<QX::AES> aes_;
};

} // namespace qx_fake
