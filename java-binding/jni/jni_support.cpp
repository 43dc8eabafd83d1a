// jni_support.cpp - the support layer of the Java natives (jni_support.h).
#include "jni_support.h"

#include <cstdio>
#include <exception>
#include <new>

// Moves strings, byte arrays and errors between Java and C++. Incoming arguments are either held
// by an object whose destructor releases them (JNIByteArray, JNIString, JNIData) or copied out and
// released at once (GetString, GetStringList, GetDataList). Results go back through the ToJava and
// BuildJava functions, which return null with a Java exception pending when they fail. Errors take
// two routes: ThrowJavaException picks a standard Java class from the table below by code, and
// ThrowToolkitException raises the toolkit's own class with a status. TranslateCurrentException
// feeds the second route from a caught C++ exception.
const JavaExceptionCode JavaExceptionCodes[] = {
    {1, "java/lang/OutOfMemoryError"},
    {2, "java/io/IOException"},
    {3, "java/lang/RuntimeException"},
    {4, "java/lang/IndexOutOfBoundsException"},
    {5, "java/lang/ArithmeticException"},
    {6, "java/lang/IllegalArgumentException"},
    {7, "java/lang/NullPointerException"},
    {8, "java/lang/RuntimeException"},
    {9, "java/lang/UnknownError"},
    {0, "java/lang/UnknownError"},
};

// A plain array needs no run-time construction, so it is ready when the std::string below is built
// from it.
const char kUnknownExceptionString[] = "C++ unknown exception thrown";
// Built by the library's static initialisers and destroyed at unload.
const std::string kUnknownExceptionStringCPP(kUnknownExceptionString);
const std::string JNI_MEMORY_ALLOCATION_ERROR_STRING("Error creating Java JNI object");

namespace {

// FindClass wants slashes in the class name, not dots. The Java class must keep this name and a
// constructor taking an int and a String, or the lookup's error is raised in its place.
constexpr char kToolkitExceptionClass[] = "com/corvane/toolkit/ToolkitException";
// Ends in a colon and a space because the status digits are appended to it; it also serves alone
// as the fallback text when the full message cannot be built.
constexpr char kToolkitPrefix[] = "C++ toolkit exception thrown; status code: ";
constexpr char kStandardPrefix[] = "C++ standard exception thrown";

} // namespace

// Replaces an exception that is already pending, unlike ThrowToolkitException, which leaves the
// first one standing. Throwing only marks the exception in the virtual machine: C++ execution goes
// on, so the caller must return afterwards.
void ThrowJavaException(JNIEnv *env, int code, const char *message) {
    const JavaExceptionCode *row = JavaExceptionCodes;
    // The row with code 0 ends the search and must stay last. Code 7 stops at
    // NullPointerException; a code not in the table, such as 42, runs on to the 0 row and gives
    // UnknownError.
    while (row->code != code && row->code != 0)
        ++row;
    // FindClass may not be called with an exception pending, so it is cleared first.
    env->ExceptionClear();
    jclass cls = env->FindClass(row->className);
    if (cls == nullptr)
        return; // the lookup's own error stays pending
    env->ThrowNew(cls, message);
}

// Builds the exception object by hand because ThrowNew can pass only a message, and this class
// takes a status as well. Each early return below leaves the failing JNI call's own exception
// pending in place of the toolkit one.
void ThrowToolkitException(JNIEnv *env, int status, const char *message) {
    // With an exception pending JNI allows no lookup: the first one stands.
    if (env->ExceptionCheck())
        return;
    jclass cls = env->FindClass(kToolkitExceptionClass);
    if (cls == nullptr)
        return;
    // The signature reads: an int and a String in, void out, which is how JNI describes a
    // constructor.
    jmethodID init = env->GetMethodID(cls, "<init>", "(ILjava/lang/String;)V");
    if (init == nullptr)
        return;
    jstring text = env->NewStringUTF(message);
    if (text == nullptr)
        return;
    jobject exception = env->NewObject(cls, init, static_cast<jint>(status), text);
    if (exception == nullptr)
        return;
    env->Throw(static_cast<jthrowable>(exception));
}

void ThrowToolkitException(JNIEnv *env, int status, const std::string &message) {
    ThrowToolkitException(env, status, message.c_str());
}

