// jni_library_context_aes.cpp - the AES natives of the Java class
// LibraryContext: one-call and list protection and access, and the
// identity a message names.
//
// Each native converts its arguments in parameter order (a null String
// ends it with NullPointerException "null string", a null byte[][] with
// "null array", before anything is called; a null byte[] or element is
// empty), calls the operation on the object at its handle inside the
// guard and converts the result (jni_support.h).  The information text is
// wiped, and so are the native copies of plaintexts.
#include <string>
#include <vector>

#include "com_corvane_toolkit_qbrlumojavaJNI.h"
#include "jni_aes_wipe.h"
#include "jni_guard.h"
#include "quiblumo/qx_library_context.hpp"

using namespace qbrjni;

namespace {

constexpr char kNullContext[] = "QX::LibraryContext object handle is null";

QX::LibraryContext *Context(JNIEnv *env, jlong handle) {
    return ObjectAt<QX::LibraryContext>(env, handle, kNullContext);
}

// The three strings of an AES call: identity, method and information (the
// last one a secret).
struct AesTexts {
    std::string identity, method;
    SecretString info;
    bool Get(JNIEnv *env, jstring jidentity, jstring jmethod, jstring jinfo) {
        return GetString(env, jidentity, identity) && GetString(env, jmethod, method) && GetString(env, jinfo, info);
    }
};

} // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1AESProtect(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring method, jstring info, jlong algorithm,
    jbyteArray iv, jbyteArray plaintext) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        QX::LibraryContext *ctx = Context(env, handle);
        AesTexts texts;
        JNIData vector, input;
        if (ctx == nullptr || !texts.Get(env, identity, method, info) || !vector.Set(env, iv) ||
            !input.Set(env, plaintext))
            return nullptr;
        const QX::Data result = ctx->AESProtect(texts.identity, texts.method, texts.info.value, LowBits(algorithm),
                                                vector.Data(), input.Data());
        return ToJavaBytes(env, result);
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1AESAccess(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring method, jstring info, jlong algorithm,
    jbyteArray ciphertext) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        QX::LibraryContext *ctx = Context(env, handle);
        AesTexts texts;
        JNIData input;
        if (ctx == nullptr || !texts.Get(env, identity, method, info) || !input.Set(env, ciphertext))
            return nullptr;
        WipedData result;
        result.data =
            ctx->AESAccess(texts.identity, texts.method, texts.info.value, LowBits(algorithm), input.Data());
        return ToJavaBytes(env, result.data);
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1AESProtectList(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring method, jstring info, jlong algorithm,
    jbyteArray iv, jobjectArray plaintexts) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        AesTexts texts;
        JNIData vector;
        WipedDataList inputs;
        if (ctx == nullptr || !texts.Get(env, identity, method, info) || !vector.Set(env, iv) ||
            !GetDataList(env, plaintexts, inputs.list))
            return nullptr;
        const std::vector<QX::Data> result = ctx->AESProtectList(texts.identity, texts.method, texts.info.value,
                                                                 LowBits(algorithm), vector.Data(), inputs.list);
        return BuildJavaByteMatrix(env, result);
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1AESAccessList(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring method, jstring info, jlong algorithm,
    jobjectArray ciphertexts) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        AesTexts texts;
        std::vector<QX::Data> inputs;
        if (ctx == nullptr || !texts.Get(env, identity, method, info) || !GetDataList(env, ciphertexts, inputs))
            return nullptr;
        WipedDataList result;
        result.list =
            ctx->AESAccessList(texts.identity, texts.method, texts.info.value, LowBits(algorithm), inputs);
        return BuildJavaByteMatrix(env, result.list);
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1AESGetCiphertextIdentity(
    JNIEnv *env, jclass, jlong handle, jobject, jbyteArray ciphertext) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        JNIData input;
        if (ctx == nullptr || !input.Set(env, ciphertext))
            return nullptr;
        return ToJavaString(env, ctx->AESGetCiphertextIdentity(input.Data()));
    });
}

} // extern "C"
