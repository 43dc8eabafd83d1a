// jni_aes.cpp - the native methods of the Java class AES: creation and
// deletion of a QX::AES and its protect and access operations.
//
// The constructors check the library-context handle before anything else
// (NullPointerException "QX::LibraryContext const & reference is null"),
// then convert their arguments in parameter order; a null vector is an
// empty one (an object without vector).  The object's memory is freed when
// its constructor throws.  Secrets are wiped, and so is a plaintext
// result's native copy.
#include <string>

#include "com_corvane_toolkit_qbrlumojavaJNI.h"
#include "jni_aes_wipe.h"
#include "jni_guard.h"
#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_library_context.hpp"

using namespace qbrjni;

namespace {

// Turns Java calls that carry a numeric handle into calls on a native QX::AES object. The two
// constructors return the object's address as that handle, Protect and Access turn it back into a
// pointer for the length of one call, and the delete native ends the object's life, so nothing is
// remembered here between calls. The work runs inside a guard: a failed argument check returns 0
// or null with a Java exception pending, and a C++ exception ends the same way.
constexpr char kNullContextReference[] = "QX::LibraryContext const & reference is null";
constexpr char kNullAes[] = "QX::AES object handle is null";

// A null result means the caller must return at once: the exception carrying kNullAes is left to
// surface in Java.
QX::AES *Aes(JNIEnv *env, jlong handle) { return ObjectAt<QX::AES>(env, handle, kNullAes); }

} // namespace

extern "C" {

// This overload takes a numeric authentication method with secret, user and password; the other
// one takes the method as a string with one information string. In JNI names _1 stands for an
// underscore, so the ending _1_1SWIG_11 is __SWIG_1 on the Java side.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_new_1AES_1_1SWIG_11(
    JNIEnv *env, jclass, jlong contextHandle, jobject, jstring jidentity, jint authMethod, jstring jsecret,
    jstring juser, jstring jpassword, jlong algorithm, jlong mode) {
    return Guard<jlong>(env, 0, [&]() -> jlong {
        const QX::LibraryContext *ctx = ObjectAt<QX::LibraryContext>(env, contextHandle, kNullContextReference);
        if (ctx == nullptr)
            return 0;
        std::string identity, user;
        SecretString secret, password;
        // The chain stops at the first failure, so no later conversion makes JNI calls while an
        // exception is pending.
        if (!GetString(env, jidentity, identity) || !GetString(env, jsecret, secret) || !GetString(env, juser, user) ||
            !GetString(env, jpassword, password))
            return 0;
        return HandleOf(new QX::AES(*ctx, identity, authMethod, secret.value, user, password.value,
                                    LowBits(algorithm), LowBits(mode)));
    });
}

JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_new_1AES_1_1SWIG_10(
    JNIEnv *env, jclass, jlong contextHandle, jobject, jstring jidentity, jstring jmethod, jstring jinfo,
    jlong algorithm, jbyteArray jiv, jlong mode) {
    return Guard<jlong>(env, 0, [&]() -> jlong {
        const QX::LibraryContext *ctx = ObjectAt<QX::LibraryContext>(env, contextHandle, kNullContextReference);
        if (ctx == nullptr)
            return 0;
        std::string identity, method;
        SecretString info;
        JNIData iv;
        if (!GetString(env, jidentity, identity) || !GetString(env, jmethod, method) || !GetString(env, jinfo, info) ||
            !iv.Set(env, jiv))
            return 0;
        return HandleOf(
            new QX::AES(*ctx, identity, method, info.value, LowBits(algorithm), iv.Data(), LowBits(mode)));
    });
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_delete_1AES(JNIEnv *env, jclass, jlong handle) {
    // Zero stands for no object, so deleting it does nothing and raises nothing, unlike the
    // operations below.
    if (handle == 0)
        return;
    GuardVoid(env, [&] { delete reinterpret_cast<QX::AES *>(static_cast<intptr_t>(handle)); });
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_AES_1Protect(JNIEnv *env, jclass,
                                                                                 jlong handle, jobject,
                                                                                 jbyteArray jplaintext) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        QX::AES *aes = Aes(env, handle);
        JNIData plaintext;
        if (aes == nullptr || !plaintext.Set(env, jplaintext))
            return nullptr;
        const QX::Data result = aes->Protect(plaintext.Data());
        return ToJavaBytes(env, result);
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_AES_1Access(JNIEnv *env, jclass,
                                                                                jlong handle, jobject,
                                                                                jbyteArray jciphertext) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        QX::AES *aes = Aes(env, handle);
        JNIData ciphertext;
        if (aes == nullptr || !ciphertext.Set(env, jciphertext))
            return nullptr;
        // Access yields plaintext, hence the wiping holder where Protect keeps its result in a
        // plain QX::Data. Its destructor runs after the Java array has been built, and also when
        // building it throws.
        WipedData result;
        result.data = aes->Access(ciphertext.Data());
        return ToJavaBytes(env, result.data);
    });
}

} // extern "C"
