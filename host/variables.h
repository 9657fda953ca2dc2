// The host's variable table: the current value of every simulator variable by number.
// Unknown variables read 0, as does token 0 (binds nothing).
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace host {

class VariableTable {
public:
    double get(int token) const {
        auto it = find(token);
        return it != values_.end() && it->first == token ? it->second : 0.0;
    }
    void set(int token, double value) {
        auto it = find(token);
        if (it != values_.end() && it->first == token) it->second = value;
        else values_.insert(it, {token, value});
    }
    void clear() { values_.clear(); }

private:
    // Sorted by token: a gauge reads a few dozen variables, every callback some of them, and
    // a search of one short array is quicker than a walk down a tree of nodes.
    using Entries = std::vector<std::pair<int, double>>;
    template <class Iterator>
    static Iterator lower(Iterator begin, Iterator end, int token) {
        return std::lower_bound(begin, end, token, [](const std::pair<int, double>& e, int t) { return e.first < t; });
    }
    Entries::const_iterator find(int token) const { return lower(values_.begin(), values_.end(), token); }
    Entries::iterator find(int token) { return lower(values_.begin(), values_.end(), token); }
    Entries values_;
};

}  // namespace host
