// jni_version.cpp - the native methods of the Java class QjVersion.
#include "com_corvane_toolkit_qbrlumojavaJNI.h"
#include "jni_guard.h"
#include "quiblumo/qx_version_class.hpp"

using namespace qbrjni;

namespace {

constexpr char kNullVersion[] = "QX::QjVersion object handle is null";

} // namespace

extern "C" {

// The new object belongs to the Java side, which holds it only as a jlong. It lives until that
// same value comes back through delete_1QjVersion, so a handle must not be used after that call.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_new_1QjVersion(JNIEnv *env, jclass) {
    return Guard<jlong>(env, 0, [&]() -> jlong { return HandleOf(new QX::QjVersion()); });
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_delete_1QjVersion(JNIEnv *env, jclass,
                                                                                jlong handle) {
    // A handle of 0 is a quiet no-op here, whereas the two getters raise NullPointerException for
    // it.
    if (handle == 0)
        return;
    GuardVoid(env, [&] { delete reinterpret_cast<QX::QjVersion *>(static_cast<intptr_t>(handle)); });
}

JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_QjVersion_1GetVersionNumber(JNIEnv *env, jclass,
                                                                                          jlong handle, jobject) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::QjVersion *version = ObjectAt<QX::QjVersion>(env, handle, kNullVersion);
        // A null version means ObjectAt has left a NullPointerException pending, so the 0 is only
        // a placeholder and Java sees the exception instead.
        return version == nullptr ? 0 : version->GetVersionNumber();
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_QjVersion_1GetVersion(JNIEnv *env, jclass,
                                                                                       jlong handle, jobject) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::QjVersion *version = ObjectAt<QX::QjVersion>(env, handle, kNullVersion);
        // ToJavaString makes a new Java string, so the result does not depend on the version
        // object staying alive.
        return version == nullptr ? nullptr : ToJavaString(env, version->GetVersion());
    });
}

} // extern "C"
