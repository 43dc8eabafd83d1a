// Tests of the reader of the local test key server's files: the case table
// of tests/data/localtest/reader_cases.txt (small information files and
// policy templates: keyed values out of order, count-line shapes, count 0,
// the longest lines, hexadecimal pairs in either case across spaces and
// line ends, a broken pair, an early end, CR LF and lone CR in a parameter
// text, the template's replacements), each case read again under an
// instrumented memory table: nothing is left allocated after a failure,
// nothing freed still holds an item's bytes, and every failing allocation
// of a good read fails cleanly; the file checks made on the opened file
// (modes, a directory, links) for both files.  On Windows the file
// checks are those of tests/win/localtest_win32_test.cpp (DACLs, not modes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "quiblumo/quiblumo.h"
#ifdef _WIN32
#include "quiblumo/zk_win32.h"
#endif
#include "support/data_file.h"
#include "support/test_context.h"
#ifdef _WIN32
#include "unit/localtest_support.h"
#endif

namespace localtest_reader_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using Bytes = std::vector<unsigned char>;

std::string dataPath(const std::string &name) { return std::string(QBR_TEST_DATA_DIR) + "/localtest/" + name; }

// Binary mode keeps CR LF and lone CR as they stand in the file. A file that cannot be opened
// gives an empty string and no failure, so a misspelt name in a case table shows up as an empty
// input.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's content and then sets its mode. The stream is a temporary, closed at the end
// of its statement, so the text is on disk before the mode changes and before a reader opens the
// file.
void spill(const std::string &path, const std::string &text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
#ifdef _WIN32
    (void)mode; // what a file's DACL means to the reader: localtest_win32_test.cpp
#else
    // An explicit chmod, because the umask trims the mode of a newly created file: under umask 022
    // a wanted 0666 would come out as 0644 and the refusal cases would test nothing. The assertion
    // returns from this helper alone; the calling test goes on.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
#endif
}

