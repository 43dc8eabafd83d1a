/*
 * qx_version.cpp - QX::QjVersion.
 */
#include "quiblumo/qx_version_class.hpp"

#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

QjVersion::QjVersion() = default;

QjVersion::~QjVersion() = default;

int QjVersion::GetVersionNumber()
{
    return detail::lumo().QjGetVersionNumber();
}

std::string QjVersion::GetVersion()
{
    const char *text = detail::lumo().QjGetVersion();
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace QX
