/*
 * qx_class_export.hpp - visibility of the C++ classes of the QX namespace.
 *
 * The library is built with hidden visibility; the QX classes and free
 * functions are marked for export so that C++ programs linking the shared
 * library reach them (cmake/exports.map lists their names and type
 * information).
 */
#ifndef QUIBLUMO_QX_CLASS_EXPORT_HPP
#define QUIBLUMO_QX_CLASS_EXPORT_HPP

#if defined(_WIN32)
#define QX_CLASS_EXPORT __declspec(dllexport)
#else
#define QX_CLASS_EXPORT __attribute__((visibility("default")))
#endif

/* The Lumo API's handles, which the classes hold by pointer only
 * (qj_libctx.h, qx_fpe.h, qx_aes.h). */
struct QjLibCtx;
typedef struct QjLibCtx QjLibCtx;
struct QxFPEObject;
typedef struct QxFPEObject QxFPEObject;
struct QxAESObject;
typedef struct QxAESObject QxAESObject;

#endif /* QUIBLUMO_QX_CLASS_EXPORT_HPP */