// A private directory, removed with what it holds.
#ifdef _WIN32
using qbr::test::localtest::TempDir;
#else
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qbr-localtest-XXXXXX";
        // mkdtemp writes the chosen name over the six X characters in place, so it needs a
        // writable copy that ends in a zero byte.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr)
            path_ = buffer.data();
    }
    ~TempDir() {
        // The path is empty when mkdtemp failed, and then there is nothing to remove.
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
#endif

// ---------------------------------------------------------------------------
// A memory table that counts live blocks, can fail the n-th allocation and
// looks into every block before it is freed for bytes that must have been
// wiped.

struct ScanState {
    // Blocks handed out less blocks freed. The counters run on across contexts and tests, so a
    // test compares with a value it took itself just before the read.
    std::atomic<long> live{0};
    std::atomic<long> mallocCalls{0};
    // Number of the allocation to refuse, counted on the same running scale as mallocCalls. The
    // count goes up from 0, so -1 matches no call and switches the failures off.
    std::atomic<long> failAt{-1};
    std::atomic<long> unwiped{0};
    std::vector<Bytes> needles; // set while no read runs
};
ScanState g_scan;
// The default table's own functions, kept by scanMemoryImpl and called by the wrappers below.
void *(*g_malloc)(ZkU32, ZkMemoryCtx *, ZkU32, const char *, ZkU32);
void (*g_free)(void *, ZkMemoryCtx *);

void *scanMalloc(ZkU32 size, ZkMemoryCtx *table, ZkU32 flags, const char *function, ZkU32 line) {
    // The refused call is counted as well, but returns before live goes up. With 40 calls made so
    // far, failAt = 43 refuses the third one from now.
    if (++g_scan.mallocCalls == g_scan.failAt.load())
        return nullptr;
    void *block = g_malloc(size, table, flags, function, line);
    if (block != nullptr)
        ++g_scan.live;
    return block;
}

void scanFree(void *block, ZkMemoryCtx *table) {
    if (block == nullptr)
        return;
    // The block is scanned before the default function gets it, since its memory may not be read
    // after that. The owner must therefore have wiped the bytes before calling Free; a wipe inside
    // the default Free would come too late to count.
    ZkU32 size = 0, flags = 0;
    table->GetBufferInfo(block, &size, &flags);
    const auto *bytes = static_cast<const unsigned char *>(block);
    // A block adds one for each needle found in it. An empty needle is skipped because std::search
    // finds it at the start of whatever it searches, which would count as a hit.
    for (const Bytes &needle : g_scan.needles)
        if (!needle.empty() && std::search(bytes, bytes + size, needle.begin(), needle.end()) != bytes + size)
            ++g_scan.unwiped;
    --g_scan.live;
    g_free(block, table);
}

// Growth is built from the table's own Malloc and Free, so that it is counted, can be made to fail
// and has its old block scanned like a direct call.
void *scanRealloc(void *block, ZkU32 size, ZkMemoryCtx *table, const char *function, ZkU32 line) {
    if (block == nullptr)
        return table->Malloc(size, table, ZK_MEM_FLAG_OWNED_COPY, function, line);
    ZkU32 usable = 0, flags = 0;
    table->GetBufferInfo(block, &usable, &flags);
    // A block with enough room is returned as it is, so shrinking neither moves nor allocates.
    if (usable >= size)
        return block;
    void *bigger = table->Malloc(size, table, flags & ZK_MEM_FLAGS_REALLOC_CARRY, function, line);
    // The old block is left allocated and still belongs to the caller, who has to free it after a
    // failed growth.
    if (bigger == nullptr)
        return nullptr;
    table->Memcpy(bigger, block, usable, table);
    // Nothing clears the old block after the copy. If it holds a whole needle, scanFree counts it,
    // so a reader that grows a buffer of item bytes through Realloc fails the test.
    table->Free(block, table);
    return bigger;
}

// Lets the default implementation fill in the table and then puts the wrappers over three of its
// entries; the rest, such as GetBufferInfo and Memcpy, stay the default ones.
int scanMemoryImpl(void *unused, ZkMemoryImplRequest *request, void *unused2) {
    const int status = ZkMemoryImplDefault(unused, request, unused2);
    if (status != 0 || request->out == nullptr)
        return status;
    ZkMemoryCtx *table = request->out;
    // The defaults must be saved before the entries are replaced; saved afterwards, scanMalloc and
    // scanFree would call themselves without end.
    g_malloc = table->Malloc;
    g_free = table->Free;
    table->Malloc = scanMalloc;
    table->Free = scanFree;
    table->Realloc = scanRealloc;
    return 0;
}

// ---------------------------------------------------------------------------

// A library context with the contexts the reader needs.
class ReaderContext {
public:
    explicit ReaderContext(bool withErrors = true, ZkMemoryImpl memory = ZkMemoryImplDefault)
        : tc_(withErrors, memory) {
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
#ifdef _WIN32
        EXPECT_EQ(ZkCreateFileCtx(tc_.ctx(), ZkFileImplWin32, nullptr, &files_), 0);
#else
        EXPECT_EQ(ZkCreateFileCtx(tc_.ctx(), ZkFileImplPOSIX, nullptr, &files_), 0);
#endif
    }
    // The body runs before tc_ is destroyed, so both contexts are released while the library
    // context they were created in still exists.
    ~ReaderContext() {
        ZkDestroyFileCtx(&files_);
        ZkDestroyMpIntCtx(&mp_);
    }
    int load(const std::string &directory, const char *district, ZkLocalTestCtx &record) const {
        // Clears the record without freeing what it points to. A record filled by an earlier load
        // has to go through empty() first, or its blocks are lost.
        record = ZkLocalTestCtx{};
        return CorxLoadKeyServerInfo(tc_.ctx(), directory.c_str(), district, mp_, files_, &record);
    }
    void empty(ZkLocalTestCtx &record) const { CorxLocalTestCtxEmpty(tc_.ctx(), &record); }
    const TestContext &tc() const { return tc_; }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkFileCtx *files_ = nullptr;
};

struct Case {
    int line = 0;
    std::string info;
    std::string policy;
    std::string district; // "" for the default
    int status = 0;
    // Part of the description expected in the first error entry of a failed read; "" leaves the
    // description unchecked.
    std::string description;
    // Expectations as name=value. checkValues compares them after a good read, and secretsOf takes
    // the item bytes from them whatever the status.
    std::vector<std::string> checks;
};

// The table writes a space inside a field as an underscore, so a real underscore cannot be
// expected in a field passed through here.
std::string underscores(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// A row is: information file, policy template, district, status, description, then the checks. A
// "-" stands for minimal.txt, for the default district and for no description. A row with fewer
// than five fields is reported and skipped, and the others still run.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (const DataLine &line : readDataFile("localtest/reader_cases.txt")) {
        if (line.fields.size() < 5) {
            ADD_FAILURE() << "reader_cases.txt line " << line.lineNumber << " is short";
            continue;
        }
        Case c;
        c.line = line.lineNumber;
        c.info = line.fields[0];
        c.policy = line.fields[1] == "-" ? "minimal.txt" : line.fields[1];
        c.district = line.fields[2] == "-" ? "" : line.fields[2];
        c.status = std::stoi(line.fields[3]);
        c.description = line.fields[4] == "-" ? "" : underscores(line.fields[4]);
        // A row of exactly five fields is valid and gives an empty list.
        c.checks.assign(line.fields.begin() + 5, line.fields.end());
        out.push_back(c);
    }
    return out;
}

