/*
 * qx_version_class.hpp - QX::QjVersion, the version of the embedded API
 * without a context.
 */
#ifndef QUIBLUMO_QX_VERSION_CLASS_HPP
#define QUIBLUMO_QX_VERSION_CLASS_HPP

#include <string>

#include "qx_class_export.hpp"

namespace QX {

class QX_CLASS_EXPORT QjVersion {
public:
    QjVersion();
    ~QjVersion();

    /* QjGetVersionNumber: 4020100. */
    int GetVersionNumber();
    /* A copy of QjGetVersion: "Lumo API 4.2.1". */
    std::string GetVersion();
};

} // namespace QX

#endif /* QUIBLUMO_QX_VERSION_CLASS_HPP */
