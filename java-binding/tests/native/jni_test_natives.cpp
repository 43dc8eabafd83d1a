// jni_test_natives.cpp - test-only natives over the support layer of the
// Java binding (jni/jni_support.h), for the conversions and translations
// no native of the library reaches yet or reaches only on failures that a
// test cannot provoke: byte[][] arguments and results, String[] round
// trips, the bytes of a String argument, results holding NUL, every kind
// of C++ exception, the exception table and a failing NewByteArray.
// Built into libqbrjnitest, never into the library itself.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "com_corvane_toolkit_tests_JniTestNatives.h"
#include "jni_guard.h"

using namespace qbrjni;

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_byteMatrixRoundTrip(JNIEnv *env,
                                                                                                jclass,
                                                                                                jobjectArray in) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        std::vector<QX::Data> list;
        if (!GetDataList(env, in, list))
            return nullptr;
        return BuildJavaByteMatrix(env, list);
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_stringArrayRoundTrip(
    JNIEnv *env, jclass, jobjectArray in) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        std::vector<std::string> list;
        if (!GetStringList(env, in, list))
            return nullptr;
        return BuildJavaStringArray(env, list);
    });
}

// The bytes the native side sees for a String argument.
JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_stringBytes(JNIEnv *env, jclass,
                                                                                      jstring in) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        std::string value;
        if (!GetString(env, in, value))
            return nullptr;
        return ToJavaBytes(env, QX::Data(reinterpret_cast<unsigned char *>(&value[0]),
                                         static_cast<uint32_t>(value.size()), true));
    });
}

// A std::string result made of the given bytes (which may hold NUL).
JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_stringResult(JNIEnv *env, jclass,
                                                                                    jbyteArray bytes) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        JNIData data;
        if (!data.Set(env, bytes))
            return nullptr;
        const std::string value(reinterpret_cast<const char *>(data.Data().GetData()), data.Data().GetLength());
        return ToJavaString(env, value);
    });
}

// What a byte[] argument becomes: "empty" for the empty QX::Data (no
// bytes, length 0), else "borrowed <length>" when it views the pinned
// elements.
JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_describeData(JNIEnv *env, jclass,
                                                                                    jbyteArray bytes) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        JNIData data;
        if (!data.Set(env, bytes))
            return nullptr;
        if (data.Data().GetData() == nullptr && data.Data().GetLength() == 0)
            return ToJavaString(env, "empty");
        return ToJavaString(env, "borrowed " + std::to_string(data.Data().GetLength()));
    });
}

// Throws one kind of exception inside the guard.
JNIEXPORT jint JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_throwInGuard(JNIEnv *env, jclass,
                                                                                 jint which) {
    return Guard<jint>(env, -1, [&]() -> jint {
        switch (which) {
        case 0:
            throw QX::Exception(22, "");
        case 1:
            throw QX::BufferTooSmallException(120);
        case 2:
            throw QX::Exception(5, "a description of its own");
        case 3:
            throw QX::Exception(99999, "");
        case 4:
            throw QX::Exception(-7, "");
        case 5:
            throw std::runtime_error("");
        case 6:
            throw std::out_of_range("vector::_M_range_check");
        case 7:
            throw std::bad_alloc();
        case 8:
            throw 42;
        default:
            return which;
        }
    });
}

// ThrowJavaException with the code and message given.
JNIEXPORT void JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_throwJavaException(JNIEnv *env, jclass,
                                                                                       jint code,
                                                                                       jstring message) {
    std::string text;
    if (GetString(env, message, text))
        ThrowJavaException(env, code, text.c_str());
}

// A QX::Data result of length bytes (not initialised) converted to byte[]:
// with a heap smaller than length, NewByteArray fails.
JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_dataResultOfLength(JNIEnv *env, jclass,
                                                                                             jint length) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        const QX::Data data(static_cast<uint32_t>(length));
        return ToJavaBytes(env, data);
    });
}

// Adds one to every byte through a JNIByteArray pin released in mode 0
// (abort false: the change reaches the array) or JNI_ABORT (dropped).
JNIEXPORT void JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_incrementPinned(JNIEnv *env, jclass,
                                                                                    jbyteArray bytes,
                                                                                    jboolean abort) {
    JNIByteArray pin;
    if (!pin.Set(env, bytes, abort == JNI_TRUE) || pin.Elements() == nullptr)
        return;
    const jsize n = env->GetArrayLength(bytes);
    for (jsize i = 0; i < n; ++i)
        ++pin.Elements()[i];
}

// Adds one to every byte through the QX::Data view of a JNIData, whose
// release in mode 0 copies the change back.
JNIEXPORT void JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_incrementThroughData(JNIEnv *env, jclass,
                                                                                         jbyteArray bytes) {
    JNIData data;
    if (!data.Set(env, bytes))
        return;
    for (uint32_t i = 0; i < data.Data().GetLength(); ++i)
        ++data.Data().GetData()[i];
}

// The value of a JNIString: "" for null (Set gives true and holds nothing).
JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_tests_JniTestNatives_jniStringValue(JNIEnv *env, jclass,
                                                                                      jstring string) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        JNIString value;
        if (!value.Set(env, string))
            return nullptr;
        return ToJavaString(env, value.Value());
    });
}

} // extern "C"
