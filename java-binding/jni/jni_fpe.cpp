// jni_fpe.cpp - the native methods of the Java class FPE: creation and
// deletion of a QX::FPE and one native per operation of it.
//
// The constructors check the library-context handle before anything else
// (NullPointerException "QX::LibraryContext const & reference is null"),
// then convert their arguments in parameter order; the object's memory is
// freed when its constructor throws.
#include <string>

#include "com_corvane_toolkit_qbrlumojavaJNI.h"
#include "jni_guard.h"
#include "quiblumo/qx_fpe_class.hpp"
#include "quiblumo/qx_library_context.hpp"

using namespace qbrjni;

namespace {

// Lets Java create, use and delete a native QX::FPE object through a handle that is its address.
// Control takes the same path in the operations: enter the guard, turn the handle into a pointer,
// convert a string argument if there is one, call the object and convert the result. A handle
// comes from one of the two constructors and stays usable until it is passed to the delete native.
// When a step fails the native returns 0 or null, and the pending exception is what Java sees.
constexpr char kNullContextReference[] = "QX::LibraryContext const & reference is null";
constexpr char kNullFpe[] = "QX::FPE object handle is null";

// Gives the pointer for one call; callers test it before they convert strings, so a null handle is
// reported ahead of a null argument.
QX::FPE *Fpe(JNIEnv *env, jlong handle) { return ObjectAt<QX::FPE>(env, handle, kNullFpe); }

} // namespace

extern "C" {

// This is the Java native new_FPE__SWIG_1, since JNI writes an underscore in a name as _1. It
// takes a numeric authentication method with secret, user and password.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_new_1FPE_1_1SWIG_11(
    JNIEnv *env, jclass, jlong contextHandle, jobject, jlong charset, jstring jidentity, jstring jformat,
    jstring joptions, jint authMethod, jstring jsecret, jstring juser, jstring jpassword, jint mode) {
    return Guard<jlong>(env, 0, [&]() -> jlong {
        const QX::LibraryContext *ctx = ObjectAt<QX::LibraryContext>(env, contextHandle, kNullContextReference);
        if (ctx == nullptr)
            return 0;
        std::string identity, format, options, user;
        // These two hold credentials and so are wiped on leaving the lambda, whether by return or
        // by exception; the other four are ordinary strings.
        SecretString secret, password;
        if (!GetString(env, jidentity, identity) || !GetString(env, jformat, format) ||
            !GetString(env, joptions, options) || !GetString(env, jsecret, secret) || !GetString(env, juser, user) ||
            !GetString(env, jpassword, password))
            return 0;
        // The charset arrives as a Java long and goes through LowBits, while mode is already a
        // jint and is passed unchanged.
        return HandleOf(new QX::FPE(*ctx, LowBits(charset), identity, format, options, authMethod, secret.value,
                                    user, password.value, mode));
    });
}

// The __SWIG_0 overload: the method is a string here, and a single information string replaces
// secret, user and password.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_new_1FPE_1_1SWIG_10(
    JNIEnv *env, jclass, jlong contextHandle, jobject, jlong charset, jstring jidentity, jstring jformat,
    jstring joptions, jstring jmethod, jstring jinfo, jint mode) {
    return Guard<jlong>(env, 0, [&]() -> jlong {
        const QX::LibraryContext *ctx = ObjectAt<QX::LibraryContext>(env, contextHandle, kNullContextReference);
        if (ctx == nullptr)
            return 0;
        std::string identity, format, options, method;
        SecretString info;
        // Evaluation stops at the first string that fails. With a null format, for example,
        // identity has been converted, options, method and info are never read, and no object is
        // created.
        if (!GetString(env, jidentity, identity) || !GetString(env, jformat, format) ||
            !GetString(env, joptions, options) || !GetString(env, jmethod, method) || !GetString(env, jinfo, info))
            return 0;
        return HandleOf(
            new QX::FPE(*ctx, LowBits(charset), identity, format, options, method, info.value, mode));
    });
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_delete_1FPE(JNIEnv *env, jclass, jlong handle) {
    // A zero handle is accepted silently, so Java may call this for an object that was never
    // created.
    if (handle == 0)
        return;
    // The handle goes through intptr_t because a jlong has 64 bits even where pointers have 32. It
    // must be one that HandleOf returned and must not be used again afterwards.
    GuardVoid(env, [&] { delete reinterpret_cast<QX::FPE *>(static_cast<intptr_t>(handle)); });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1Protect(JNIEnv *env, jclass, jlong handle,
                                                                              jobject, jstring jvalue) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::FPE *fpe = Fpe(env, handle);
        std::string value;
        if (fpe == nullptr || !GetString(env, jvalue, value))
            return nullptr;
        return ToJavaString(env, fpe->Protect(value));
    });
}

// The Java name is FPE_Protect__: the trailing _1_1 stands for two underscores. It differs from
// FPE_Protect in that the caller supplies a key number.
JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1Protect_1_1(JNIEnv *env, jclass,
                                                                                  jlong handle, jobject,
                                                                                  jstring jvalue, jint keyNumber) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::FPE *fpe = Fpe(env, handle);
        std::string value;
        if (fpe == nullptr || !GetString(env, jvalue, value))
            return nullptr;
        // The key number is passed on as given; no range check happens here.
        return ToJavaString(env, fpe->Protect__(value, keyNumber));
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1Access(JNIEnv *env, jclass, jlong handle,
                                                                             jobject, jstring jvalue) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::FPE *fpe = Fpe(env, handle);
        std::string value;
        if (fpe == nullptr || !GetString(env, jvalue, value))
            return nullptr;
        return ToJavaString(env, fpe->Access(value));
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1GetFullIdentity(JNIEnv *env, jclass,
                                                                                      jlong handle, jobject) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::FPE *fpe = Fpe(env, handle);
        // The test comes first because the null-handle exception is already pending and the object
        // must not be touched.
        return fpe == nullptr ? nullptr : ToJavaString(env, fpe->GetFullIdentity());
    });
}

JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1PrepGetKeyNumbers(JNIEnv *env, jclass,
                                                                                     jlong handle, jobject) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::FPE *fpe = Fpe(env, handle);
        // The 0 given for a null handle is only a filler: Java throws the pending exception
        // instead of delivering the value.
        return fpe == nullptr ? 0 : fpe->PrepGetKeyNumbers();
    });
}

JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1GetKeyNumber(JNIEnv *env, jclass, jlong handle,
                                                                                jobject, jint index) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::FPE *fpe = Fpe(env, handle);
        // The index is not checked on this side, so the operation itself decides what an index out
        // of range gives.
        return fpe == nullptr ? 0 : fpe->GetKeyNumber(index);
    });
}

JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_FPE_1GetCurrentKeyNumber(JNIEnv *env, jclass,
                                                                                       jlong handle, jobject) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::FPE *fpe = Fpe(env, handle);
        // Takes no key number or index from Java; the answer depends on the object behind the
        // handle alone.
        return fpe == nullptr ? 0 : fpe->GetCurrentKeyNumber();
    });
}

} // extern "C"