// The case's files in dir, mode 0600.
void placeCase(const TempDir &dir, const Case &c) {
    const std::string district = c.district.empty() ? "localtest.qro" : c.district;
    // The district is part of the information file's name, while the policy template has one fixed
    // name for all districts.
    spill(dir.file("ksinfo." + district + ".txt"), slurp(dataPath("reader/" + c.info)), 0600);
    spill(dir.file("ksinfo.localtest.policy.txt"), slurp(dataPath("policy/" + c.policy)), 0600);
}

// A null pointer reads as "-", so that a row can expect a text to be absent.
std::string textOf(const char *text) { return text == nullptr ? "-" : text; }

// Goes by the stored length and not by a terminator, and shows line ends as digits: CR LF becomes
// 0d0a.
std::string hexOf(const char *text, std::uint32_t length) {
    if (text == nullptr)
        return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t i = 0; i < length; ++i) {
        // The cast matters where char is signed: byte 0xE2 would be -30, and shifted right by four
        // a negative index into digits.
        out += digits[static_cast<unsigned char>(text[i]) >> 4];
        out += digits[static_cast<unsigned char>(text[i]) & 15];
    }
    return out;
}

void checkValues(const Case &c, const ZkLocalTestCtx &record) {
    for (const std::string &check : c.checks) {
        // Splits at the first equals sign, so a value may contain more of them, as a URL with a
        // query does.
        const auto eq = check.find('=');
        ASSERT_NE(eq, std::string::npos) << check;
        const std::string name = check.substr(0, eq);
        const std::string want = check.substr(eq + 1);
        SCOPED_TRACE(check);
        // Here item22=abcdef0a means index 22 and the four bytes ab cd ef 0a. The index is checked
        // against kKeptItems before it is used on the array.
        if (name.rfind("item", 0) == 0) {
            const int index = std::stoi(name.substr(4));
            ASSERT_LT(index, static_cast<int>(qbr::localtest::kKeptItems));
            const ZkItem &item = record.items[index];
            EXPECT_EQ(Bytes(item.data, item.data + item.len), fromHex(want));
            // An item of length 0 must have a null pointer, and a null pointer must go with length
            // 0.
            EXPECT_EQ(item.len == 0, item.data == nullptr);
        } else if (name == "params") {
            EXPECT_EQ(hexOf(record.paramsText, record.paramsTextLength), want);
        } else if (name == "ietf") {
            EXPECT_EQ(hexOf(record.ietfParamsText, record.ietfParamsTextLength), want);
        } else if (name == "orig") {
            EXPECT_EQ(textOf(record.origDistrictName), underscores(want));
        } else if (name == "ietfname") {
            EXPECT_EQ(textOf(record.ietfDistrictName), underscores(want));
        } else if (name == "policyurl") {
            EXPECT_EQ(textOf(record.policyUrl), want);
        } else if (name == "jkt") {
            EXPECT_EQ(textOf(record.jktUrl), want);
        } else if (name == "policy") {
            // The value names a file under policy/ that holds the whole expected text, as the text
            // is too long for a field.
            EXPECT_EQ(textOf(record.policyText), slurp(dataPath("policy/" + want)));
        } else {
            ADD_FAILURE() << "unknown check " << name;
        }
    }
}

