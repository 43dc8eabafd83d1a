// qy_xml_dump.h - a one-line text form of a qy XML tree, for tables of
// documents and the fuzz target.
//
//   element   name{key="value",key="value"}[child|child]   ({...} only with
//             attributes; the head entry of the table is not shown)
//   text      "characters"
//   no tree   -
// Space is written \s; a backslash, a double quote and the bytes
// { } [ ] | , = are escaped with a backslash in names; other bytes outside
// 0x21..0x7E as \xHH.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qbr-core/providers/qylib/source/qyTable.h"
#include "qbr-core/providers/qylib/source/qyXmlNode.h"

namespace qytest {

inline std::string dumpEscape(const char *text, bool name) {
    std::string out;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            out += "\\s";
        } else if (c == '\\' || c == '"' ||
                   (name && (c == '{' || c == '}' || c == '[' || c == ']' || c == '|' || c == ',' || c == '='))) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x21 || c > 0x7E) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Iterative, so that trees of any depth dump.
inline std::string dumpTree(const qyXmlNode *root) {
    if (root == nullptr)
        return "-";
    std::string out;
    // Work items: a node to open, or a literal to write.
    struct Item {
        const qyXmlNode *node;
        std::string literal;
    };
    std::vector<Item> work{{root, {}}};
    while (!work.empty()) {
        Item item = std::move(work.back());
        work.pop_back();
        if (item.node == nullptr) {
            out += item.literal;
            continue;
        }
        const qyXmlNode *node = item.node;
        if (node->kind != kQyXmlElement) {
            out += "\"" + dumpEscape(node->text, false) + "\"";
            continue;
        }
        out += dumpEscape(node->name, true);
        if (node->attributes != nullptr && node->attributes->next != nullptr) {
            out += "{";
            for (const qyTable *e = node->attributes->next; e != nullptr; e = e->next) {
                out += dumpEscape(e->name, true) + "=\"" + dumpEscape(e->value, false) + "\"";
                if (e->next != nullptr)
                    out += ",";
            }
            out += "}";
        }
        out += "[";
        work.push_back({nullptr, "]"});
        for (std::int32_t i = node->childCount - 1; i >= 0; --i) {
            work.push_back({node->children[i], {}});
            if (i > 0)
                work.push_back({nullptr, "|"});
        }
    }
    return out;
}

} // namespace qytest
