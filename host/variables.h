// The host's variable table: the current value of every simulator variable by number.
// Unknown variables read 0, as does token 0 (binds nothing).
#pragma once

#include <map>

namespace host {

class VariableTable {
public:
    double get(int token) const {
        auto it = values_.find(token);
        return it == values_.end() ? 0.0 : it->second;
    }
    void set(int token, double value) { values_[token] = value; }
    void clear() { values_.clear(); }
    const std::map<int, double>& all() const { return values_; }

private:
    std::map<int, double> values_;
};

}  // namespace host