// The item bytes a case reads: none of them may outlive the read in a freed
// block.
std::vector<Bytes> secretsOf(const Case &c) {
    std::vector<Bytes> out;
    for (const std::string &check : c.checks)
        if (check.rfind("item", 0) == 0) {
            Bytes bytes = fromHex(check.substr(check.find('=') + 1));
            // A single byte would turn up by chance in unrelated blocks and be counted as a
            // leftover.
            if (bytes.size() >= 2)
                out.push_back(bytes);
        }
    return out;
}

TEST(LocalTestReader, CaseTable) {
    const std::vector<Case> all = cases();
    ASSERT_FALSE(all.empty());
    for (const Case &c : all) {
        SCOPED_TRACE("reader_cases.txt line " + std::to_string(c.line) + " (" + c.info + ", " + c.policy + ")");
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        placeCase(dir, c);
        ReaderContext reader;
        ZkLocalTestCtx record{};
        const int status = reader.load(dir.path(), c.district.empty() ? nullptr : c.district.c_str(), record);
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_STREQ(record.districtName, c.district.empty() ? "localtest.qro" : c.district.c_str());
            checkValues(c, record);
            reader.empty(record);
        } else {
            const auto entries = reader.tc().lastEntries();
            ASSERT_FALSE(entries.empty());
            const char *description = entries.front().description;
            if (!c.description.empty()) {
                EXPECT_NE(std::string(description != nullptr ? description : "").find(c.description),
                          std::string::npos)
                    << (description != nullptr ? description : "(none)");
            }
        }
        // A failed read leaves the record empty.
        const ZkLocalTestCtx zero{};
        // Good reads arrive here too, after empty(), so this also checks that empty() sets the
        // whole record back to zero and leaves no stale pointer or length.
        EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    }
}

TEST(LocalTestReader, NothingLeftAndNothingUnwiped) {
    for (const Case &c : cases()) {
        SCOPED_TRACE("reader_cases.txt line " + std::to_string(c.line));
        TempDir dir;
        placeCase(dir, c);
        ReaderContext reader(false, scanMemoryImpl);
        g_scan.needles = secretsOf(c);
        g_scan.unwiped = 0;
        g_scan.failAt = -1;
        // Taken after the reader's contexts exist, so their own blocks are on both sides of the
        // comparison and cancel out.
        const long before = g_scan.live.load();
        ZkLocalTestCtx record{};
        const int status = reader.load(dir.path(), c.district.empty() ? nullptr : c.district.c_str(), record);
        EXPECT_EQ(status, c.status);
        if (status == 0)
            reader.empty(record);
        EXPECT_EQ(g_scan.live.load(), before) << "blocks left by the read";
        EXPECT_EQ(g_scan.unwiped.load(), 0) << "freed blocks still holding item bytes";
        // Cleared before the reader goes out of scope, so that tearing down its contexts is not
        // scanned.
        g_scan.needles.clear();
    }
}

