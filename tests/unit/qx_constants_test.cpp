// qx_constants_test.cpp - the constants of QX::LibraryContext against the
// table of tests/data/qx_classes/library_context_constants.txt (the values
// the Java binding's getters return), and against the C API's macros of
// the same names (qj_libctx.h, qj_utils.h, qx_clientid.h, qx_auth.h) and
// statuses (qj_error_codes.h).  The members are read before the C headers
// are included, whose macros carry the same names; so this file is
// compiled on its own, outside the unity batches.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quiblumo/qx_library_context.hpp"
#include "support/data_file.h"

namespace qx_constants_test {
namespace {

using Table = std::map<std::string, std::string>;

// Builds the name-to-text map of the C++ members, one entry for each of the 62 constants in the
// table file. It has to stay above the second block of includes. Once those headers define macros
// of the same names, the preprocessor would replace the last word of an expression like
// QX::LibraryContext::DIGEST_MD5 with the macro's value, and the line would no longer name the
// member. The keys are string literals, which macros never touch, so the test can look them up
// afterwards.
Table members() {
    // Values are kept as text so that integers and strings fit in one map and compare directly
    // with a field of the data file. std::to_string writes plain decimal, so a constant of 16
    // matches only the field 16, not 0x10 or 016. String constants get a double quote on each
    // side, so a value abc is compared as "abc" with its quotes, and a string of digits cannot
    // pass for a number. The left operand is a std::string because two char pointers cannot be
    // added.
    return {
        {"LIB_CTX_NO_STORAGE", std::to_string(QX::LibraryContext::LIB_CTX_NO_STORAGE)},
        {"LIB_CTX_PASSWORD_PROTECTED_STORAGE", std::to_string(QX::LibraryContext::LIB_CTX_PASSWORD_PROTECTED_STORAGE)},
        {"LIB_CTX_FILE_POLICY", std::to_string(QX::LibraryContext::LIB_CTX_FILE_POLICY)},
        {"LIB_CTX_DEBUG_MEMORY", std::to_string(QX::LibraryContext::LIB_CTX_DEBUG_MEMORY)},
        {"LIB_CTX_ALLOW_WEAK_RANDOM_SEED", std::to_string(QX::LibraryContext::LIB_CTX_ALLOW_WEAK_RANDOM_SEED)},
        {"LIB_CTX_ALLOW_NON_HARDWARE_RNG", std::to_string(QX::LibraryContext::LIB_CTX_ALLOW_NON_HARDWARE_RNG)},
        {"LIB_CTX_NO_POLICY", std::to_string(QX::LibraryContext::LIB_CTX_NO_POLICY)},
        {"LIB_CTX_MEMORY_STORAGE", std::to_string(QX::LibraryContext::LIB_CTX_MEMORY_STORAGE)},
        {"LIB_CTX_FPE_ALL_BITSIZES", std::to_string(QX::LibraryContext::LIB_CTX_FPE_ALL_BITSIZES)},
        {"LIB_CTX_SSLTRACE", std::to_string(QX::LibraryContext::LIB_CTX_SSLTRACE)},
        {"LIB_CTX_NO_INTER_PROCESS_SYNC", std::to_string(QX::LibraryContext::LIB_CTX_NO_INTER_PROCESS_SYNC)},
        {"CHARACTER_SET_ASCII", std::to_string(QX::LibraryContext::CHARACTER_SET_ASCII)},
        {"CHARACTER_SET_EBCDIC_500", std::to_string(QX::LibraryContext::CHARACTER_SET_EBCDIC_500)},
        {"CHARACTER_SET_EBCDIC_1047", std::to_string(QX::LibraryContext::CHARACTER_SET_EBCDIC_1047)},
        {"CHARACTER_SET_STORED", std::to_string(QX::LibraryContext::CHARACTER_SET_STORED)},
        {"LIBRARY_VERSION_QUIBCRYPTO", std::to_string(QX::LibraryContext::LIBRARY_VERSION_QUIBCRYPTO)},
        {"LIBRARY_VERSION_QUIB", std::to_string(QX::LibraryContext::LIBRARY_VERSION_QUIB)},
        {"LIBRARY_VERSION_QUIBPROVIDERS", std::to_string(QX::LibraryContext::LIBRARY_VERSION_QUIBPROVIDERS)},
        {"TARNIX_VERSION_1", std::to_string(QX::LibraryContext::TARNIX_VERSION_1)},
        {"TARNIX_VERSION_2", std::to_string(QX::LibraryContext::TARNIX_VERSION_2)},
        {"MODE_PROTECT", std::to_string(QX::LibraryContext::MODE_PROTECT)},
        {"MODE_ACCESS", std::to_string(QX::LibraryContext::MODE_ACCESS)},
        {"BASE64_NO_NEW_LINE", std::to_string(QX::LibraryContext::BASE64_NO_NEW_LINE)},
        {"BASE64_NEW_LINE_LF", std::to_string(QX::LibraryContext::BASE64_NEW_LINE_LF)},
        {"BASE64_NO_ERROR_CHECK", std::to_string(QX::LibraryContext::BASE64_NO_ERROR_CHECK)},
        {"IBSE_AES_EMES", std::to_string(QX::LibraryContext::IBSE_AES_EMES)},
        {"IBSE_AES_CBC", std::to_string(QX::LibraryContext::IBSE_AES_CBC)},
        {"QJ_IBSE_AES_EMES", std::to_string(QX::LibraryContext::QJ_IBSE_AES_EMES)},
        {"QJ_IBSE_AES_CBC", std::to_string(QX::LibraryContext::QJ_IBSE_AES_CBC)},
        {"DIGEST_MD5", std::to_string(QX::LibraryContext::DIGEST_MD5)},
        {"DIGEST_SHA1", std::to_string(QX::LibraryContext::DIGEST_SHA1)},
        {"DIGEST_SHA224", std::to_string(QX::LibraryContext::DIGEST_SHA224)},
        {"DIGEST_SHA256", std::to_string(QX::LibraryContext::DIGEST_SHA256)},
        {"DIGEST_SHA384", std::to_string(QX::LibraryContext::DIGEST_SHA384)},
        {"DIGEST_SHA512", std::to_string(QX::LibraryContext::DIGEST_SHA512)},
        {"DIGEST_SHA1GEN", std::to_string(QX::LibraryContext::DIGEST_SHA1GEN)},
        {"CLIENT_ID_PRODUCT", std::to_string(QX::LibraryContext::CLIENT_ID_PRODUCT)},
        {"CLIENT_ID_OPERATING_SYSTEM", std::to_string(QX::LibraryContext::CLIENT_ID_OPERATING_SYSTEM)},
        {"CLIENT_ID_DEVICE", std::to_string(QX::LibraryContext::CLIENT_ID_DEVICE)},
        {"ERROR_GENERAL", std::to_string(QX::LibraryContext::ERROR_GENERAL)},
        {"ERROR_NULL_ARG", std::to_string(QX::LibraryContext::ERROR_NULL_ARG)},
        {"ERROR_INVALID_INPUT", std::to_string(QX::LibraryContext::ERROR_INVALID_INPUT)},
        {"ERROR_INVALID_INPUT_LENGTH", std::to_string(QX::LibraryContext::ERROR_INVALID_INPUT_LENGTH)},
        {"ERROR_BUFFER_TOO_SMALL", std::to_string(QX::LibraryContext::ERROR_BUFFER_TOO_SMALL)},
        {"ERROR_INVALID_PARAMS", std::to_string(QX::LibraryContext::ERROR_INVALID_PARAMS)},
        {"ERROR_FPE_INPUT_LENGTH_ZERO", std::to_string(QX::LibraryContext::ERROR_FPE_INPUT_LENGTH_ZERO)},
        {"ERROR_FPE_INPUT_LENGTH_TOO_SHORT", std::to_string(QX::LibraryContext::ERROR_FPE_INPUT_LENGTH_TOO_SHORT)},
        {"ERROR_CANNOT_VERIFY_CERT", std::to_string(QX::LibraryContext::ERROR_CANNOT_VERIFY_CERT)},
        {"ERROR_NO_IDENTITY_OBJECT", std::to_string(QX::LibraryContext::ERROR_NO_IDENTITY_OBJECT)},
        {"FPE_FORMAT_LETTERS_NUMBERS", std::string("\"") + QX::LibraryContext::FPE_FORMAT_LETTERS_NUMBERS + "\""},
        {"FPE_FORMAT_SPECIFIED_FORMAT", std::string("\"") + QX::LibraryContext::FPE_FORMAT_SPECIFIED_FORMAT + "\""},
        {"FPE_FORMAT_NUMBER", std::string("\"") + QX::LibraryContext::FPE_FORMAT_NUMBER + "\""},
        {"FPE_FORMAT_CREDIT_CARD", std::string("\"") + QX::LibraryContext::FPE_FORMAT_CREDIT_CARD + "\""},
        {"FPE_FORMAT_SSN", std::string("\"") + QX::LibraryContext::FPE_FORMAT_SSN + "\""},
        {"FPE_FORMAT_DATE", std::string("\"") + QX::LibraryContext::FPE_FORMAT_DATE + "\""},
        {"FPE_FORMAT_SPECIFIED_CHARS", std::string("\"") + QX::LibraryContext::FPE_FORMAT_SPECIFIED_CHARS + "\""},
        {"FPE_FORMAT_PACKED", std::string("\"") + QX::LibraryContext::FPE_FORMAT_PACKED + "\""},
        {"FPE_FORMAT_INTEGER", std::string("\"") + QX::LibraryContext::FPE_FORMAT_INTEGER + "\""},
        {"FPE_FORMAT_CUSTOM", std::string("\"") + QX::LibraryContext::FPE_FORMAT_CUSTOM + "\""},
        {"FPE_FORMAT_SPECIFIED_IO", std::string("\"") + QX::LibraryContext::FPE_FORMAT_SPECIFIED_IO + "\""},
        {"AUTH_METHOD_SHARED_SECRET", std::string("\"") + QX::LibraryContext::AUTH_METHOD_SHARED_SECRET + "\""},
        {"AUTH_METHOD_USER_PASSWORD", std::string("\"") + QX::LibraryContext::AUTH_METHOD_USER_PASSWORD + "\""},
    };
}

} // namespace
} // namespace qx_constants_test

