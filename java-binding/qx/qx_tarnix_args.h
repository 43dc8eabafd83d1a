/*
 * qx_tarnix_args.h - the argument checks the secure-file methods make
 * before calling the Lumo API, which takes NUL-terminated texts: a path or
 * identity holding a NUL character would arrive cut short and name
 * another file or another person.
 */
#ifndef QUIBLUMO_JAVA_BINDING_QX_TARNIX_ARGS_H
#define QUIBLUMO_JAVA_BINDING_QX_TARNIX_ARGS_H

#include <cstddef>
#include <string>
#include <vector>

#include "quiblumo/qx_exception.hpp"
#include "java-binding/qx/qx_call_helpers.h"

namespace QX {
namespace detail {

constexpr int kInvalidInput = 17; /* QJ_ERROR_INVALID_INPUT */

/* The characters of a text for the Lumo API; a NUL inside throws 17. */
inline const char *wholeText(const std::string &text)
{
    if (text.find('\0') != std::string::npos)
        throw Exception(kInvalidInput, std::string());
    return text.c_str();
}

/* wholeText, NULL for an empty text. */
inline const char *wholeTextOrAbsent(const std::string &text)
{
    return text.empty() ? nullptr : wholeText(text);
}

/* The first count entries as the Lumo API's array: std::out_of_range for
 * a count above the list's size (before any entry is looked at), 17 for
 * an entry holding a NUL. */
inline std::vector<const char *> firstTexts(const std::vector<std::string> &list, unsigned int count)
{
    if (count > list.size())
        rangeChecked(list, count);
    std::vector<const char *> out;
    out.reserve(count == 0 ? 1 : count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(wholeText(rangeChecked(list, i)));
    if (count == 0)
        out.push_back(nullptr);
    return out;
}

} // namespace detail
} // namespace QX

#endif /* QUIBLUMO_JAVA_BINDING_QX_TARNIX_ARGS_H */