// Every allocation of a good read failing in turn: a failure each time,
// nothing left, nothing unwiped.
TEST(LocalTestReader, EachFailingAllocation) {
    Case c;
    c.info = "ok_items.txt";
    c.policy = "growth.txt";
    // No values are compared in this test; the checks serve as the needles for secretsOf, one of
    // four bytes and one of three.
    c.checks = {"item22=abcdef0a", "item26=5ec2e7"};
    TempDir dir;
    placeCase(dir, c);
    ReaderContext reader(false, scanMemoryImpl);
    g_scan.needles = secretsOf(c);
    g_scan.failAt = -1;
    // A first read with no failures measures how many allocations there are to refuse. The count
    // spans empty() as well, and the loop expects the read itself to fail for each number up to
    // it.
    long start = g_scan.mallocCalls.load();
    ZkLocalTestCtx record{};
    ASSERT_EQ(reader.load(dir.path(), nullptr, record), 0);
    reader.empty(record);
    const long calls = g_scan.mallocCalls.load() - start;
    // Guards against a loop that passes because it hardly ran, for instance if the wrappers were
    // not in place.
    ASSERT_GT(calls, 10);
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        g_scan.unwiped = 0;
        const long before = g_scan.live.load();
        // Turns the position within this read into the running number: with 500 calls made and n =
        // 3, call 503 is refused.
        g_scan.failAt = g_scan.mallocCalls.load() + n;
        const int status = reader.load(dir.path(), nullptr, record);
        // Switched off at once, so that a read which ended before its n-th allocation does not
        // leave the failure waiting for a later one.
        g_scan.failAt = -1;
        EXPECT_NE(status, 0);
        // The record is not emptied after the failed read, so the read itself must have given back
        // what it had allocated.
        EXPECT_EQ(g_scan.live.load(), before);
        EXPECT_EQ(g_scan.unwiped.load(), 0);
    }
    g_scan.needles.clear();
}

#ifndef _WIN32
// Modes of either file and what stands in its place.
TEST(LocalTestReader, FileChecks) {
    struct Shape {
        const char *name;
        mode_t mode;
        int status;
    };
    // The refused modes are those with the write bit for others (0002). Write permission for the
    // group passes, as 0664 shows, and the owner needs no write permission, as 0400 shows.
    const Shape shapes[] = {
        {"0600", 0600, 0},  {"0640", 0640, 0},  {"0644", 0644, 0},  {"0664", 0664, 0},
        {"0400", 0400, 0},  {"0602", 0602, ZK_ERROR_FILE_ATTRIBUTES}, {"0666", 0666, ZK_ERROR_FILE_ATTRIBUTES},
        {"0622", 0622, ZK_ERROR_FILE_ATTRIBUTES},
    };
    const std::string info = slurp(dataPath("reader/ok_empty.txt"));
    const std::string policy = slurp(dataPath("policy/minimal.txt"));
    const std::string names[] = {"ksinfo.localtest.qro.txt", "ksinfo.localtest.policy.txt"};
    // 0 puts the information file to the test and 1 the policy template. The other file is good
    // each time, so the status comes from the one under test.
    for (int which = 0; which < 2; ++which) {
        for (const Shape &shape : shapes) {
            SCOPED_TRACE(names[which] + " mode " + shape.name);
            TempDir dir;
            spill(dir.file(names[0]), info, which == 0 ? shape.mode : 0600);
            spill(dir.file(names[1]), policy, which == 1 ? shape.mode : 0600);
            ReaderContext reader;
            ZkLocalTestCtx record{};
            EXPECT_EQ(reader.load(dir.path(), nullptr, record), shape.status);
            reader.empty(record);
        }
        // A directory in the file's place.
        {
            SCOPED_TRACE(names[which] + " a directory");
            TempDir dir;
            spill(dir.file(names[1 - which]), which == 0 ? policy : info, 0600);
            // Mode 0700 gives others no write permission, so the refusal is due to the directory
            // and not to its mode.
            ASSERT_EQ(::mkdir(dir.file(names[which]).c_str(), 0700), 0);
            ReaderContext reader;
            ZkLocalTestCtx record{};
            EXPECT_EQ(reader.load(dir.path(), nullptr, record), ZK_ERROR_FILE_ATTRIBUTES);
        }
        // A link to a file everyone may write, and a link to a good one.
        for (mode_t target : {mode_t(0666), mode_t(0600)}) {
            // The mode is printed in decimal here: 438 is 0666 and 384 is 0600.
            SCOPED_TRACE(names[which] + " a link to a file of mode " + std::to_string(target));
            TempDir dir;
            spill(dir.file(names[1 - which]), which == 0 ? policy : info, 0600);
            spill(dir.file("target.txt"), which == 0 ? info : policy, target);
            ASSERT_EQ(::symlink(dir.file("target.txt").c_str(), dir.file(names[which]).c_str()), 0);
            ReaderContext reader;
            ZkLocalTestCtx record{};
            // The target's mode decides, not the link's. On Linux a link itself shows mode 0777,
            // so a check made on the link would refuse the good target too.
            EXPECT_EQ(reader.load(dir.path(), nullptr, record), target == 0666 ? ZK_ERROR_FILE_ATTRIBUTES : 0);
            reader.empty(record);
        }
    }
}

