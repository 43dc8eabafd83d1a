// jni_support.h - what every native method of the Java binding shares:
// views of Java strings and byte arrays for the length of one call, the
// conversions of arguments and results, the Java exceptions it raises and
// the translation of a C++ exception into a pending Java exception.
//
// Conventions (all natives): a null String argument raises
// java/lang/NullPointerException "null string"; a null String[] or byte[][]
// "null array", a null element of a String[] "null string"; a null byte[]
// (also inside a byte[][]) is an empty QX::Data; an object handle of 0
// raises NullPointerException.  QX::Exception becomes
// com/corvane/toolkit/ToolkitException with its status, any other C++
// exception ToolkitException with status 1: no C++ exception leaves a
// native.  After every JNI call that can raise, a pending Java exception
// ends the conversion at once with the native's empty result.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"

// One row of JavaExceptionCodes: an error kind and the JNI name of the
// Java exception class raised for it.
struct JavaExceptionCode {
    int code;
    const char *className;
};

// Ten rows; the row with code 0 ends the table and serves every code no
// earlier row holds.
extern const JavaExceptionCode JavaExceptionCodes[];

extern const char kUnknownExceptionString[];
extern const std::string kUnknownExceptionStringCPP;
extern const std::string JNI_MEMORY_ALLOCATION_ERROR_STRING;

// Clears any pending exception, then raises the class of the code's row
// with the message.  When the class cannot be found, the virtual machine's
// own error stays pending.
void ThrowJavaException(JNIEnv *env, int code, const char *message);

// Raises com/corvane/toolkit/ToolkitException(status, message).  Raises
// nothing of its own when a Java exception is pending already (JNI allows
// no class lookup then) or when a step fails (that step's exception stays
// pending).
void ThrowToolkitException(JNIEnv *env, int status, const std::string &message);
void ThrowToolkitException(JNIEnv *env, int status, const char *message);

// "C++ toolkit exception thrown; status code: <status>" and, for a
// non-empty description, "; description: <description>".
void FormatToolkitExceptionMessage(const QX::Exception &e, std::string &message);
// "C++ standard exception thrown" and, for a non-empty what(), ": <what>".
void FormatStandardExceptionMessage(const std::exception &e, std::string &message);

// Translates the exception being handled into a pending Java exception.
// Call it only inside a catch block.  Never throws.
void TranslateCurrentException(JNIEnv *env) noexcept;

// A byte[][] / String[] of the entries, or null with a Java exception
// pending.  Every element's local reference is released as it is stored,
// so long lists stay within the local-reference capacity.
jobjectArray BuildJavaByteMatrix(JNIEnv *env, const std::vector<QX::Data> &list);
jobjectArray BuildJavaStringArray(JNIEnv *env, const std::vector<std::string> &list);

// A pin on the elements of a byte[], released by the destructor (mode
// JNI_ABORT with the abort flag, else 0).
class JNIByteArray {
public:
    JNIByteArray() = default;
    ~JNIByteArray();
    JNIByteArray(const JNIByteArray &) = delete;
    JNIByteArray &operator=(const JNIByteArray &) = delete;
    // True when pinned, or for a null array (nothing pinned).
    bool Set(JNIEnv *env, jbyteArray array, bool abort);
    jbyte *Elements() const { return elements_; }

private:
    JNIEnv *env_ = nullptr;
    jbyte *elements_ = nullptr;
    jbyteArray array_ = nullptr;
    bool abort_ = false;
};

// The characters of a String, copied into Value().  False when the
// characters could not be had (a Java exception is pending then) or the
// copy failed.
class JNIString {
public:
    JNIString() = default;
    ~JNIString();
    JNIString(const JNIString &) = delete;
    JNIString &operator=(const JNIString &) = delete;
    bool Set(JNIEnv *env, jstring string);
    const std::string &Value() const { return value_; }

private:
    JNIEnv *env_ = nullptr;
    const char *characters_ = nullptr;
    std::string value_;
    jstring string_ = nullptr;
};

// A byte[] seen as a QX::Data that borrows the pinned elements (no copy);
// the pin is released in mode 0 by the destructor.  A null or empty array
// gives an empty QX::Data.
class JNIData {
public:
    JNIData() = default;
    ~JNIData();
    JNIData(const JNIData &) = delete;
    JNIData &operator=(const JNIData &) = delete;
    bool Set(JNIEnv *env, jbyteArray array);
    const QX::Data &Data() const { return data_; }

private:
    JNIEnv *env_ = nullptr;
    jbyte *elements_ = nullptr;
    jbyteArray array_ = nullptr;
    QX::Data data_;
};

namespace qbrjni {

// A String argument for a const std::string & parameter: false, with
// NullPointerException "null string" pending for null, or with the virtual
// machine's exception pending when the characters could not be had.
bool GetString(JNIEnv *env, jstring string, std::string &out);

// A String[] argument: false with NullPointerException "null array" for a
// null array, "null string" for a null element, or the virtual machine's
// pending exception.
bool GetStringList(JNIEnv *env, jobjectArray array, std::vector<std::string> &out);

// A byte[][] argument, each element copied into an owning QX::Data (a null
// element gives an empty one): false with NullPointerException "null
// array" for a null array or the virtual machine's pending exception.
bool GetDataList(JNIEnv *env, jobjectArray array, std::vector<QX::Data> &out);

// The low 32 bits of a Java long given for an unsigned int parameter.
inline unsigned int LowBits(jlong value) { return static_cast<unsigned int>(static_cast<unsigned long long>(value)); }

// NewStringUTF of the bytes up to the first NUL (null with the virtual
// machine's exception pending when that fails).
jstring ToJavaString(JNIEnv *env, const std::string &value);

// A new byte[] holding the data.  When the array cannot be made, the
// virtual machine's OutOfMemoryError is cleared and ToolkitException (1,
// "Error creating Java JNI object") raised instead; null then.
jbyteArray ToJavaBytes(JNIEnv *env, const QX::Data &data);

// The object at a handle, or null with NullPointerException "<what>
// object handle is null" pending for a handle of 0.
template <typename T>
T *ObjectAt(JNIEnv *env, jlong handle, const char *message) {
    if (handle == 0) {
        ThrowJavaException(env, 7, message);
        return nullptr;
    }
    return reinterpret_cast<T *>(static_cast<intptr_t>(handle));
}

template <typename T>
jlong HandleOf(T *object) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

} // namespace qbrjni
