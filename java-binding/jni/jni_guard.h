// jni_guard.h - the guard every native method runs its work in: argument
// conversion, the call of the QX operation and the result conversion,
// with any C++ exception translated into a pending Java exception and the
// native's empty result returned instead.
#pragma once

#include <openssl/crypto.h>

#include <string>

#include "jni_support.h"

namespace qbrjni {

template <typename R, typename F>
R Guard(JNIEnv *env, R empty, F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        TranslateCurrentException(env);
        return empty;
    }
}

template <typename F>
void GuardVoid(JNIEnv *env, F &&body) noexcept {
    try {
        body();
    } catch (...) {
        TranslateCurrentException(env);
    }
}

// A string argument that carries a secret (password, shared secret,
// authentication information): its characters are overwritten before its
// memory is released.
struct SecretString {
    std::string value;
    SecretString() = default;
    SecretString(const SecretString &) = delete;
    SecretString &operator=(const SecretString &) = delete;
    ~SecretString() {
        if (!value.empty())
            OPENSSL_cleanse(&value[0], value.size());
    }
};

inline bool GetString(JNIEnv *env, jstring string, SecretString &out) { return GetString(env, string, out.value); }

} // namespace qbrjni