#endif

// The policy templates of the independent model's case table
// (tests/tools/policy_template_model.py): the reader gives the model's
// text, or refuses alike.
TEST(LocalTestReader, PolicyTemplateAgainstTheModel) {
    const std::vector<DataLine> rows = readDataFile("localtest/policy_template_cases.txt");
    ASSERT_FALSE(rows.empty());
    const std::string info = slurp(dataPath("reader/ok_empty.txt"));
    ReaderContext reader;
    TempDir dir; // one for all cases: each writes the files it reads
    for (const DataLine &row : rows) {
        // Fields: case name, district, expected status, template in hex, expected text in hex. A
        // "-" in either of the last two is an empty text.
        ASSERT_EQ(row.fields.size(), 5u) << "policy_template_cases.txt line " << row.lineNumber;
        SCOPED_TRACE("policy_template_cases.txt " + row.fields[0]);
        const std::string &district = row.fields[1];
        const int want = std::stoi(row.fields[2]);
        const Bytes input = row.fields[3] == "-" ? Bytes() : fromHex(row.fields[3]);
        const Bytes expected = row.fields[4] == "-" ? Bytes() : fromHex(row.fields[4]);
        spill(dir.file("ksinfo." + district + ".txt"), info, 0600);
        spill(dir.file("ksinfo.localtest.policy.txt"), std::string(input.begin(), input.end()), 0600);
        ZkLocalTestCtx record{};
        ASSERT_EQ(reader.load(dir.path(), district.c_str(), record), want);
        if (want == 0) {
            // Must stop the test here, since building a std::string from a null pointer is
            // undefined.
            ASSERT_NE(record.policyText, nullptr);
            EXPECT_EQ(std::string(record.policyText), std::string(expected.begin(), expected.end()));
        }
        reader.empty(record);
    }
}

TEST(LocalTestReader, MissingFile) {
    TempDir dir;
    // The template is in place, so the missing information file is the one thing that can cause
    // the status.
    spill(dir.file("ksinfo.localtest.policy.txt"), slurp(dataPath("policy/minimal.txt")), 0600);
    ReaderContext reader;
    ZkLocalTestCtx record{};
    EXPECT_EQ(reader.load(dir.path(), nullptr, record), ZK_ERROR_FILE_DOES_NOT_EXIST);
    // The district name chooses the information file.
    spill(dir.file("ksinfo.other.qro.txt"), slurp(dataPath("reader/ok_empty.txt")), 0600);
    // A file for another district does not stand in for the default one, so the same call still
    // fails.
    EXPECT_EQ(reader.load(dir.path(), nullptr, record), ZK_ERROR_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(reader.load(dir.path(), "other.qro", record), 0);
    EXPECT_STREQ(record.districtName, "other.qro");
    reader.empty(record);
}

} // namespace
} // namespace localtest_reader_test
