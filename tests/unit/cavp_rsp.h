// cavp_rsp.h - the cases of a NIST CAVP signature-verification response
// file (SigVer.rsp, as NIST publishes it: CRLF lines, '#' comments,
// "[...]" set headers, "Name = value" lines).  A case starts at its Msg
// line and ends at its Result line; the values a set states before its
// first case (the P, Q, G of a DSA set) go with every case of the set.
// The set counts per set record what a runner did with each of them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_file.h"

namespace cavp {

struct Case {
    std::string set; // the header as written, e.g. "[P-192,SHA-1]"
    int line = 0;    // of its Result line
    std::map<std::string, std::string> values;
    // "P" or "F" (the first letter of the Result value; the rest is NIST's
    // note of what was changed).
    std::string result() const { return values.at("Result").substr(0, 1); }
};

inline std::vector<Case> readSigVer(const std::string &name) {
    std::vector<Case> cases;
    std::string set;
    std::map<std::string, std::string> setValues;
    Case current;
    bool inCase = false;
    for (const auto &line : qbr::test::readDataFile(name)) {
        const auto &f = line.fields;
        if (f[0].front() == '[') {
            set.clear();
            for (const auto &field : f)
                set += (set.empty() ? "" : " ") + field;
            setValues.clear();
            inCase = false;
            continue;
        }
        if (f.size() < 3 || f[1] != "=") {
            ADD_FAILURE() << name << ":" << line.lineNumber << ": not a \"Name = value\" line";
            continue;
        }
        std::string value = f[2];
        for (std::size_t i = 3; i < f.size(); ++i)
            value += " " + f[i];
        if (f[0] == "Msg") {
            current = Case{set, 0, setValues};
            inCase = true;
        }
        (inCase ? current.values : setValues)[f[0]] = value;
        if (inCase && f[0] == "Result") {
            current.line = line.lineNumber;
            cases.push_back(current);
            inCase = false;
        }
    }
    return cases;
}

// What a runner did with the cases of one set.
struct SetCount {
    int passAgreed = 0; // the file says P and the library verified
    int failAgreed = 0; // the file says F and the library refused
    int disagreed = 0;
    int notClaimed = 0; // a set the library does not claim: not run
};

// One line per set, "<set>: P agreed a, F agreed b[, disagreed c]" or
// "<set>: not claimed n", recorded as the test's properties.
inline void recordCounts(const std::map<std::string, SetCount> &counts) {
    for (const auto &[set, c] : counts) {
        std::string text;
        if (c.notClaimed != 0)
            text = "not claimed " + std::to_string(c.notClaimed);
        else
            text = "P agreed " + std::to_string(c.passAgreed) + ", F agreed " + std::to_string(c.failAgreed);
        if (c.disagreed != 0)
            text += ", disagreed " + std::to_string(c.disagreed);
        ::testing::Test::RecordProperty(set, text);
    }
}

// The digests of the sets the library claims, by the files' names, with
// OpenSSL's names for them.
inline const std::map<std::string, std::string> kClaimedDigests = {
    {"SHA-1", "SHA1"}, {"SHA-224", "SHA224"}, {"SHA-256", "SHA256"}};

// Runs every case of file: verify(c) answers no value for a case of a set
// the library does not claim (counted, not run), else whether the library
// verified it, which must be the file's P or F.  *claimedSets = how many
// claimed sets the file has.
template <typename Verify>
std::map<std::string, SetCount> runFile(const std::string &file, Verify &&verify, int *claimedSets) {
    std::map<std::string, SetCount> counts;
    std::set<std::string> claimed;
    for (const Case &c : readSigVer(file)) {
        SCOPED_TRACE(file + ":" + std::to_string(c.line) + " " + c.set);
        SetCount &count = counts[file + " " + c.set];
        const std::optional<bool> accepted = verify(c);
        if (!accepted) {
            ++count.notClaimed;
            continue;
        }
        claimed.insert(c.set);
        const bool pass = c.result() == "P";
        EXPECT_EQ(*accepted, pass) << c.values.at("Result");
        ++(*accepted != pass ? count.disagreed : pass ? count.passAgreed : count.failAgreed);
    }
    *claimedSets = static_cast<int>(claimed.size());
    return counts;
}

// What a file holds: its claimed sets, and the P, F and not-claimed cases
// over all of them (its Result lines counted per set).
struct FileTotals {
    std::string file;
    int claimedSets, pass, fail, notClaimed;
};

// Runs the file through runFile and checks it against expected: every
// claimed set ran all of its 15 cases, none disagreed, the totals are the
// file's; the counts are recorded as the test's properties.
template <typename Verify>
void expectFile(const FileTotals &expected, Verify &&verify) {
    int claimedSets = 0;
    const auto counts = runFile(expected.file, verify, &claimedSets);
    EXPECT_EQ(claimedSets, expected.claimedSets) << expected.file;
    int pass = 0, fail = 0, notClaimed = 0;
    for (const auto &[set, c] : counts) {
        if (c.notClaimed == 0) {
            EXPECT_EQ(c.passAgreed + c.failAgreed, 15) << set;
        }
        EXPECT_EQ(c.disagreed, 0) << set;
        pass += c.passAgreed;
        fail += c.failAgreed;
        notClaimed += c.notClaimed;
    }
    EXPECT_EQ(pass, expected.pass) << expected.file;
    EXPECT_EQ(fail, expected.fail) << expected.file;
    EXPECT_EQ(notClaimed, expected.notClaimed) << expected.file;
    recordCounts(counts);
}

} // namespace cavp
