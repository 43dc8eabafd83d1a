// qx_exception_test.cpp - the exceptions of the QX classes and the four
// status checks: which statuses pass, which class is thrown, and the
// description a status gets (its QJ_ERROR_ name from the status table, or
// "Unknown error").
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "quiblumo/qx_exception.hpp"

namespace qx_exception_test {
namespace {

static_assert(!std::is_polymorphic<QX::Exception>::value, "QX::Exception has no virtual functions");
// A handler for std::exception therefore does not catch these; callers need one for QX::Exception.
static_assert(!std::is_base_of<std::exception, QX::Exception>::value, "not a std::exception");
static_assert(std::is_base_of<QX::Exception, QX::BufferTooSmallException>::value, "caught as QX::Exception");

enum class Thrown { Nothing, Plain, BufferTooSmall };

// The defaults describe a call that threw nothing. The required length is filled in only for
// BufferTooSmall and stays 0 for a plain exception.
struct Outcome {
    Thrown kind = Thrown::Nothing;
    int status = 0;
    std::string description;
    unsigned int required = 0;
};

// Turns whatever QX exception the callable throws into a value that can be compared. The derived
// handler must come first: handlers are tried in order, and the base one would also match a
// BufferTooSmallException and report it as Plain. Exceptions of other types pass through to the
// caller.
template <typename F>
Outcome run(F &&f) {
    Outcome o;
    try {
        f();
    } catch (const QX::BufferTooSmallException &e) {
        o = {Thrown::BufferTooSmall, e.GetStatus(), e.GetDescription(), e.GetRequiredLength()};
    } catch (const QX::Exception &e) {
        o = {Thrown::Plain, e.GetStatus(), e.GetDescription(), 0};
    }
    return o;
}

struct Case {
    // Selects the function under test: "status", "exceptional", or, for any other text, the buffer
    // check.
    const char *check;
    int status;
    Thrown kind;
    // A null pointer means the exact text is not fixed, only that it is not empty, as for status
    // 578. Rows that throw nothing carry "", which is not compared.
    const char *description;
};

// CheckStatus, CheckExceptionalStatus and CheckBufferTooSmallStatus(., 120).
const Case kCases[] = {
    {"status", 0, Thrown::Nothing, ""},
    {"status", 22, Thrown::Plain, "QJ_ERROR_BUFFER_TOO_SMALL"},
    {"status", 1, Thrown::Plain, "QJ_ERROR_GENERAL"},
    {"status", 8, Thrown::Plain, "QJ_ERROR_NULL_ARG"},
    {"status", 538, Thrown::Plain, "QJ_ERROR_CHOOSE_RECIPIENT"},
    {"status", 1606, Thrown::Plain, "QJ_ERROR_INSUFFICIENT_BUFFER_SIZE"},
    {"status", 99999, Thrown::Plain, "Unknown error"},
    {"status", -1, Thrown::Plain, "Unknown error"},
    {"exceptional", 0, Thrown::Nothing, ""},
    {"exceptional", 22, Thrown::Nothing, ""},
    {"exceptional", 538, Thrown::Nothing, ""},
    {"exceptional", 577, Thrown::Nothing, ""},
    {"exceptional", 579, Thrown::Nothing, ""},
    {"exceptional", 580, Thrown::Nothing, ""},
    {"exceptional", 539, Thrown::Plain, "QJ_ERROR_INVALID_PELLISK_OBJ"},
    {"exceptional", 578, Thrown::Plain, nullptr},
    {"exceptional", 1, Thrown::Plain, "QJ_ERROR_GENERAL"},
    {"exceptional", 21, Thrown::Plain, nullptr},
    {"exceptional", 23, Thrown::Plain, nullptr},
    {"buffer", 0, Thrown::Nothing, ""},
    {"buffer", 22, Thrown::BufferTooSmall, "QJ_ERROR_BUFFER_TOO_SMALL"},
    {"buffer", 1, Thrown::Plain, "QJ_ERROR_GENERAL"},
    {"buffer", 538, Thrown::Plain, "QJ_ERROR_CHOOSE_RECIPIENT"},
};

// Status 22 shows how the three checks differ: CheckStatus throws a plain exception,
// CheckExceptionalStatus lets it pass, and CheckBufferTooSmallStatus throws the derived class with
// the length it was given.
TEST(QxException, ChecksThrowByTheirTable) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.check) + " " + std::to_string(c.status));
        const std::string check = c.check;
        const Outcome o = run([&] {
            if (check == "status")
                QX::CheckStatus(c.status);
            else if (check == "exceptional")
                QX::CheckExceptionalStatus(c.status);
            else
                QX::CheckBufferTooSmallStatus(c.status, 120);
        });
        EXPECT_EQ(o.kind, c.kind);
        // With nothing thrown, the remaining fields hold only their defaults, so there is nothing
        // more to compare.
        if (c.kind == Thrown::Nothing)
            continue;
        EXPECT_EQ(o.status, c.status);
        EXPECT_FALSE(o.description.empty());
        if (c.description != nullptr) {
            EXPECT_EQ(o.description, c.description);
        }
        if (c.kind == Thrown::BufferTooSmall) {
            // The 120 passed in the call above must come back unchanged.
            EXPECT_EQ(o.required, 120u);
        }
    }
}

// Names other than the table rows above: whatever the status table gives,
// never empty, and "Unknown error" only where it has no name.
TEST(QxException, EmptyDescriptionBecomesTheStatusName) {
    // Covers both a literal and a std::string as the empty description.
    EXPECT_EQ(QX::Exception(5, "").GetDescription(), QX::Exception(5, std::string()).GetDescription());
    EXPECT_NE(QX::Exception(5, "").GetDescription(), "Unknown error");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with QJ_ERROR_.
    EXPECT_EQ(QX::Exception(5, "").GetDescription().rfind("QJ_ERROR_", 0), 0u);
    // A description that is not empty is kept and the status name is not substituted.
    EXPECT_EQ(QX::Exception(5, "disk on fire").GetDescription(), "disk on fire");
    EXPECT_EQ(QX::Exception(5, "disk on fire").GetStatus(), 5);
    EXPECT_EQ(QX::Exception(99999, "").GetDescription(), "Unknown error");
    // Status 0 gets no QJ_ERROR_ name, although it is the value the checks accept as success.
    EXPECT_EQ(QX::Exception(0, "").GetDescription(), "Unknown error");
}

TEST(QxException, CheckPointer) {
    int x = 0;
    EXPECT_EQ(run([&] { QX::CheckPointer(&x); }).kind, Thrown::Nothing);
    // A null pointer is reported as status 3, with the description taken from the status name.
    const Outcome o = run([] { QX::CheckPointer(nullptr); });
    EXPECT_EQ(o.kind, Thrown::Plain);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.description, "QJ_ERROR_MEMORY");
}

TEST(QxException, BufferTooSmallIsCaughtAsException) {
    try {
        // Only the length is given; the class supplies status 22 and its description itself.
        throw QX::BufferTooSmallException(77);
    } catch (const QX::Exception &e) {
        EXPECT_EQ(e.GetStatus(), 22);
        EXPECT_EQ(e.GetDescription(), "QJ_ERROR_BUFFER_TOO_SMALL");
    }
    try {
        // Here the exception comes from the check rather than a direct throw, and 4096 must reach
        // the handler as the required length.
        QX::CheckBufferTooSmallStatus(22, 4096);
    } catch (const QX::BufferTooSmallException &e) {
        EXPECT_EQ(e.GetRequiredLength(), 4096u);
    }
}

} // namespace
} // namespace qx_exception_test
