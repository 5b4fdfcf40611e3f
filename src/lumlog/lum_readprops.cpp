// Lumlog's properties file reader: a table-driven state machine that reads the
// file byte by byte and hands each key and value to the log manager.
#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "element_ops.h"
#include "lum_classes.h"
#include "lum_locked.h"
#include "lumlog/cx_platform.h"
#include "lumlog/cx_stringbuff.h"
#include "lumlog/cx_text.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

using lumlog::detail::underLock;

namespace {

// Reader states, numbered as in the state table.
enum RdprState : int {
    kEmpty = 0,
    kLineStart = 1,
    kLineStartBlanks = 2,
    kComment = 3,
    kKey = 4,
    kKeyEscape = 5,
    kKeyBlanks = 6,
    kSeparatorBlanks = 7,
    kValue = 8,
    kValueEscape = 9,
    kContinuation = 10,
    kHex1 = 11,
    kHex2 = 12,
    kHex3 = 13,
    kHex4 = 14,
    kDone = 15,
    kError = 16,
    kStateCount = 17,
};

// Bytes read from the file per read call; the grammar still sees one at a time.
constexpr std::size_t kReadChunk = 4096;
constexpr int kMsgUnparsableEscape = 52;

}  // namespace

// Reader state for one file.
struct LumRdprContext {
    CxStringBuff key;
    CxStringBuff value;
    int codePoint;
    CxPropList* target;
};

namespace {

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool isEol(unsigned char c) {
    return c == '\r' || c == '\n';
}
bool isComment(unsigned char c) {
    return c == '#' || c == '!';
}
bool isSeparator(unsigned char c) {
    return c == ':' || c == '=';
}

// A 0 byte would end the key or value text there and drop the rest unseen:
// a file holding one is refused, not read short.
int appendKey(LumRdprContext& ctx, unsigned char c, int next) {
    return c != '\0' && CxStringBuffAppendChar(&ctx.key, c) != 0 ? next : kError;
}
int appendValue(LumRdprContext& ctx, unsigned char c, int next) {
    return c != '\0' && CxStringBuffAppendChar(&ctx.value, c) != 0 ? next : kError;
}

const char* textOf(CxStringBuff& buff) {
    const char* text = CxStringBuffPeekStr(&buff);
    return text != nullptr ? text : "";
}

// Hands the pair on: to the property list, or split at the key's last '.'
// into configuration and property name for the log manager.
bool emitPair(LumRdprContext& ctx) {
    const char* key = textOf(ctx.key);
    const char* value = textOf(ctx.value);
    bool emitted = false;
    if (ctx.target != nullptr) {
        emitted = CxPropListPutStr(ctx.target, key, value) != 0;
    } else if (const char* dot = std::strrchr(key, '.'); dot != nullptr && dot != key) {
        const std::size_t nameLength = static_cast<std::size_t>(dot - key);
        auto* cfgName = static_cast<char*>(ZelMemoryMalloc(nameLength + 1));
        if (cfgName != nullptr) {
            std::memcpy(cfgName, key, nameLength);
            cfgName[nameLength] = '\0';
            emitted = lumLogMgrAddCfgFromFile(cfgName, dot + 1, value) != 0;
            ZelMemoryFree(cfgName);
        }
    }
    // Empty both buffers so that the end of the file does not hand the pair on again.
    CxStringBuffRestart(&ctx.key);
    CxStringBuffRestart(&ctx.value);
    return emitted;
}

int emitThen(LumRdprContext& ctx, int next) {
    return emitPair(ctx) ? next : kError;
}

// Message 52 with the key, on standard error in the local code set.
void reportBadEscape(LumRdprContext& ctx) {
    LumI18Msg* message = lumIntlAllocI18Msg(LUM_MSG_CATALOG, LUM_MSG_SET, kMsgUnparsableEscape,
                                            lummsg[kMsgUnparsableEscape]);
    lumIntlAddI18MsgParmString(message, textOf(ctx.key));
    char* text = lumIntlBindI18Msg(message);
    lumI18PrintUTF8AsLocal(stderr, text != nullptr ? text : lummsg[kMsgUnparsableEscape]);
    std::fputc('\n', stderr);
    ZelMemoryFree(text);
    lumIntlFreeI18Msg(message);
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int onLineStart(LumRdprContext& ctx, unsigned char c) {
    CxStringBuffRestart(&ctx.key);
    CxStringBuffRestart(&ctx.value);
    if (isBlank(c)) return kLineStartBlanks;
    if (isEol(c)) return kLineStart;
    if (isComment(c)) return kComment;
    return appendKey(ctx, c, kKey);
}

int onLineStartBlanks(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c)) return kLineStartBlanks;
    if (isEol(c)) return kLineStart;
    if (isComment(c)) return kComment;
    if (isSeparator(c)) return kError;
    return appendKey(ctx, c, kKey);
}

int onComment(LumRdprContext&, unsigned char c) {
    return isEol(c) ? kLineStart : kComment;
}