#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/qx_clientid.h"

namespace qx_constants_test {
namespace {

// The same kind of map taken from the C headers, possible only below their includes. It uses the
// Table alias from the first block, since reopening the unnamed namespace in one translation unit
// continues the same namespace. It has 40 entries against the 62 of members(): the
// LIBRARY_VERSION, TARNIX_VERSION, MODE, IBSE, QJ_IBSE and FPE_FORMAT constants have no entry
// here, 22 in all, and are checked against the table file alone.
Table cMacros() {
    // Each key must be spelled exactly as in members(), because the test finds entries by the name
    // in the data file and treats a name it cannot find here as having no C counterpart. For the
    // statuses the key therefore drops the QJ_ prefix: ERROR_GENERAL holds the value of
    // QJ_ERROR_GENERAL. The formatting must also match members(), with decimal integers and quoted
    // strings.
    return {
        {"LIB_CTX_NO_STORAGE", std::to_string(LIB_CTX_NO_STORAGE)},
        {"LIB_CTX_PASSWORD_PROTECTED_STORAGE", std::to_string(LIB_CTX_PASSWORD_PROTECTED_STORAGE)},
        {"LIB_CTX_FILE_POLICY", std::to_string(LIB_CTX_FILE_POLICY)},
        {"LIB_CTX_DEBUG_MEMORY", std::to_string(LIB_CTX_DEBUG_MEMORY)},
        {"LIB_CTX_ALLOW_WEAK_RANDOM_SEED", std::to_string(LIB_CTX_ALLOW_WEAK_RANDOM_SEED)},
        {"LIB_CTX_ALLOW_NON_HARDWARE_RNG", std::to_string(LIB_CTX_ALLOW_NON_HARDWARE_RNG)},
        {"LIB_CTX_NO_POLICY", std::to_string(LIB_CTX_NO_POLICY)},
        {"LIB_CTX_MEMORY_STORAGE", std::to_string(LIB_CTX_MEMORY_STORAGE)},
        {"LIB_CTX_FPE_ALL_BITSIZES", std::to_string(LIB_CTX_FPE_ALL_BITSIZES)},
        {"LIB_CTX_SSLTRACE", std::to_string(LIB_CTX_SSLTRACE)},
        {"LIB_CTX_NO_INTER_PROCESS_SYNC", std::to_string(LIB_CTX_NO_INTER_PROCESS_SYNC)},
        {"CHARACTER_SET_ASCII", std::to_string(CHARACTER_SET_ASCII)},
        {"CHARACTER_SET_EBCDIC_500", std::to_string(CHARACTER_SET_EBCDIC_500)},
        {"CHARACTER_SET_EBCDIC_1047", std::to_string(CHARACTER_SET_EBCDIC_1047)},
        {"CHARACTER_SET_STORED", std::to_string(CHARACTER_SET_STORED)},
        {"BASE64_NO_NEW_LINE", std::to_string(BASE64_NO_NEW_LINE)},
        {"BASE64_NEW_LINE_LF", std::to_string(BASE64_NEW_LINE_LF)},
        {"BASE64_NO_ERROR_CHECK", std::to_string(BASE64_NO_ERROR_CHECK)},
        {"DIGEST_MD5", std::to_string(DIGEST_MD5)},
        {"DIGEST_SHA1", std::to_string(DIGEST_SHA1)},
        {"DIGEST_SHA224", std::to_string(DIGEST_SHA224)},
        {"DIGEST_SHA256", std::to_string(DIGEST_SHA256)},
        {"DIGEST_SHA384", std::to_string(DIGEST_SHA384)},
        {"DIGEST_SHA512", std::to_string(DIGEST_SHA512)},
        {"DIGEST_SHA1GEN", std::to_string(DIGEST_SHA1GEN)},
        {"CLIENT_ID_PRODUCT", std::to_string(CLIENT_ID_PRODUCT)},
        {"CLIENT_ID_OPERATING_SYSTEM", std::to_string(CLIENT_ID_OPERATING_SYSTEM)},
        {"CLIENT_ID_DEVICE", std::to_string(CLIENT_ID_DEVICE)},
        {"AUTH_METHOD_SHARED_SECRET", std::string("\"") + AUTH_METHOD_SHARED_SECRET + "\""},
        {"AUTH_METHOD_USER_PASSWORD", std::string("\"") + AUTH_METHOD_USER_PASSWORD + "\""},
        {"ERROR_GENERAL", std::to_string(QJ_ERROR_GENERAL)},
        {"ERROR_NULL_ARG", std::to_string(QJ_ERROR_NULL_ARG)},
        {"ERROR_INVALID_INPUT", std::to_string(QJ_ERROR_INVALID_INPUT)},
        {"ERROR_INVALID_INPUT_LENGTH", std::to_string(QJ_ERROR_INVALID_INPUT_LENGTH)},
        {"ERROR_BUFFER_TOO_SMALL", std::to_string(QJ_ERROR_BUFFER_TOO_SMALL)},
        {"ERROR_INVALID_PARAMS", std::to_string(QJ_ERROR_INVALID_PARAMS)},
        {"ERROR_FPE_INPUT_LENGTH_ZERO", std::to_string(QJ_ERROR_FPE_INPUT_LENGTH_ZERO)},
        {"ERROR_FPE_INPUT_LENGTH_TOO_SHORT", std::to_string(QJ_ERROR_FPE_INPUT_LENGTH_TOO_SHORT)},
        {"ERROR_CANNOT_VERIFY_CERT", std::to_string(QJ_ERROR_CANNOT_VERIFY_CERT)},
        {"ERROR_NO_IDENTITY_OBJECT", std::to_string(QJ_ERROR_NO_IDENTITY_OBJECT)},
    };
}

// The data file drives the loop, and both maps are compared with its second field. A member and
// its macro are never compared with each other; their equality follows from both matching the same
// text. A wrong value is reported and the loop goes on, so one run lists every mismatch, while a
// badly shaped line or an unknown name ends the test at once.
TEST(QxConstants, MembersEqualTheTableAndTheCApi) {
    const Table mine = members();
    const Table c = cMacros();
    // Counts the lines visited, so that the checks after the loop can tell when the file covers
    // fewer constants than members() does. If no lines came back, it would stay 0 and both of
    // those checks would fail.
    std::size_t rows = 0;
    for (const qbr::test::DataLine &line : qbr::test::readDataFile("qx_classes/library_context_constants.txt")) {
        // Must be fatal, because fields[0] and fields[1] are read below without a bounds check.
        // The message gives the line number, as the name cannot be relied on yet.
        ASSERT_EQ(line.fields.size(), 2u) << "line " << line.lineNumber;
        const std::string &name = line.fields[0];
        ++rows;
        const auto it = mine.find(name);
        // Catches a table row that has no entry in members(). It must stop the test, because the
        // next statement dereferences the iterator, which is not allowed for end().
        ASSERT_NE(it, mine.end()) << name;
        EXPECT_EQ(it->second, line.fields[1]) << name;
        const auto cit = c.find(name);
        // Absence from the C map is normal, not an error: MODE_PROTECT, for example, is compared
        // once as a member and then skipped here, while DIGEST_MD5 is compared twice.
        if (cit != c.end()) {
            // The suffix tells a wrong macro from a wrong member, since both checks otherwise
            // print the same name.
            EXPECT_EQ(cit->second, line.fields[1]) << name << " (C API)";
        }
    }
    // The opposite direction to the lookup in the loop: with one row for each name, a member left
    // out of the file makes rows smaller than the map.
    EXPECT_EQ(rows, mine.size());
    // The fixed number catches an entry removed from both the file and members(), which the
    // comparison above would accept. Adding a constant means adding the table row and the member
    // entry, raising this number, and adding a cMacros() entry if the C headers define it.
    EXPECT_EQ(rows, 62u);
}

} // namespace
} // namespace qx_constants_test
