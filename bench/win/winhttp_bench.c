/*
 * winhttp_bench.c - a key request round trip over loopback HTTPS, built from
 * this one file for Windows (against quiblumojava.dll) and for Linux
 * (against libquiblumojava.so); scripts/win/bench-win-http.sh builds and
 * runs it against the loopback key server.
 *
 * The key request is the key-and-certificate request of an e-mail identity
 * (ZkDownloadKeysAndCertXMLAlloc): its request document posted as a form to
 * the server's /v1/enroll through the transport's HTTP engine, the answer
 * text handed back.  The transport is ZkTransportImplHttpsWinHttp on
 * Windows, ZkTransportImplHttpsCurl on Linux; the library context has a
 * connection cache in both builds, where libcurl's handle is kept between
 * requests (the WinHTTP transport opens WinHTTP handles of its own for each
 * exchange).
 *
 *   winhttp_bench probe URL [TRUST]
 *       one key request through the library; prints "answer TEXT";
 *   winhttp_bench run URL BODY_FILE ITERATIONS [TRUST]
 *       the timed round trips, each the median of 7 runs of ITERATIONS
 *       exchanges, in microseconds per exchange, as "name value" lines:
 *         keyrequest_library_us      through the library's transport;
 *       on Windows also, with the bytes of BODY_FILE (the form body the
 *       library sends, as the server received it from the probe) and the
 *       headers the library sends:
 *         keyrequest_bare_us         bare WinHTTP: one session and one
 *                                    connection handle for the whole run,
 *                                    a request handle per exchange;
 *         keyrequest_bare_session_us bare WinHTTP with a session of its own
 *                                    for each exchange.
 * TRUST is the libcurl transport's trust store ("file:CA.pem"); the Windows
 * build verifies against the Windows Root store, where the script puts the
 * loopback test CA.  Every exchange must answer HTTP 200 with the text the
 * probe received, else the program stops with status 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_ibe_server.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#include "quiblumo/zk_transport_winhttp.h"
#include "quiblumo/zk_win32.h"
#define BENCH_THREAD_IMPL ZkThreadImplWin32Multi
#define BENCH_MEMORY_IMPL ZkMemoryImplWin32
static double nowUs(void)
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart * 1e6 / (double)frequency.QuadPart;
}
#else
#include <time.h>
#include "quiblumo/zk_transport_curl.h"
#define BENCH_THREAD_IMPL ZkThreadImplPThread
#define BENCH_MEMORY_IMPL ZkMemoryImplDefault
static double nowUs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}
#endif

#define RUNS 7
#define TIMEOUT_MS 5000

static int compareDoubles(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values)
{
    qsort(values, RUNS, sizeof values[0], compareDoubles);
    return values[RUNS / 2];
}

/* ------------------------------------------------------------------------
 * The library's side: a context, its transport and an encoded identity. */

typedef struct Library {
    ZkLibCtx *ctx;
    ZkConnectionCacheCtx *cache;
    ZkTransportCtx *transport;
    unsigned char identity[512];
    ZkU32 identityLength;
    const char *url;
} Library;

static void closeLibrary(Library *lib)
{
    ZkDestroyTransportCtx(&lib->transport);
    if (lib->ctx != NULL)
        ZkSetLibCtxParam(lib->ctx, ZkLibCtxParamConnectionCacheCtx, NULL);
    ZkDestroyConnectionCacheCtx(&lib->cache);
    ZkDestroyLibCtx(&lib->ctx);
}

/* The identity bench@d1.localhost at a fixed time, in district
 * d1.localhost#5, encoded in version 2 without the district's parameters:
 * the same bytes in every run. */
static int encodeIdentity(Library *lib)
{
    ZkDistrictObject *district = NULL;
    ZkIdentityObject *identity = NULL;
    ZkEmailInfo email;
    int status;

    email.address = "bench@d1.localhost";
    email.time.year = 2026;
    email.time.month = 1;
    email.time.day = 1;
    email.time.hour = 9;
    email.time.minute = 30;
    email.time.second = 0;
    status = ZkCreateDistrictObject(lib->ctx, ZkDistrictImplBasic, NULL, &district);
    if (status == 0)
        status = ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, (void *)"d1.localhost#5");
    if (status == 0)
        status = ZkCreateIdentityObject(lib->ctx, ZkIdentityImplBasic, NULL, &identity);
    if (status == 0)
        status = ZkSetIdentityParam(identity, ZkIdentityParam822Email, &email);
    if (status == 0)
        status = ZkSetIdentityParam(identity, ZkIdentityParamDistrict, district);
    if (status == 0)
        status = ZkEncodeIdentity(identity, ZK_ID_VERSION_2 | ZK_ID_FLAG_NO_PARAMS, NULL, NULL, NULL, lib->identity,
                                  sizeof lib->identity, &lib->identityLength);
    ZkDestroyIdentityObject(&identity);
    ZkDestroyDistrictObject(&district);
    return status;
}

