// qx_classes_shared_test.cpp - the QX classes as a C++ program sees them
// through the shared library alone: the class headers without the C ones,
// the exceptions thrown inside the library caught here by their types, and
// a few known answers (FIPS 180-2 SHA-256 of "abc", RFC 4648 Base64).
#include <cstdio>
#include <stdexcept>
#include <string>

#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/qx_version_class.hpp"

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

std::string hex(const QX::Data &d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < d.GetLength(); ++i) {
        out += digits[d.GetData()[i] >> 4];
        out += digits[d.GetData()[i] & 15];
    }
    return out;
}

} // namespace

int main() {
    // A failure before any context: status 8 and its name.
    try {
        QX::LibraryContext ctx(QX::LibraryContext::LIB_CTX_MEMORY_STORAGE, 0u, "", "", "", "");
        check(false, "a context without policy locator");
    } catch (const QX::Exception &e) {
        check(e.GetStatus() == 8, "status 8");
        check(e.GetDescription() == "QJ_ERROR_NULL_ARG", "description QJ_ERROR_NULL_ARG");
    }
    // The derived class, caught by the base and by itself.
    try {
        QX::CheckBufferTooSmallStatus(22, 120);
        check(false, "22 throws");
    } catch (const QX::BufferTooSmallException &e) {
        check(e.GetRequiredLength() == 120, "required length");
    }
    try {
        QX::CheckBufferTooSmallStatus(22, 7);
    } catch (const QX::Exception &e) {
        check(e.GetStatus() == 22, "caught as QX::Exception");
    }
    check(QX::QjVersion().GetVersionNumber() == 4020100, "version number");
    check(QX::QjVersion().GetVersion() == "Lumo API 4.2.1", "version text");

    try {
        QX::LibraryContext ctx(QX::LibraryContext::LIB_CTX_NO_POLICY | QX::LibraryContext::LIB_CTX_MEMORY_STORAGE,
                               QX::LibraryContext::CHARACTER_SET_ASCII, "", "", "", "");
        unsigned char abc[] = {'a', 'b', 'c'};
        QX::Data input(abc, 3, false);
        check(hex(ctx.Digest(QX::LibraryContext::DIGEST_SHA256, QX::Data(), input)) ==
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              "SHA-256 of abc");
        unsigned char foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
        QX::Data encoded = ctx.Base64Encode(QX::LibraryContext::BASE64_NO_NEW_LINE, QX::Data(foobar, 6, true));
        check(std::string(reinterpret_cast<const char *>(encoded.GetData()), encoded.GetLength()) == "Zm9vYmFy",
              "Base64 of foobar");
        check(ctx.GetLumoAPINumericVersion() == 4020100, "context version");
        // The secure-file members: the Lumo status of a missing file, and
        // the recipient count checked before any call.
        try {
            ctx.GetTarnixAccessList(QX::LibraryContext::TARNIX_VERSION_2, "/nonexistent/qx-shared-test.tnx");
            check(false, "listing a missing file");
        } catch (const QX::Exception &e) {
            check(e.GetStatus() == 593, "missing file: 593");
        }
        try {
            ctx.CreateTarnix(QX::LibraryContext::TARNIX_VERSION_2, "in", "out", {}, 1u, "", "SharedSecret", "s");
            check(false, "a count beyond the recipients");
        } catch (const std::out_of_range &e) {
            check(std::string(e.what()) == "vector::_M_range_check", "range check text");
        }
    } catch (const QX::Exception &e) {
        std::fprintf(stderr, "unexpected QX::Exception %d: %s\n", e.GetStatus(), e.GetDescription().c_str());
        ++failures;
    }
    if (failures == 0)
        std::printf("QX classes through the shared library: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
