// jni_aes_wipe.h - the natives' own copies of plaintext (the elements of a
// byte[][] argument, a QX::Data result) are overwritten before their
// memory is released.
#pragma once

#include <openssl/crypto.h>

#include <vector>

#include "quiblumo/qx_data.hpp"

namespace qbrjni {

// Holds a list of owned buffers and wipes them when it goes.
struct WipedDataList {
    std::vector<QX::Data> list;
    WipedDataList() = default;
    WipedDataList(const WipedDataList &) = delete;
    WipedDataList &operator=(const WipedDataList &) = delete;
    ~WipedDataList() {
        for (QX::Data &d : list)
            if (d.GetData() != nullptr)
                OPENSSL_cleanse(d.GetData(), d.GetLength());
    }
};

// Holds one owned buffer and wipes it when it goes.
struct WipedData {
    QX::Data data;
    WipedData() = default;
    WipedData(const WipedData &) = delete;
    WipedData &operator=(const WipedData &) = delete;
    ~WipedData() {
        if (data.GetData() != nullptr)
            OPENSSL_cleanse(data.GetData(), data.GetLength());
    }
};

} // namespace qbrjni