int onKey(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c)) return kKeyBlanks;
    if (isEol(c)) return kError;
    if (isSeparator(c)) return kSeparatorBlanks;
    if (c == '\\') return kKeyEscape;
    return appendKey(ctx, c, kKey);
}

int onKeyEscape(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c) || isSeparator(c) || c == '\\') return appendKey(ctx, c, kKey);
    return kError;
}

int onKeyBlanks(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c)) return kKeyBlanks;
    if (isEol(c)) return kError;
    if (isSeparator(c)) return kSeparatorBlanks;
    if (c == '\\') return kValueEscape;
    return appendValue(ctx, c, kValue);
}

int onSeparatorBlanks(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c)) return kSeparatorBlanks;
    if (isEol(c)) return emitThen(ctx, kLineStart);
    if (c == '\\') return kValueEscape;
    return appendValue(ctx, c, kValue);
}

int onValue(LumRdprContext& ctx, unsigned char c) {
    if (isEol(c)) return emitThen(ctx, kLineStart);
    if (c == '\\') return kValueEscape;
    return appendValue(ctx, c, kValue);
}

int onValueEscape(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c) || c == '\\' || c == '"' || c == '\'') return appendValue(ctx, c, kValue);
    if (isEol(c)) return kContinuation;
    if (c == 'u' || c == 'U') return kHex1;
    reportBadEscape(ctx);
    return kError;
}

int onContinuation(LumRdprContext& ctx, unsigned char c) {
    if (isBlank(c)) return kContinuation;
    if (isEol(c)) return emitThen(ctx, kLineStart);
    if (c == '\\') return kValueEscape;
    return appendValue(ctx, c, kValue);
}

int onHex1(LumRdprContext& ctx, unsigned char c) {
    const int digit = hexDigit(c);
    if (digit < 0) return kError;
    ctx.codePoint = digit * 4096;
    return kHex2;
}

int onHex2(LumRdprContext& ctx, unsigned char c) {
    const int digit = hexDigit(c);
    if (digit < 0) return kError;
    ctx.codePoint += digit * 256;
    return kHex3;
}

int onHex3(LumRdprContext& ctx, unsigned char c) {
    const int digit = hexDigit(c);
    if (digit < 0) return kError;
    ctx.codePoint += digit * 16;
    return kHex4;
}

int onHex4(LumRdprContext& ctx, unsigned char c) {
    const int digit = hexDigit(c);
    if (digit < 0) return kError;
    ctx.codePoint += digit;
    if (ctx.codePoint == 0) return kError;  // \u0000 would cut the value, as a 0 byte would
    return CxStringBuffAppendUTF32Char(&ctx.value, ctx.codePoint) != 0 ? kValue : kError;
}

using StateHandler = int (*)(LumRdprContext&, unsigned char);

// Slot 0 is empty; done and error have no handler.
constexpr std::array<StateHandler, kStateCount> lumRdprSTATE_HANDLER_FUNCS = {
    nullptr,
    onLineStart,
    onLineStartBlanks,
    onComment,
    onKey,
    onKeyEscape,
    onKeyBlanks,
    onSeparatorBlanks,
    onValue,
    onValueEscape,
    onContinuation,
    onHex1,
    onHex2,
    onHex3,
    onHex4,
    nullptr,
    nullptr,
};

}  // namespace

int lumDoReadProps(const char* path, CxPropList* target) {
    CxFile file{-1};
    CxStatus status = CxFileOpen(&file, path, O_RDONLY);
    if (!CxStatusOk(status)) {
        LumReportPlatformErr(status.kind, status.code);
        return 0;
    }
    LumRdprContext ctx{};
    ctx.target = target;
    int state = kLineStart;
    unsigned char previous = 0;
    std::array<unsigned char, kReadChunk> chunk{};
    std::int64_t available = 0;
    std::int64_t position = 0;
    while (state >= kLineStart && state <= kHex4) {
        if (position == available) {
            status = CxFileRead(&file, chunk.data(), chunk.size(), &available);
            position = 0;
            if (!CxStatusOk(status)) {
                LumReportPlatformErr(status.kind, status.code);
                state = kError;
                break;
            }
            if (available <= 0) {
                // A last line without a line end is still taken.
                state = ctx.key.length > 0 && !emitPair(ctx) ? kError : kDone;
                break;
            }
        }
        const unsigned char c = chunk[static_cast<std::size_t>(position++)];
        if (!(isEol(previous) && isEol(c))) state = lumRdprSTATE_HANDLER_FUNCS[state](ctx, c);
        previous = c;
    }
    CxStringBuffDiscard(&ctx.key);
    CxStringBuffDiscard(&ctx.value);
    status = CxFileClose(&file);
    if (!CxStatusOk(status)) LumReportPlatformErr(status.kind, status.code);
    return state == kDone ? 1 : 0;
}

int LumLogMgrReadProps(const char* path) {
    return underLock(0, [&] { return lumDoReadProps(path, nullptr); });
}

// Under the API mutex: the reader reports through the library's error logger.
int CxPropListRead(const char* path, CxPropList* list) {
    if (list == nullptr) return 0;
    return underLock(0, [&] { return lumDoReadProps(path, list); });
}
