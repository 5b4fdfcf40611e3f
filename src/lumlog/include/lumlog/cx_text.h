// Lumlog's character tests, quote-aware tokenizer and array-based property list.
#pragma once

int CxIsASCIIDigit(int c);
int CxIsLocalDigit(int c);
int CxIsASCIIAlpha(int c);
int CxETOA(char* text, int count);

// Start and end of the current token; both hold this value once the walk ends.
inline constexpr int CX_STRING_TOK_END = -9;
// Quote mode that makes double quotes group (and drops them from tokens).
inline constexpr int CX_STRING_TOK_QUOTES = 1;

// A token walk over a text that is not copied; handled by value.
struct CxStringTok {
    const char* text;
    int length;
    const char* delimiters;
    int quoteMode;
    int start;
    int end;  // exclusive
};

CxStringTok CxStringTokIterator(const char* text, const char* delimiters, int quoteMode);
int CxStringTokIterHasNext(CxStringTok record);
// The current token as a new text (free with ZelMemoryFree); none at the end.
char* CxStringTokIterGet(CxStringTok record);
CxStringTok CxStringTokIterNext(CxStringTok record);

struct CxPropPair {
    char* key;
    char* value;
};

// Key/value pairs owned by the list; a zeroed record is an empty list.
struct CxPropList {
    int count;
    int capacity;
    CxPropPair* pairs;
};

struct CxPropListIter {
    CxPropList* list;
    int index;
};

int CxPropListPutStr(CxPropList* list, const char* key, const char* value);
const char* CxPropListPeekStr(const CxPropList* list, const char* key, bool* found);
char* CxPropListCopyStr(const CxPropList* list, const char* key, bool* found);
int CxPropListRemove(CxPropList* list, const char* key);
int CxPropListHasKey(const CxPropList* list, const char* key);
void CxPropListDiscard(CxPropList* list);
// A properties file read into the list (pairs as written, keys not split);
// 1 when the whole file was read, 0 otherwise or for a missing list. Pairs
// read before an error stay in the list.
int CxPropListRead(const char* path, CxPropList* list);

CxPropListIter CxPropListIterator(CxPropList* list);
const char* CxPropListIterPeekKey(CxPropListIter iterator);
const char* CxPropListIterPeekVal(CxPropListIter iterator);
char* CxPropListIterCopyKey(CxPropListIter iterator);
char* CxPropListIterCopyVal(CxPropListIter iterator);
int CxPropListIterHasNext(CxPropListIter iterator);
CxPropListIter CxPropListIterNext(CxPropListIter iterator);