// Status 7 with the description "bad key" gives "C++ toolkit exception thrown; status code: 7;
// description: bad key"; with an empty description the text ends after the 7. May throw when
// memory runs out, which TranslateCurrentException allows for.
void FormatToolkitExceptionMessage(const QX::Exception &e, std::string &message) {
    // The longest 32-bit value, -2147483648, needs 11 characters and the terminator, so 16 is
    // enough.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", e.GetStatus());
    message = kToolkitPrefix;
    message += digits;
    if (!e.GetDescription().empty()) {
        message += "; description: ";
        message += e.GetDescription();
    }
}

// A what() text of "bad value" gives "C++ standard exception thrown: bad value"; a null or empty
// one leaves the prefix alone, without a dangling colon.
void FormatStandardExceptionMessage(const std::exception &e, std::string &message) {
    message = kStandardPrefix;
    const char *what = e.what();
    if (what != nullptr && what[0] != '\0') {
        message += ": ";
        message += what;
    }
}

// Must be called from inside a catch block: the bare throw below raises the current exception
// again to find its type, and with none active it ends the process. noexcept matters because a C++
// exception must not unwind into the virtual machine.
void TranslateCurrentException(JNIEnv *env) noexcept {
    // The messages are built in strings, which may fail for want of memory:
    // then the fixed text of the same kind is raised instead.
    try {
        // The toolkit handler comes first so that its status reaches Java. The other two kinds
        // carry no status of their own and are reported with status 1.
        throw;
    } catch (const QX::Exception &e) {
        try {
            std::string message;
            FormatToolkitExceptionMessage(e, message);
            ThrowToolkitException(env, e.GetStatus(), message);
        } catch (...) {
            // Uses the const char * overload, so no std::string has to be allocated; the status is
            // still passed as a number although the text lacks it.
            ThrowToolkitException(env, e.GetStatus(), kToolkitPrefix);
        }
    } catch (const std::exception &e) {
        try {
            std::string message;
            FormatStandardExceptionMessage(e, message);
            ThrowToolkitException(env, 1, message);
        } catch (...) {
            ThrowToolkitException(env, 1, kStandardPrefix);
        }
    } catch (...) {
        ThrowToolkitException(env, 1, kUnknownExceptionStringCPP.c_str());
    }
}

// An empty list gives an array of length 0, and an empty entry gives a byte[] of length 0, never a
// null element. On failure the partly filled array is dropped and the virtual machine's exception
// stays pending.
jobjectArray BuildJavaByteMatrix(JNIEnv *env, const std::vector<QX::Data> &list) {
    const jsize n = static_cast<jsize>(list.size());
    // The class of byte[], from an array of that class.
    jbyteArray probe = env->NewByteArray(1);
    if (probe == nullptr || env->ExceptionCheck())
        return nullptr;
    jclass byteArrayClass = env->GetObjectClass(probe);
    env->DeleteLocalRef(probe);
    if (byteArrayClass == nullptr)
        return nullptr;
    jobjectArray result = env->NewObjectArray(n, byteArrayClass, nullptr);
    env->DeleteLocalRef(byteArrayClass);
    if (result == nullptr || env->ExceptionCheck())
        return nullptr;
    for (jsize i = 0; i < n; ++i) {
        const QX::Data &entry = list[static_cast<size_t>(i)];
        const jsize length = static_cast<jsize>(entry.GetLength());
        jbyteArray element = env->NewByteArray(length);
        if (element == nullptr || env->ExceptionCheck())
            return nullptr;
        if (length > 0) {
            // Copies the bytes into the Java array, so the result does not depend on the list once
            // this returns.
            env->SetByteArrayRegion(element, 0, length, reinterpret_cast<const jbyte *>(entry.GetData()));
            if (env->ExceptionCheck())
                return nullptr;
        }
        env->SetObjectArrayElement(result, i, element);
        if (env->ExceptionCheck())
            return nullptr;
        // Each pass creates one local reference; freeing it here keeps the number in use constant
        // however long the list is. The array itself keeps the element alive.
        env->DeleteLocalRef(element);
    }
    return result;
}

// Works like BuildJavaByteMatrix, but can look its element class up by name. The strings are
// handed over as zero-terminated modified UTF-8, the form NewStringUTF expects.
jobjectArray BuildJavaStringArray(JNIEnv *env, const std::vector<std::string> &list) {
    const jsize n = static_cast<jsize>(list.size());
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr)
        return nullptr;
    jobjectArray result = env->NewObjectArray(n, stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (result == nullptr || env->ExceptionCheck())
        return nullptr;
    for (jsize i = 0; i < n; ++i) {
        jstring element = env->NewStringUTF(list[static_cast<size_t>(i)].c_str());
        if (element == nullptr || env->ExceptionCheck())
            return nullptr;
        env->SetObjectArrayElement(result, i, element);
        if (env->ExceptionCheck())
            return nullptr;
        env->DeleteLocalRef(element);
    }
    return result;
}

