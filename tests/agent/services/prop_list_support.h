// Property and record lists in the service tests: owners, and lists built
// from and compared as key/value pairs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/list.h"
#include "common/prop_file.h"

namespace nettest {

// Wraps the C-style lists for the tests: unique_ptr owners release them through their own delete
// functions, while propsOf and pairsOf convert from and to ordered key/value pairs, so a
// comparison also checks the order of the entries.
struct PropListFree {
    void operator()(PropList* l) const { deletePropList(l); }
};
using PropListPtr = std::unique_ptr<PropList, PropListFree>;
struct ListFree {
    void operator()(List* l) const { deleteList(l); }
};
using ListPtr = std::unique_ptr<List, ListFree>;

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline PropListPtr propsOf(const Pairs& pairs) {
    PropList* list = nullptr;
    for (const auto& [key, value] : pairs)
        EXPECT_EQ(addPropToList(&list, key.c_str(), value.c_str()), 0);
    return PropListPtr(list);
}

// Copies each key and value into strings, so the result outlives the list; a null entry ends the
// walk.
inline Pairs pairsOf(const PropList* list) {
    Pairs pairs;
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e)))
        pairs.emplace_back(e->key, e->value);
    return pairs;
}

}  // namespace nettest