static int openLibrary(Library *lib, const char *url, const char *trust)
{
    ZkMpIntCtx *mp = NULL;
    int status;

    memset(lib, 0, sizeof *lib);
    lib->url = url;
    status = ZkCreateLibCtx(BENCH_MEMORY_IMPL, NULL, BENCH_THREAD_IMPL, NULL, &lib->ctx);
    if (status == 0)
        status = ZkCreateMpIntCtx(lib->ctx, ZkMpIntImplOpenSSL, NULL, &mp);
    if (status == 0)
        status = ZkSetLibCtxParam(lib->ctx, ZkLibCtxParamMpCtx, mp);
    ZkDestroyMpIntCtx(&mp);
    if (status == 0)
        status = ZkCreateConnectionCacheCtx(lib->ctx, ZkConnectionCacheCtxImplBasic, NULL, &lib->cache);
    if (status == 0)
        status = ZkSetLibCtxParam(lib->ctx, ZkLibCtxParamConnectionCacheCtx, lib->cache);
    if (status == 0) {
#ifdef _WIN32
        ZkHttpsWinHttpInfo info;
        (void)trust;
        info.extraHeader = NULL;
        info.optionBits = 5;
        info.reserved = NULL;
        info.timeoutMs = TIMEOUT_MS;
        status = ZkCreateTransportCtx(lib->ctx, ZkTransportImplHttpsWinHttp, &info, &lib->transport);
#else
        ZkHttpsCurlInfo info;
        info.extraHeader = NULL;
        info.serverMode = 5;
        info.reserved = NULL;
        info.trustStore = trust;
        status = ZkCreateTransportCtx(lib->ctx, ZkTransportImplHttpsCurl, &info, &lib->transport);
#endif
    }
    if (status == 0)
        status = encodeIdentity(lib);
    if (status != 0) {
        fprintf(stderr, "winhttp_bench: library set-up failed (%d)\n", status);
        closeLibrary(lib);
    }
    return status;
}

/* One key request; the answer text goes to answer (at most size - 1 bytes
 * kept) when answer is not NULL, else it must equal expected. */
static int libraryExchange(Library *lib, const char *expected, char *answer, size_t size)
{
    ZkItem identity;
    char *response = NULL;
    ZkU32 length = 0;
    int status;

    identity.data = lib->identity;
    identity.len = lib->identityLength;
    status = ZkDownloadKeysAndCertXMLAlloc(lib->ctx, lib->transport, NULL, 0, lib->url, &identity, NULL, &response,
                                           &length);
    if (status != 0) {
        fprintf(stderr, "winhttp_bench: key request failed (%d)\n", status);
        return 1;
    }
    if (answer != NULL) {
        const size_t kept = length < size ? length : size - 1;
        memcpy(answer, response, kept);
        answer[kept] = '\0';
    } else if (length != strlen(expected) || memcmp(response, expected, length) != 0) {
        fprintf(stderr, "winhttp_bench: unexpected answer through the library\n");
        status = 1;
    }
    {
        void *block = response;
        ZkFree(lib->ctx, &block);
    }
    return status;
}

/* ------------------------------------------------------------------------
 * Bare WinHTTP with the library's user agent, header and options. */
#ifdef _WIN32

static const wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
static const wchar_t kFormHeader[] = L"Content-Type: application/x-www-form-urlencoded";

typedef struct Bare {
    wchar_t host[256];
    wchar_t path[1024];
    INTERNET_PORT port;
    HINTERNET session;
    HINTERNET connection;
    char *body;
    DWORD bodyLength;
} Bare;

static int bareFailure(const char *call)
{
    fprintf(stderr, "winhttp_bench: %s failed (%lu)\n", call, GetLastError());
    return 1;
}