// JNI_ABORT frees the elements without writing them back; 0 writes changes back to the Java array
// and then frees them. The JNIEnv stored by Set belongs to one thread, so the object must be
// destroyed on the thread that filled it.
JNIByteArray::~JNIByteArray() {
    if (elements_ != nullptr)
        env_->ReleaseByteArrayElements(array_, elements_, abort_ ? JNI_ABORT : 0);
}

// Call it once per object: a second call would overwrite elements_ and lose the first set without
// releasing it. A null array counts as success and leaves nothing to release.
bool JNIByteArray::Set(JNIEnv *env, jbyteArray array, bool abort) {
    env_ = env;
    array_ = array;
    abort_ = abort;
    if (array == nullptr)
        return true;
    elements_ = env->GetByteArrayElements(array, nullptr);
    return elements_ != nullptr;
}

JNIString::~JNIString() {
    if (characters_ != nullptr)
        env_->ReleaseStringUTFChars(string_, characters_);
}

// Accepts null as success, whereas GetString turns it into a NullPointerException. The characters
// stay held until the destructor, alongside the copy in value_.
bool JNIString::Set(JNIEnv *env, jstring string) {
    env_ = env;
    string_ = string;
    if (string == nullptr)
        return true;
    characters_ = env->GetStringUTFChars(string, nullptr);
    if (characters_ == nullptr)
        return false;
    try {
        value_ = characters_;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// data_ was set over elements_, so it is cleared before the memory under it is released.
JNIData::~JNIData() {
    data_.Clear();
    if (elements_ != nullptr)
        env_->ReleaseByteArrayElements(array_, elements_, 0);
}

// Null and zero-length arrays both succeed with data_ left untouched, so callers see them as the
// same empty buffer. False means the elements could not be obtained. Call it once per object, as
// the destructor releases only the last elements stored.
bool JNIData::Set(JNIEnv *env, jbyteArray array) {
    env_ = env;
    array_ = array;
    if (array == nullptr)
        return true;
    const jsize length = env->GetArrayLength(array);
    if (length == 0)
        return true; // nothing to pin: the empty buffer
    elements_ = env->GetByteArrayElements(array, nullptr);
    if (elements_ == nullptr)
        return false;
    // The false here goes with elements that stay held until the destructor; GetDataList passes
    // true because it releases its bytes straight afterwards.
    data_.Set(reinterpret_cast<unsigned char *>(elements_), static_cast<uint32_t>(length), false);
    return true;
}

// The message of the NullPointerException for a null String argument: the
// Windows build names the C++ type it converts to (set by its build,
// java-binding/windows.cmake).
#ifndef QBR_JNI_NULL_STRING_MESSAGE
#define QBR_JNI_NULL_STRING_MESSAGE "null string"
#endif

namespace qbrjni {

// Returns true only when out holds the whole text; on false a Java exception is pending and the
// native must return. The text is modified UTF-8, where a zero character inside the string takes
// two non-zero bytes, so the assignment does not stop early at it.
bool GetString(JNIEnv *env, jstring string, std::string &out) {
    if (string == nullptr) {
        ThrowJavaException(env, 7, QBR_JNI_NULL_STRING_MESSAGE);
        return false;
    }
    const char *characters = env->GetStringUTFChars(string, nullptr);
    if (characters == nullptr)
        return false; // the virtual machine's exception is pending
    // The flag carries a failed copy past the release below, so the characters are given back on
    // both paths before the exception is raised.
    bool copied = true;
    try {
        out = characters;
    } catch (...) {
        copied = false;
    }
    env->ReleaseStringUTFChars(string, characters);
    if (!copied)
        ThrowJavaException(env, 1, "out of memory copying a string argument");
    return copied;
}

// All or nothing: on each failure out is emptied, so a caller never sees part of the list. A null
// element fails the whole call, unlike in GetDataList, where it stands for an empty buffer.
bool GetStringList(JNIEnv *env, jobjectArray array, std::vector<std::string> &out) {
    out.clear();
    if (array == nullptr) {
        ThrowJavaException(env, 7, "null array");
        return false;
    }
    const jsize n = env->GetArrayLength(array);
    try {
        out.reserve(static_cast<size_t>(n));
        for (jsize i = 0; i < n; ++i) {
            jstring element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
            if (env->ExceptionCheck()) {
                out.clear();
                return false;
            }
            if (element == nullptr) {
                out.clear();
                ThrowJavaException(env, 7, "null string");
                return false;
            }
            // Counts bytes of modified UTF-8, not Java characters: "é" has length 1 in Java and 2
            // here. It is the size that matches the characters copied below.
            const jsize length = env->GetStringUTFLength(element);
            const char *characters = env->GetStringUTFChars(element, nullptr);
            if (characters == nullptr) {
                env->DeleteLocalRef(element);
                out.clear();
                return false;
            }
            try {
                out.emplace_back(characters, static_cast<size_t>(length));
            } catch (...) {
                env->ReleaseStringUTFChars(element, characters);
                env->DeleteLocalRef(element);
                // Passed on to the outer handler, which empties the list and raises the
                // OutOfMemoryError; this inner one exists only to release the current element
                // first.
                throw;
            }
            env->ReleaseStringUTFChars(element, characters);
            env->DeleteLocalRef(element);
        }
    } catch (...) {
        out.clear();
        ThrowJavaException(env, 1, "out of memory copying a String[] argument");
        return false;
    }
    return true;
}

// The input {null, {}, {1, 2, 3}} gives three entries, the first two left as constructed and the
// third 3 bytes long, so positions match the Java array. out is emptied at the start and filled
// only by the swap at the end, so a failure leaves it empty.
bool GetDataList(JNIEnv *env, jobjectArray array, std::vector<QX::Data> &out) {
    out.clear();
    if (array == nullptr) {
        ThrowJavaException(env, 7, "null array");
        return false;
    }
    const jsize n = env->GetArrayLength(array);
    try {
        // Made at its full size and filled in place: the entries are never
        // copied or moved (no copy of a QX::Data is instantiated here).
        std::vector<QX::Data> list(static_cast<size_t>(n));
        for (jsize i = 0; i < n; ++i) {
            jbyteArray element = static_cast<jbyteArray>(env->GetObjectArrayElement(array, i));
            if (env->ExceptionCheck())
                return false;
            if (element == nullptr) // a null element is an empty buffer
                continue;
            const jsize length = env->GetArrayLength(element);
            if (length == 0) {
                env->DeleteLocalRef(element);
                continue;
            }
            jbyte *bytes = env->GetByteArrayElements(element, nullptr);
            if (bytes == nullptr) {
                env->DeleteLocalRef(element);
                return false;
            }
            try {
                // true is needed because the bytes are released a few lines below, while the entry
                // lives on in the list.
                list[static_cast<size_t>(i)].Set(reinterpret_cast<unsigned char *>(bytes),
                                                 static_cast<uint32_t>(length), true);
            } catch (...) {
                // Nothing was changed, so the elements are dropped without a write-back before the
                // exception goes to the outer handler.
                env->ReleaseByteArrayElements(element, bytes, JNI_ABORT);
                env->DeleteLocalRef(element);
                throw;
            }
            env->ReleaseByteArrayElements(element, bytes, 0);
            env->DeleteLocalRef(element);
        }
        out.swap(list);
    } catch (...) {
        ThrowJavaException(env, 1, "out of memory copying a byte[][] argument");
        return false;
    }
    return true;
}

// Null means that the virtual machine could not make the string and its exception is pending; an
// empty value gives an empty Java string.
jstring ToJavaString(JNIEnv *env, const std::string &value) {
    jstring result = env->NewStringUTF(value.c_str());
    if (result == nullptr || env->ExceptionCheck())
        return nullptr;
    return result;
}

// Empty data gives a byte[] of length 0, not null. A failed allocation is reported as a toolkit
// exception with status 1, where BuildJavaByteMatrix leaves the OutOfMemoryError itself pending.
jbyteArray ToJavaBytes(JNIEnv *env, const QX::Data &data) {
    const jsize length = static_cast<jsize>(data.GetLength());
    jbyteArray result = env->NewByteArray(length);
    if (result == nullptr || env->ExceptionCheck()) {
        // JNI allows no class lookup while the OutOfMemoryError is pending.
        env->ExceptionClear();
        // Without the clear above, this call would see the pending error and return without
        // raising anything.
        ThrowToolkitException(env, 1, JNI_MEMORY_ALLOCATION_ERROR_STRING);
        return nullptr;
    }
    if (length > 0) {
        env->SetByteArrayRegion(result, 0, length, reinterpret_cast<const jbyte *>(data.GetData()));
        if (env->ExceptionCheck())
            return nullptr;
    }
    return result;
}

} // namespace qbrjni
