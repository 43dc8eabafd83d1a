// qx_tarnix_fake_test.cpp - the secure-file members of QX::LibraryContext
// against the scripted Lumo stand-in: first sizes (100 bytes for the path
// and the signer report; 10 names of 256 bytes), one retry at the reported
// length + 1 (the recipient count x 512 for the listing) and never a third
// call, the range check of the recipient count, texts holding a NUL
// refused before any call, what each form passes (sender "" or absent, the
// authentication record, the option) and ReadTarnix's two strings, path
// first.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx_fake_lumo_tarnix.h"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_library_context.hpp"

namespace qx_tarnix_fake_test {
namespace {
using namespace qx_fake;

const std::vector<std::string> kRecipients = {"bob@a.example", "carol@a.example", "dave@a.example"};
constexpr unsigned kV1 = TARNIX_VERSION_1;
constexpr unsigned kV2 = TARNIX_VERSION_2;

// The four methods with a path buffer: their Lumo function and what they
// return as the output path ("" for the form without result).
struct Method {
    const char *name;
    const char *function;
    std::function<std::string(QX::LibraryContext &)> run;
};

std::vector<Method> pathMethods() {
    return {
        {"CreateTarnix, method and information", "QxCreateTarnix",
         [](QX::LibraryContext &c) { return c.CreateTarnix(kV1, "in", "out", kRecipients, 3, "al", "m", "i"); }},
        {"CreateTarnix, record", "qxAuth_CreateTarnix",
         [](QX::LibraryContext &c) {
             c.CreateTarnix(kV2, "in", "out", kRecipients, 3, "", 2, "", "u", "p");
             return std::string();
         }},
        {"ReadTarnix, method and information", "QxReadTarnix",
         [](QX::LibraryContext &c) { return c.ReadTarnix(kV1, "in", "out", "bob", 0, "m", "i").at(0); }},
        {"ReadTarnix, record", "qxAuth_ReadTarnix",
         [](QX::LibraryContext &c) { return c.ReadTarnix(kV2, "in", "out", "bob", 0, 1, "s", "", "").at(0); }},
    };
}

bool returnsPath(const Method &m) { return std::string(m.function) != "qxAuth_CreateTarnix"; }

using QxTarnixFake = QxFakeLumoTarnix;

TEST_F(QxTarnixFake, PathThatFitsTakesOneCallOf100Bytes) {
    for (const Method &m : pathMethods()) {
        SCOPED_TRACE(m.name);
        g.calls.clear();
        const std::string path(99, 'p');
        g.answers.push_back({kModel, path});
        EXPECT_EQ(m.run(*ctx_), returnsPath(m) ? path : "");
        ASSERT_EQ(g.calls.size(), 1u);
        EXPECT_EQ(g.calls[0].function, m.function);
        EXPECT_EQ(g.calls[0].size, 100u);
    }
}

TEST_F(QxTarnixFake, LongerPathIsRetriedOnceAtReportedPlusOne) {
    for (const Method &m : pathMethods()) {
        SCOPED_TRACE(m.name);
        g.calls.clear();
        const std::string path(100, 'L');  // the terminator does not fit
        g.answers.push_back({kModel, path});
        g.answers.push_back({kModel, path});
        EXPECT_EQ(m.run(*ctx_), returnsPath(m) ? path : "");
        EXPECT_EQ(sizes(), (std::vector<uint32_t>{100, 101}));
    }
}

TEST_F(QxTarnixFake, SecondTooSmallIsThrownWithoutAThirdCall) {
    for (const Method &m : pathMethods()) {
        SCOPED_TRACE(m.name);
        g.calls.clear();
        g.answers.push_back({22, "", 300});
        g.answers.push_back({22, "", 900});
        std::string description;
        EXPECT_EQ(thrownStatus([&] { m.run(*ctx_); }, &description), 22);
        EXPECT_EQ(description, "QJ_ERROR_BUFFER_TOO_SMALL");
        EXPECT_EQ(sizes(), (std::vector<uint32_t>{100, 301}));
    }
}

TEST_F(QxTarnixFake, FailureStatusIsThrownWithItsNameAfterOneCall) {
    for (const Method &m : pathMethods()) {
        SCOPED_TRACE(m.name);
        g.calls.clear();
        g.answers.push_back({542, "", 0});
        std::string description;
        EXPECT_EQ(thrownStatus([&] { m.run(*ctx_); }, &description), 542);
        EXPECT_EQ(description, "QJ_ERROR_INVALID_TARNIX_MSG");
        EXPECT_EQ(g.calls.size(), 1u);
    }
}

// A signer report longer than 99 characters: both buffers are replaced by
// buffers of their own reported length + 1 (the report's size counts its
// terminator), and the two strings come back path first.
TEST_F(QxTarnixFake, ReadRetriesBothBuffersAndReturnsThePathFirst) {
    gTarnix.report = "1:" + std::string(150, 's') + ":localtest.qro";
    const std::string path = "/tmp/plain.out";
    g.answers.push_back({kModel, path});
    g.answers.push_back({kModel, path});
    const std::vector<std::string> got = ctx_->ReadTarnix(kV1, "in", "out", "bob", 0, "m", "i");
    EXPECT_EQ(got, (std::vector<std::string>{path, gTarnix.report}));
    ASSERT_EQ(g.calls.size(), 2u);
    EXPECT_EQ(gTarnix.signerSize, gTarnix.report.size() + 2);
    EXPECT_EQ(gTarnix.pathSize, path.size() + 1);

    // An unsigned file: an empty report, still two strings.
    gTarnix.report.clear();
    g.answers.push_back({kModel, path});
    EXPECT_EQ(ctx_->ReadTarnix(kV2, "in", "out", "bob", 0, 1, "s", "", ""),
              (std::vector<std::string>{path, ""}));
}

TEST_F(QxTarnixFake, CreateWithACountBeyondTheListCallsNothing) {
    for (unsigned count : {4u, 100u}) {
        SCOPED_TRACE(count);
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0)
                    ctx_->CreateTarnix(kV1, "in", "out", kRecipients, count, "al", "m", "i");
                else
                    ctx_->CreateTarnix(kV1, "in", "out", kRecipients, count, "al", 1, "s", "", "");
                ADD_FAILURE() << "no std::out_of_range";
            } catch (const std::out_of_range &e) {
                EXPECT_STREQ(e.what(), "vector::_M_range_check");
            }
        }
    }
    EXPECT_TRUE(g.calls.empty());
    // A smaller count passes only the first entries.
    g.answers.push_back({kModel, "out"});
    ctx_->CreateTarnix(kV1, "in", "out", kRecipients, 2, "al", "m", "i");
    EXPECT_EQ(gTarnix.recipients, (std::vector<std::string>{kRecipients[0], kRecipients[1]}));
    EXPECT_EQ(gTarnix.count, 2u);
}

