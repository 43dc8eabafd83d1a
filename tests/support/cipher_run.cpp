// cipher_run.cpp - a whole message through the generic cipher drivers.
#include "support/cipher_run.h"

#include <algorithm>

namespace qbr::test {

int runCipherChunked(ZkAlgorithmObject *object, ZkKeyObject *key, bool encrypting,
                     const std::vector<unsigned char> &input, std::size_t chunk, std::size_t room,
                     std::vector<unsigned char> &output) {
    output.assign(input.size() + room, 0);
    ZkU32 total = 0;
    int s = encrypting ? ZkEncryptInit(object, key) : ZkDecryptInit(object, key);
    if (s != 0)
        return s;
    auto update = encrypting ? ZkEncryptUpdate : ZkDecryptUpdate;
    auto final = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        std::size_t n = std::min(chunk, input.size() - at);
        ZkU32 written = 0;
        s = update(object, nullptr, input.data() + at, static_cast<ZkU32>(n), output.data() + total,
                   static_cast<ZkU32>(output.size() - total), &written);
        if (s != 0)
            return s;
        total += written;
    }
    ZkU32 written = 0;
    s = final(object, nullptr, nullptr, 0, output.data() + total, static_cast<ZkU32>(output.size() - total),
              &written);
    if (s != 0)
        return s;
    output.resize(total + written);
    return 0;
}

} // namespace qbr::test
