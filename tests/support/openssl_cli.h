// openssl_cli.h - running the `openssl` command line from tests.
//
// Commands are built by the tests from fixed words, hex and the paths of our
// own temporary files: nothing from outside reaches the shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qbr::test {

// True when `openssl version` runs (asked once per process).
bool opensslAvailable();

// An empty file made with mkstemp under $TMPDIR (or /tmp), removed when the
// object goes.  path() is "" when it could not be made.
class TempFile {
public:
    TempFile();
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Writes data as the whole of path; false when that fails.
bool writeFile(const std::string &path, const std::vector<unsigned char> &data);

// The whole of path; empty when it cannot be read.
std::vector<unsigned char> readFile(const std::string &path);

// Runs command through the shell and returns its standard output; status
// receives pclose's result (-1 when the command could not be started).
std::string runCommand(const std::string &command, int &status);

// As above, but throws std::runtime_error naming the command when it cannot
// be started or exits with a failure.
std::string runCommand(const std::string &command);

// `openssl <arguments> -in <input file> -out <output file> 2>/dev/null` with
// input in the input file: the output file's bytes, or nullopt when the
// command fails.
std::optional<std::vector<unsigned char>> opensslFilter(const std::string &arguments,
                                                        const std::vector<unsigned char> &input);

} // namespace qbr::test