// What each form hands the Lumo API: the sender's characters (also "")
// with method and information, NULL for an empty sender with a record;
// the record field for field; the version and the unused option.
TEST_F(QxTarnixFake, FormsPassTheirArguments) {
    g.answers.push_back({kModel, "o"});
    ctx_->CreateTarnix(kV1, "in.bin", "o", kRecipients, 3, "", "SharedSecret", "sec");
    EXPECT_EQ(gTarnix.sender, std::optional<std::string>(""));
    EXPECT_EQ(gTarnix.version, kV1);
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"in.bin", "o", "SharedSecret", "sec"}));
    EXPECT_EQ(gTarnix.recipients, kRecipients);

    g.answers.push_back({kModel, "o"});
    ctx_->CreateTarnix(kV2, "in.bin", "o", kRecipients, 3, "", 2, "", "user", "pw");
    EXPECT_EQ(gTarnix.sender, std::nullopt);
    EXPECT_EQ(gTarnix.version, kV2);
    EXPECT_EQ(g.auth.method, 2u);
    EXPECT_EQ(g.authTexts[0], "");
    EXPECT_EQ(g.authTexts[1], "user");
    EXPECT_EQ(g.authTexts[2], "pw");

    g.answers.push_back({kModel, "o"});
    ctx_->CreateTarnix(kV2, "in.bin", "o", kRecipients, 1, "al@a.example", 1, "sec", "", "");
    EXPECT_EQ(gTarnix.sender, std::optional<std::string>("al@a.example"));
    EXPECT_EQ(g.auth.method, 1u);
    EXPECT_EQ(g.authTexts[0], "sec");

    g.answers.push_back({kModel, "o"});
    ctx_->ReadTarnix(kV2, "f.tnx", "o", "bob", 77, "UserPassword", "u:p");
    EXPECT_EQ(gTarnix.option, 77u);
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"f.tnx", "o", "bob", "UserPassword", "u:p"}));

    g.answers.push_back({kModel, "o"});
    ctx_->ReadTarnix(kV1, "f.tnx", "o", "", 5, 2, "", "u", "");
    EXPECT_EQ(gTarnix.option, 5u);
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"f.tnx", "o", ""}));
    EXPECT_EQ(g.auth.method, 2u);
    EXPECT_EQ(g.authTexts[2], "");
}