static int parseUrl(Bare *bare, const char *url)
{
    wchar_t wide[1024];
    URL_COMPONENTS parts;
    const int length = MultiByteToWideChar(CP_UTF8, 0, url, -1, wide, (int)(sizeof wide / sizeof wide[0]));

    if (length <= 0)
        return bareFailure("MultiByteToWideChar");
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = (DWORD)-1;
    if (!WinHttpCrackUrl(wide, 0, 0, &parts))
        return bareFailure("WinHttpCrackUrl");
    if (parts.dwHostNameLength >= sizeof bare->host / sizeof bare->host[0] ||
        parts.dwUrlPathLength + parts.dwExtraInfoLength >= sizeof bare->path / sizeof bare->path[0]) {
        fprintf(stderr, "winhttp_bench: URL too long\n");
        return 1;
    }
    memcpy(bare->host, parts.lpszHostName, parts.dwHostNameLength * sizeof(wchar_t));
    bare->host[parts.dwHostNameLength] = L'\0';
    memcpy(bare->path, parts.lpszUrlPath, parts.dwUrlPathLength * sizeof(wchar_t));
    memcpy(bare->path + parts.dwUrlPathLength, parts.lpszExtraInfo, parts.dwExtraInfoLength * sizeof(wchar_t));
    bare->path[parts.dwUrlPathLength + parts.dwExtraInfoLength] = L'\0';
    bare->port = parts.nPort;
    return 0;
}

static int openSession(Bare *bare)
{
    bare->session = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    if (bare->session == NULL)
        return bareFailure("WinHttpOpen");
    if (!WinHttpSetTimeouts(bare->session, TIMEOUT_MS, TIMEOUT_MS, TIMEOUT_MS, TIMEOUT_MS))
        return bareFailure("WinHttpSetTimeouts");
    bare->connection = WinHttpConnect(bare->session, bare->host, bare->port, 0);
    if (bare->connection == NULL)
        return bareFailure("WinHttpConnect");
    return 0;
}

static void closeSession(Bare *bare)
{
    if (bare->connection != NULL)
        WinHttpCloseHandle(bare->connection);
    if (bare->session != NULL)
        WinHttpCloseHandle(bare->session);
    bare->connection = bare->session = NULL;
}

/* One POST of the body over the kept connection handle: a request handle
 * with the library's options, send, receive, status, the answer read and
 * compared with expected. */
static int bareExchange(Bare *bare, const char *expected)
{
    char answer[4096];
    DWORD answerLength = 0, code = 0, size = sizeof code;
    DWORD revocation = WINHTTP_ENABLE_SSL_REVOCATION, receiveTimeout = TIMEOUT_MS,
          never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    int status = 0;
    HINTERNET request = WinHttpOpenRequest(bare->connection, L"POST", bare->path, NULL, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);

    if (request == NULL)
        return bareFailure("WinHttpOpenRequest");
    if (!WinHttpSetOption(request, WINHTTP_OPTION_ENABLE_FEATURE, &revocation, sizeof revocation) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receiveTimeout, sizeof receiveTimeout) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
        status = bareFailure("WinHttpSetOption");
    else if (!WinHttpSendRequest(request, kFormHeader, (DWORD)-1L, bare->body, bare->bodyLength, bare->bodyLength, 0))
        status = bareFailure("WinHttpSendRequest");
    else if (!WinHttpReceiveResponse(request, NULL))
        status = bareFailure("WinHttpReceiveResponse");
    else if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        status = bareFailure("WinHttpQueryHeaders");
    while (status == 0) {
        DWORD available = 0, read = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            status = bareFailure("WinHttpQueryDataAvailable");
            break;
        }
        if (available == 0)
            break;
        if (available > sizeof answer - answerLength) {
            fprintf(stderr, "winhttp_bench: answer too long\n");
            status = 1;
            break;
        }
        if (!WinHttpReadData(request, answer + answerLength, available, &read)) {
            status = bareFailure("WinHttpReadData");
            break;
        }
        if (read == 0)
            break;
        answerLength += read;
    }
    WinHttpCloseHandle(request);
    if (status == 0 && (code != 200 || answerLength != strlen(expected) || memcmp(answer, expected, answerLength) != 0)) {
        fprintf(stderr, "winhttp_bench: unexpected bare answer (HTTP %lu)\n", code);
        status = 1;
    }
    return status;
}

