// fpe_options_scratch.h - the blocks one option reading allocates: copies
// of names and values, converted keywords and bound texts, all from the
// context's memory table and all released when the reading ends.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "quiblumo/qj_errors.h"

namespace qx::fpe {

class Scratch {
public:
    explicit Scratch(QjLibCtx *ctx) : ctx_(ctx) {}
    ~Scratch() {
        for (char *block : blocks_)
            qj_Free(ctx_, block);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    // A place for a new block, made before the block is allocated so that a
    // failure to grow the list can leave nothing behind.
    char **slot() {
        blocks_.push_back(nullptr);
        return &blocks_.back();
    }

    // A terminated copy of length bytes of text.
    int copy(const char *text, std::size_t length, char **out) {
        char **place = slot();
        void *block = nullptr;
        if (int status = qj_DupBytes(ctx_, &block, text, static_cast<ZkU32>(length + 1)); status != 0)
            return status;
        *place = static_cast<char *>(block);
        (*place)[length] = '\0';
        *out = *place;
        return 0;
    }

    int copy(const std::string &text, char **out) { return copy(text.c_str(), text.size(), out); }

private:
    QjLibCtx *ctx_;
    std::vector<char *> blocks_;
};

} // namespace qx::fpe
