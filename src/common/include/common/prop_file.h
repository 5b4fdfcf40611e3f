// Key=value property files: read into an ordered list, looked up, changed and
// written back; and the value rules of the installation response file.
#pragma once

#include <memory>

#include "common/list.h"

// One pair; both texts are owned by the list.
struct PropEntry {
    char* key;
    char* value;
};
// A List of PropEntry records in file (or insertion) order.
using PropList = List;

// Results of the property-file operations.
enum PropResult : int {
    PROP_OK = 0,
    PROP_LINE_ERROR = 1,  // a line is in error; also "not found" for lookups that return 1
    PROP_CANNOT_OPEN = 2,
    PROP_BAD_LINE = 3,  // parseln: this line is in error
    PROP_NULL_ARG = 4,  // also: a text that cannot be written as one line
    PROP_NO_MEMORY = 5,
    PROP_READ_ERROR = 6,  // createPropList: read failure; writeProps: cannot open
};

// Longest scan group name isValidScanGroup accepts.
inline constexpr int kMaxScanGroupLength = 120;

// Reads a property file into a new list (*list is null on any result but 0).
[[nodiscard]] int createPropList(const char* path, PropList** list);
// Splits one line in place; key and value point into the line. 0 with both
// set, 0 without them for a skipped line, 3 for a line in error.
[[nodiscard]] int parseln(char* line, char** key, char** value);
// The strict form for received data: 3 for an empty line, a "#" anywhere, a
// blank line or no "="; else 0 with key and value set.
[[nodiscard]] int parselnStrict(char* line, char** key, char** value);

// The first entry's value for key (pointer into the list), or null.
char* getPropValue(PropList* list, const char* key);
char* getPropValueNoTrace(PropList* list, const char* key);
// Appends copies of key and value (a null *list gets a new list). 0, 4, 5.
[[nodiscard]] int addPropToList(PropList** list, const char* key, const char* value);
// Removes the first entry for key. 0, or 1.
int rmPropEntry(PropList* list, const char* key);
void deletePropList(PropList* list);
// Owns a property list (deletePropList at the end of its life).
struct PropListDelete {
    void operator()(PropList* list) const noexcept { deletePropList(list); }
};
using UniquePropList = std::unique_ptr<PropList, PropListDelete>;
// Writes an empty line, then "key=value" lines; truncate replaces the file
// (safely, through a temporary file), else appends. 0; 4 null argument or a
// key or value holding a line break (nothing is written); 6 cannot open or
// write.
[[nodiscard]] int writeProps(const char* path, PropList* list, int truncate);

// Copies yesWord or noWord into buffer by the boolean word in text. 0, or 1.
int get_bool_value(char* buffer, const char* text, const char* yesWord, const char* noWord);
[[nodiscard]] int isValidScanGroup(const char* name);
[[nodiscard]] int decodable(const char* text);
void trim_any_of(char* text, const char* characters);
// 1 valid, 0 invalid. A boolean value is rewritten in place to its short
// word when that fits; getAndValidatePropValue stores it in the list always.
[[nodiscard]] int validateProp(const char* name, char* value);
char* getAndValidatePropValue(PropList* list, const char* name, int* valid);
