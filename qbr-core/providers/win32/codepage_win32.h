// codepage_win32.h - UTF-8 <-> UTF-16 for the wide Win32 calls.
#pragma once

#include <cstdint>
#include <string>

#include "quiblumo/zk_libctx.h"

// UTF-8 text to UTF-16, refusing malformed text: ZK_ERROR_UNICODE_TRANSLATION
// (recorded with the Win32 error under function), so that a bad name never
// turns into another file's name.
int CorxWin32Utf8ToWide(ZkLibCtx *ctx, const char *function, const char *text, std::wstring &wide);
// UTF-16 to UTF-8, refusing unpaired surrogates the same way.
int CorxWin32WideToUtf8(ZkLibCtx *ctx, const char *function, const wchar_t *wide, std::string &text);
