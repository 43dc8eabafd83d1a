// qj_params_defaults.cpp - the exported defaults objects of the embedded
// API's parameter structures.
#include "quiblumo/qj_api.h"

// The declarations in qj_api.h give these definitions external linkage and
// the export attribute.

extern "C" {

const QjLibCtxParams_v1 QjLibCtxParamsDefaults_v1 = {
    QJ_LIBCTX_PARAMS_MAGIC, QJ_PARAMS_VERSION_1, nullptr, nullptr, 1, nullptr, nullptr, 0, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

const QjFPEParams_v1 QjFPEParamsDefaults_v1 = {
    QJ_FPE_PARAMS_MAGIC, QJ_PARAMS_VERSION_1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

const QjProtectParams_v1 QjProtectParamsDefaults_v1 = {
    QJ_PROTECT_PARAMS_MAGIC, QJ_PARAMS_VERSION_1, nullptr, 0, nullptr, 0, 0, QJ_KEY_NUMBER_NOT_CHOSEN};

const QjAccessParams_v1 QjAccessParamsDefaults_v1 = {
    QJ_ACCESS_PARAMS_MAGIC, QJ_PARAMS_VERSION_1, nullptr, 0, nullptr, 0, 0};

const QjGetKeyNumbersParams_v1 QjGetKeyNumbersParamsDefaults_v1 = {
    QJ_GET_KEY_NUMBERS_MAGIC, QJ_PARAMS_VERSION_1, nullptr, 0, 0, 0};

} // extern "C"
