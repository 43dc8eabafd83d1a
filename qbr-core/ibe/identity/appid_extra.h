// appid_extra.h - what the text and key-number parameters keep beside an
// application record.
#pragma once

#include <string>

#include "qbr-core/ibe/identity/appid_text.h"
#include "quiblumo/zk_appid.h"

struct CorxAppIdExtra {
    // The defaults given with a text, and the text last given or built.
    bool hasDefaults = false;
    qbr::identity::AppIdFields defaults;
    std::string text;
    ZkAppIdStringInfo stringInfo{};
};
