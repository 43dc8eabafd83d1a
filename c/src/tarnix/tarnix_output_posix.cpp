// tarnix_output_posix.cpp - the secure-file output over POSIX calls.
#include "c/src/tarnix/tarnix_output_direct.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "quiblumo/zk_status.h"

namespace qx::tarnix {

int directOpen(const std::string &destination, int *fd, std::string &temporary) {
    std::string pattern = destination + ".qxtmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file with O_EXCL and mode 0600.
    const int made = ::mkostemp(name.data(), O_CLOEXEC);
    if (made < 0)
        return errno == ENOENT ? ZK_ERROR_FILE_DOES_NOT_EXIST : ZK_ERROR_FILE_OPEN;
    *fd = made;
    temporary = name.data();
    return 0;
}

int directWrite(int fd, const unsigned char *data, ZkU32 length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ZK_ERROR_FILE_WRITE;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int directCommit(int *fd, const std::string &temporary, const std::string &destination) {
    // On disk before it takes the destination's name: a crash after the
    // rename must not leave an empty file where the old one was.
    const int synced = ::fdatasync(*fd);
    const int closed = ::close(std::exchange(*fd, -1));
    if (synced != 0 || closed != 0)
        return ZK_ERROR_FILE_CLOSE;
    if (std::rename(temporary.c_str(), destination.c_str()) != 0)
        return ZK_ERROR_FILE_WRITE;
    return 0;
}

void directAbandon(int *fd, const std::string &temporary) {
    if (*fd >= 0)
        ::close(std::exchange(*fd, -1));
    if (!temporary.empty())
        ::unlink(temporary.c_str());
}

} // namespace qx::tarnix