// A NUL inside any text would cut it short at the C boundary (another
// path, another person): 17 before any call.
TEST_F(QxTarnixFake, TextsHoldingANulAreRefusedBeforeAnyCall) {
    const std::string cut("out\0.evil", 9);
    std::vector<std::string> badList = kRecipients;
    badList[1] = std::string("carol\0@b.example", 16);
    const std::vector<std::function<void()>> calls = {
        [&] { ctx_->CreateTarnix(kV1, cut, "o", kRecipients, 3, "al", "m", "i"); },
        [&] { ctx_->CreateTarnix(kV1, "in", cut, kRecipients, 3, "al", "m", "i"); },
        [&] { ctx_->CreateTarnix(kV1, "in", "o", badList, 3, "al", "m", "i"); },
        [&] { ctx_->CreateTarnix(kV1, "in", "o", kRecipients, 3, cut, "m", "i"); },
        [&] { ctx_->CreateTarnix(kV1, "in", "o", kRecipients, 3, "al", "m", cut); },
        [&] { ctx_->CreateTarnix(kV2, "in", "o", kRecipients, 3, cut, 1, "s", "", ""); },
        [&] { ctx_->CreateTarnix(kV2, "in", "o", badList, 3, "", 1, "s", "", ""); },
        [&] { ctx_->CreateTarnix(kV2, "in", "o", kRecipients, 3, "", 2, "", "u", cut); },
        [&] { ctx_->ReadTarnix(kV1, "in", cut, "bob", 0, "m", "i"); },
        [&] { ctx_->ReadTarnix(kV1, "in", "o", cut, 0, "m", "i"); },
        [&] { ctx_->ReadTarnix(kV1, "in", "o", "bob", 0, 1, cut, "", ""); },
        [&] { ctx_->GetTarnixAccessList(kV1, cut); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(thrownStatus(calls[i]), 17);
    }
    EXPECT_TRUE(g.calls.empty());
    // Only the first count entries are looked at.
    g.answers.push_back({kModel, "o"});
    ctx_->CreateTarnix(kV1, "in", "o", badList, 1, "al", "m", "i");
}

// The listing: 10 entries of 256 bytes first; more recipients, or a name
// of 256 bytes or more, lead to one more call with as many entries as the
// file has recipients, 512 bytes each; a name of 512 bytes or more is
// thrown as 22.  Missing entries come back empty.
TEST_F(QxTarnixFake, ListingSizes) {
    const struct {
        const char *label;
        std::vector<std::string> names;
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> counts;
        int status;
    } cases[] = {
        {"3 names", {"a@x", "b@x", "c@x"}, {256}, {10}, 0},
        {"10 names", std::vector<std::string>(10, "n@x"), {256}, {10}, 0},
        {"11 names", std::vector<std::string>(11, "n@x"), {256, 512}, {10, 11}, 0},
        {"a 300-byte name", {"a@x", std::string(300, 'l')}, {256, 512}, {10, 2}, 0},
        {"a 255-byte name", {std::string(255, 'l')}, {256}, {10}, 0},
        {"a 511-byte name", {std::string(511, 'l')}, {256, 512}, {10, 1}, 0},
        {"a 512-byte name", {"a@x", std::string(512, 'l')}, {256, 512}, {10, 2}, 22},
        {"a missing entry", {"a@x", "", "c@x"}, {256}, {10}, 0},
        {"no recipients", {}, {256}, {10}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        g.calls.clear();
        gTarnix.names = c.names;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            g.answers.push_back({kModel});
        std::vector<std::string> got;
        EXPECT_EQ(thrownStatus([&] { got = ctx_->GetTarnixAccessList(kV2, "f.tnx"); }), c.status);
        EXPECT_EQ(sizes(), c.sizes);
        std::vector<uint32_t> counts;
        for (const Call &call : g.calls)
            counts.push_back(call.count);
        EXPECT_EQ(counts, c.counts);
        if (c.status == 0) {
            EXPECT_EQ(got, c.names);
        }
    }
    EXPECT_EQ(gTarnix.version, kV2);
}

TEST_F(QxTarnixFake, ListingFailureIsThrownAfterOneCall) {
    g.answers.push_back({20, "", 0});
    std::string description;
    EXPECT_EQ(thrownStatus([&] { ctx_->GetTarnixAccessList(kV1, "f.tnx"); }, &description), 20);
    EXPECT_EQ(description, "QJ_ERROR_INVALID_ENCODING");
    EXPECT_EQ(g.calls.size(), 1u);
}

} // namespace
} // namespace qx_tarnix_fake_test
