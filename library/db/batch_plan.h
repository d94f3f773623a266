#pragma once
// BatchPlan: how the records of one import batch map to track_info
// columns. The importer's records all share one key list, so the mapping
// (and the statement texts built from it) is worked out once per key list
// instead of once per record and key. Private to the database's sources;
// lives for one batch call, under the database lock.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv::db {

struct BatchPlan {
    struct Column {
        int keyIndex;
        juce::String name;
        bool isInt;
        bool omittedWhenEmpty;  // left to its default, not set to NULL
        bool compared;          // part of the stored values a re-import checks
    };

    juce::StringArray keys;  // exactly as the records hold them
    // False: records of this key list take the general path (keys that
    // repeat, name no column or need the general path's special cases).
    bool direct = false;
    int filenameIndex = -1;
    int stateIndex = -1;
    std::vector<Column> columns;  // in key order
    // select state, <compared columns> ... for one track's rows of states
    // ? and 1.
    std::string selectSql;
    // The insert texts by the set of columns left out (bit i: columns[i]).
    std::map<std::uint64_t, std::string> insertSql;
};

}  // namespace kv::db
