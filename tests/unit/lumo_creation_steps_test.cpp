// lumo_creation_steps_test.cpp - what a Lumo library context kept after a
// failing creation step (LIB_CTX_KEEP_ON_ERROR) tells its caller: the error
// text of each failing step against golden texts
// (tests/data/lumo/creation_step_texts.txt), with failures injected through
// the creation seams and by failing one named allocation; nothing is left
// once the context is destroyed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/fixture_sample.h"

namespace lumo_creation_steps_test {
namespace {

using qbr::test::localtest::TempDir;
using namespace qbr::test::lumo;

// ---- one named allocation made to fail --------------------------------------

// The counting provider with one more rule: the first allocation made under
// the armed function name fails (once).  Process-wide, like the counting
// state.
std::string armedName;
std::vector<std::string> *seenNames = nullptr;
void *(*countingMalloc)(ZkU32, ZkMemoryCtx *, ZkU32, const char *, ZkU32) = nullptr;

void *namedMalloc(ZkU32 size, ZkMemoryCtx *table, ZkU32 flags, const char *function, ZkU32 line) {
    if (seenNames != nullptr && function != nullptr)
        seenNames->push_back(function);
    if (!armedName.empty() && function != nullptr && armedName == function) {
        armedName.clear();
        return nullptr;
    }
    return countingMalloc(size, table, flags, function, line);
}

int namedFailureImpl(void *unused, ZkMemoryImplRequest *request, void *unused2) {
    const int status = qbr::test::countingMemoryImpl(unused, request, unused2);
    if (status != 0 || request->out == nullptr)
        return status;
    countingMalloc = request->out->Malloc;
    request->out->Malloc = namedMalloc;
    return 0;
}

// ---- the other seams ---------------------------------------------------------

int refusedAutoSeed(ZkRandomObject **, void *, ZkU32) { return ZK_ERROR_RANDOM_OBJECT; }
ssize_t refusedGetRandom(void *, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}
int refusedTime(ZkLibCtx *, ZkTime *) { return ZK_ERROR_INVALID_TIME; }

// ---- the cases -------------------------------------------------------------

struct Case {
    int line = 0;
    std::string name;
    ZkU32 flags = 0;
    ZkU32 charset = 0;
    std::string policy;   // - file missing url
    std::string password; // - or the text
    std::string inject;   // none autoseed noseed alloc:<function>
    int status = 0;
    std::string text;
};

// Reads the blocks of the case file: "case", "flags" and "status" lines,
// then the text up to "end".
std::vector<Case> readCases() {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/lumo/creation_step_texts.txt");
    EXPECT_TRUE(in.good()) << "creation_step_texts.txt missing";
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    Case current;
    bool inText = false;
    while (std::getline(in, line)) {
        ++number;
        if (inText) {
            if (line == "end") {
                cases.push_back(current);
                current = Case{};
                inText = false;
            } else {
                current.text += line + "\n";
            }
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "case") {
            current.line = number;
            std::getline(words >> std::ws, current.name);
        } else if (key == "flags") {
            std::string flags, charsetKey, policyKey, passwordKey, injectKey;
            words >> flags >> charsetKey >> current.charset >> policyKey >> current.policy >> passwordKey >>
                current.password >> injectKey >> current.inject;
            current.flags = static_cast<ZkU32>(std::stoul(flags, nullptr, 16));
            EXPECT_EQ(charsetKey + policyKey + passwordKey + injectKey, "charsetpolicypasswordinject") << number;
        } else if (key == "status") {
            words >> current.status;
        } else if (key == "text") {
            inText = true;
        } else {
            ADD_FAILURE() << "creation_step_texts.txt line " << number << ": " << line;
        }
    }
    EXPECT_FALSE(inText) << "a text without its end";
    return cases;
}

// Location numbers follow the source: the golden texts write them (L).
std::string maskLocations(const std::string &text) {
    static const std::regex location(R"(\((\d+)\)\n)");
    return std::regex_replace(text, location, "(L)\n");
}

TEST(LumoCreationSteps, KeptContextTellsTheFailingStep) {
    SeamsGuard seams;
    const std::string dir = localTestDir();
    const std::string url = localTestPolicyUrl(dir);
    const std::string policyFile = std::string(QBR_TEST_DATA_DIR) + "/policy/full.xml";
    ZkCurlGlobalInit(); // libcurl's own allocators, not the context's
    const auto cases = readCases();
    ASSERT_FALSE(cases.empty());
    // Each case builds a local test transport (its signing keys): a
    // sanitizer build takes a spread of them.
    const qbr::test::FixtureSample sample(3);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        if (!sample.take(index, cases.size()))
            continue;
        const Case &c = cases[index];
        SCOPED_TRACE("case at line " + std::to_string(c.line) + ": " + c.name);
        qx::resetLibCtxSeams();
        qx::libCtxSeams().memory = namedFailureImpl;
        if (c.inject == "autoseed" || c.inject == "noseed")
            qx::libCtxSeams().autoSeed = refusedAutoSeed;
        if (c.inject == "noseed") {
            qx::libCtxSeams().getRandom = refusedGetRandom;
            qx::libCtxSeams().getTime = refusedTime;
        }
        armedName = c.inject.rfind("alloc:", 0) == 0 ? c.inject.substr(6) : std::string();
        const bool named = !armedName.empty();
        TempDir store;
        const std::string missing = store.file("missing.xml");
        const char *policy = c.policy == "-"         ? nullptr
                             : c.policy == "file"    ? policyFile.c_str()
                             : c.policy == "missing" ? missing.c_str()
                                                     : url.c_str();
        auto &memory = qbr::test::countingMemory();
        memory.reset();
        {
            Lumo lumo(c.flags, c.charset, policy, store.path().c_str(), c.password == "-" ? nullptr : c.password.c_str());
            EXPECT_TRUE(!named || armedName.empty()) << "no allocation was made under " << c.inject.substr(6);
            armedName.clear();
            EXPECT_EQ(lumo.status, c.status);
            if ((c.flags & LIB_CTX_KEEP_ON_ERROR) == 0) {
                EXPECT_EQ(lumo.ctx, nullptr);
            } else {
                ASSERT_NE(lumo.ctx, nullptr);
                const std::string text = maskLocations(qj_GetErrorDetails(lumo.ctx));
                EXPECT_EQ(text, c.text) << "actual text:\n" << text;
            }
        }
        EXPECT_EQ(memory.live.load(), 0);
    }
    qx::resetLibCtxSeams();
    qbr::test::countingMemory().reset();
}

// The steps of a successful creation may meet failures they get over (the
// policy is not in a fresh memory store yet, and is downloaded): none of
// them stays in the caller's text.
TEST(LumoCreationSteps, SuccessLeavesNoRecords) {
    SeamsGuard seams;
    const std::string dir = localTestDir();
    const std::string url = localTestPolicyUrl(dir);
    TempDir store;
    Lumo lumo(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_KEEP_ON_ERROR, 0, url.c_str(),
              store.path().c_str(), nullptr);
    ASSERT_EQ(lumo.status, 0);
    EXPECT_TRUE(errorEntries(lumo.ctx).empty());
    EXPECT_STREQ(qj_GetErrorDetails(lumo.ctx),
                 "(No error details to report. Always call QjGetErrorDetails immediately after any failure.)");
}

} // namespace
} // namespace lumo_creation_steps_test

