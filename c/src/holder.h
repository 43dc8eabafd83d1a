// holder.h - an owner of one toolkit object or context for the Lumo calls:
// it releases what it still holds through the object's destroy function.
#pragma once

#include <utility>

namespace qx {

template <typename T, int (*Destroy)(T **)>
struct Holder {
    T *p = nullptr;
    Holder() = default;
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() { Destroy(&p); }
    T *release() { return std::exchange(p, nullptr); }
};

} // namespace qx
