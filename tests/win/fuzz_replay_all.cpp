// fuzz_replay_all.cpp - the Windows replay of the fuzz corpora: each target
// named runs over every file of CORPUS_ROOT/<target>/, in name order, all in
// this one process (under wine a process start costs about 0.3 s, most
// replays a few milliseconds).  The targets are those of the generated table
// (fuzz_replay_targets_win32.cpp).
//
//   qbr_fuzz_replay_win32 CORPUS_ROOT TARGET...
//
// Each input is given from an exactly sized heap copy.  A broken invariant
// aborts inside the target (fuzz/fuzz_check.h); a target with an empty or
// missing corpus fails the run, since a replay that ran nothing would pass
// for the wrong reason.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

struct QbrReplayTarget {
    const char *name;
    int (*one)(const std::uint8_t *, std::size_t);
};
extern const QbrReplayTarget kQbrReplayTargets[];
extern const std::size_t kQbrReplayTargetCount;

namespace {

namespace fs = std::filesystem;

// Runs every regular file of dir through target; answers how many ran, or
// -1 when a file could not be read.
long runCorpus(const QbrReplayTarget &target, const fs::path &dir) {
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.string().c_str());
            return -1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        target.one(exact.get(), bytes.size());
    }
    return static_cast<long>(files.size());
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_ROOT TARGET...\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    long total = 0;
    int failed = 0;
    for (int arg = 2; arg < argc; ++arg) {
        const QbrReplayTarget *found = nullptr;
        for (std::size_t i = 0; i < kQbrReplayTargetCount; ++i)
            if (std::strcmp(kQbrReplayTargets[i].name, argv[arg]) == 0)
                found = &kQbrReplayTargets[i];
        if (found == nullptr) {
            std::fprintf(stderr, "replay: no target %s in this program\n", argv[arg]);
            ++failed;
            continue;
        }
        const QbrReplayTarget &target = *found;
        const auto start = std::chrono::steady_clock::now();
        const long runs = runCorpus(target, root / target.name);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("replay: %-28s %5ld inputs %7lld ms\n", target.name, runs < 0 ? 0 : runs,
                    static_cast<long long>(ms));
        std::fflush(stdout);
        if (runs <= 0) {
            std::fprintf(stderr, "replay: %s: no corpus ran\n", target.name);
            ++failed;
        } else {
            total += runs;
        }
    }
    std::printf("replay: %d targets, %ld inputs, no invariant broken\n", argc - 2, total);
    return failed == 0 ? 0 : 1;
}
