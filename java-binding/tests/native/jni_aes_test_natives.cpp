// jni_aes_test_natives.cpp - test-only natives that call the Lumo AES C
// functions on the context behind a Java LibraryContext, so that the Java
// tests read what C wrote and the reverse.  Built into libqbrjnitest,
// never into the library itself.
#include <string>
#include <vector>

#include "com_corvane_toolkit_tests_AesC.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_library_context.hpp"

#include "native_support.h"

namespace {

using namespace qbr::jninative;

} // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_AesC_protect(JNIEnv *env, jclass, jlong context,
                                                                        jstring identity, jstring secret,
                                                                        jint algorithm, jbyteArray iv,
                                                                        jbyteArray plaintext) {
    const std::string id = Text(env, identity), info = Text(env, secret);
    const std::vector<unsigned char> vector = Bytes(env, iv), plain = Bytes(env, plaintext);
    std::vector<unsigned char> out(plain.size() + 1024);
    ZkU32 length = 0;
    const int status = QxAESProtect(Ctx(context), id.c_str(), "SharedSecret", info.c_str(),
                                    static_cast<ZkU32>(algorithm), iv == nullptr ? nullptr : vector.data(),
                                    plain.data(), static_cast<ZkU32>(plain.size()), out.data(),
                                    static_cast<ZkU32>(out.size()), &length);
    if (status != 0) {
        Fail(env, "QxAESProtect " + std::to_string(status));
        return nullptr;
    }
    return ToJava(env, out, length);
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_AesC_access(JNIEnv *env, jclass, jlong context,
                                                                       jstring identity, jstring secret,
                                                                       jbyteArray message) {
    const std::string id = Text(env, identity), info = Text(env, secret);
    const std::vector<unsigned char> in = Bytes(env, message);
    std::vector<unsigned char> out(in.size() + 1);
    ZkU32 length = 0;
    const int status = QxAESAccess(Ctx(context), id.c_str(), "SharedSecret", info.c_str(), QX_IBSE_AES_CBC,
                                   in.data(), static_cast<ZkU32>(in.size()), out.data(),
                                   static_cast<ZkU32>(out.size()), &length);
    if (status != 0) {
        Fail(env, "QxAESAccess " + std::to_string(status));
        return nullptr;
    }
    return ToJava(env, out, length);
}

} // extern "C"