/* The same with a session and connection handle of its own, as the
 * library's transport opens for each exchange. */
static int bareSessionExchange(Bare *bare, const char *expected)
{
    Bare own = *bare;
    int status;

    own.session = own.connection = NULL;
    status = openSession(&own);
    if (status == 0)
        status = bareExchange(&own, expected);
    closeSession(&own);
    return status;
}

static int readBody(Bare *bare, const char *path)
{
    FILE *file = fopen(path, "rb");
    long length;

    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) <= 0 || fseek(file, 0, SEEK_SET) != 0) {
        fprintf(stderr, "winhttp_bench: cannot read %s\n", path);
        if (file != NULL)
            fclose(file);
        return 1;
    }
    bare->body = (char *)malloc((size_t)length);
    bare->bodyLength = (DWORD)length;
    if (bare->body == NULL || fread(bare->body, 1, (size_t)length, file) != (size_t)length) {
        fprintf(stderr, "winhttp_bench: cannot read %s\n", path);
        fclose(file);
        return 1;
    }
    fclose(file);
    return 0;
}
#endif /* _WIN32 */

/* ------------------------------------------------------------------------ */

static int probe(const char *url, const char *trust)
{
    Library lib;
    char answer[4096];
    int status = openLibrary(&lib, url, trust);

    if (status != 0)
        return 1;
    status = libraryExchange(&lib, NULL, answer, sizeof answer);
    if (status == 0)
        printf("answer %s\n", answer);
    closeLibrary(&lib);
    return status;
}

static int run(const char *url, const char *bodyFile, long iterations, const char *trust)
{
    Library lib;
    char expected[4096];
    double library[RUNS];
    int runIndex, status;
    long i;
#ifdef _WIN32
    Bare bare;
    double kept[RUNS], ownSession[RUNS];

    memset(&bare, 0, sizeof bare);
    if (parseUrl(&bare, url) != 0 || readBody(&bare, bodyFile) != 0 || openSession(&bare) != 0) {
        closeSession(&bare);
        free(bare.body);
        return 1;
    }
#else
    (void)bodyFile;
#endif
    if (openLibrary(&lib, url, trust) != 0) {
#ifdef _WIN32
        closeSession(&bare);
        free(bare.body);
#endif
        return 1;
    }
    /* The first exchange of each kind outside the timing: its answer is the
     * one expected of every later exchange; the bare connection is made. */
    status = libraryExchange(&lib, NULL, expected, sizeof expected);
#ifdef _WIN32
    if (status == 0)
        status = bareExchange(&bare, expected);
    if (status == 0)
        status = bareSessionExchange(&bare, expected);
#endif
    /* The kinds take turns within each run, so that a change of load
     * touches them alike. */
    for (runIndex = 0; runIndex < RUNS && status == 0; ++runIndex) {
        double start = nowUs();
        for (i = 0; i < iterations && status == 0; ++i)
            status = libraryExchange(&lib, expected, NULL, 0);
        library[runIndex] = (nowUs() - start) / (double)iterations;
#ifdef _WIN32
        start = nowUs();
        for (i = 0; i < iterations && status == 0; ++i)
            status = bareExchange(&bare, expected);
        kept[runIndex] = (nowUs() - start) / (double)iterations;
        start = nowUs();
        for (i = 0; i < iterations && status == 0; ++i)
            status = bareSessionExchange(&bare, expected);
        ownSession[runIndex] = (nowUs() - start) / (double)iterations;
#endif
    }
    if (status == 0) {
        printf("keyrequest_library_us %.1f\n", median(library));
#ifdef _WIN32
        printf("keyrequest_bare_us %.1f\n", median(kept));
        printf("keyrequest_bare_session_us %.1f\n", median(ownSession));
#endif
    }
    closeLibrary(&lib);
#ifdef _WIN32
    closeSession(&bare);
    free(bare.body);
#endif
    return status;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "probe") == 0)
        return probe(argv[2], argc > 3 ? argv[3] : NULL);
    if (argc >= 5 && strcmp(argv[1], "run") == 0 && atol(argv[4]) > 0)
        return run(argv[2], argv[3], atol(argv[4]), argc > 5 ? argv[5] : NULL);
    fprintf(stderr, "usage: winhttp_bench probe URL [TRUST]\n"
                    "       winhttp_bench run URL BODY_FILE ITERATIONS [TRUST]\n");
    return 2;
}
