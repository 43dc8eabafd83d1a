// openssl_cli.cpp - the openssl command line from tests.
#include "support/openssl_cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qbr::test {

bool opensslAvailable() {
    static const bool available = std::system("openssl version > /dev/null 2>&1") == 0;
    return available;
}

TempFile::TempFile() {
    const char *base = std::getenv("TMPDIR");
    std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qbr-test-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::close(fd);
        path_ = name;
    }
}

TempFile::~TempFile() {
    if (!path_.empty())
        std::remove(path_.c_str());
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // fwrite must not see the NULL data of an empty vector.
    const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> readFile(const std::string &path) {
    std::vector<unsigned char> data;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return data;
    unsigned char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

std::string runCommand(const std::string &command, int &status) {
    std::string output;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    status = ::pclose(pipe);
    return output;
}

std::string runCommand(const std::string &command) {
    int status = 0;
    std::string output = runCommand(command, status);
    if (status == -1)
        throw std::runtime_error("popen failed: " + command);
    if (status != 0)
        throw std::runtime_error("command failed: " + command);
    return output;
}

std::optional<std::vector<unsigned char>> opensslFilter(const std::string &arguments,
                                                        const std::vector<unsigned char> &input) {
    TempFile in, out;
    if (in.path().empty() || out.path().empty() || !writeFile(in.path(), input))
        return std::nullopt;
    const std::string command = "openssl " + arguments + " -in " + in.path() + " -out " + out.path() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return readFile(out.path());
}

} // namespace qbr::test
