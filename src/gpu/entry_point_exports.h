// What a run-time loader looks up for one of its entry points, so that a
// check can hold every export the program may call against the vendor's
// declaration of it.
#pragma once

#include <string>
#include <vector>

struct EntryPointExports {
    std::string field;                 // the member of the loader's table
    std::vector<std::string> exports;  // the names tried, in order
};
