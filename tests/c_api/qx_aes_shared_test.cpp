// qx_aes_shared_test.cpp - QX::AES and the AES methods of
// QX::LibraryContext as a C++ program sees them through the shared library
// alone (the class headers without the C ones): the exported class links,
// and its checks that need no key (a vector of the wrong length, lists of
// two lengths, an empty list, no message at all) throw the types and
// statuses the header names.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_library_context.hpp"

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

template <typename F>
int statusOf(F &&f) {
    try {
        f();
    } catch (const QX::Exception &e) {
        return e.GetStatus();
    }
    return 0;
}

} // namespace

int main() {
    try {
        QX::LibraryContext ctx(QX::LibraryContext::LIB_CTX_NO_POLICY | QX::LibraryContext::LIB_CTX_MEMORY_STORAGE,
                               QX::LibraryContext::CHARACTER_SET_ASCII, "", "", "", "");
        unsigned char bytes[32] = {1, 2, 3};
        const QX::Data five(bytes, 5, true), sixteen(bytes, 16, true);
        check(statusOf([&] {
                  QX::AES a(ctx, "alice", "SharedSecret", "s", QX::LibraryContext::IBSE_AES_CBC, five,
                            QX::LibraryContext::MODE_PROTECT);
              }) == 18,
              "a 5-byte vector: 18");
        check(statusOf([&] { ctx.AESProtect("alice", "SharedSecret", "s", 2, five, sixteen); }) == 18,
              "one call, 5-byte vector: 18");
        check(statusOf([&] { ctx.AESProtectList("alice", "SharedSecret", "s", 1, QX::Data(), {five, sixteen}); }) ==
                  18,
              "a list of two lengths: 18");
        try {
            ctx.AESAccessList("alice", "SharedSecret", "s", 2, {});
            check(false, "an empty list throws");
        } catch (const std::out_of_range &e) {
            check(std::string(e.what()) == "vector::_M_range_check", "range-check text");
        }
        check(statusOf([&] { ctx.AESGetCiphertextIdentity(sixteen); }) == 1, "no message: 1");
        check(statusOf([&] {
                  QX::AES a(ctx, "alice", 1, "s", "", "", QX::LibraryContext::IBSE_AES_EMES, 7u);
              }) == 17,
              "mode 7: 17");
    } catch (const QX::Exception &e) {
        std::fprintf(stderr, "unexpected QX::Exception %d: %s\n", e.GetStatus(), e.GetDescription().c_str());
        ++failures;
    }
    if (failures == 0)
        std::printf("QX AES through the shared library: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
