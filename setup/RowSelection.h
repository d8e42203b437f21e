#pragma once
// The selection of a list whose rows may be selected several at a time, as the wizard's
// lists allow; Next needs exactly one.
#include <cstddef>
#include <optional>
#include <set>

namespace zyrsetup {

class RowSelection
{
public:
    void Clear() { rows_.clear(); }
    // Keeps the rows that exist in a list of `count` rows.
    void Set(const std::set<int>& rows, size_t count)
    {
        rows_.clear();
        for (int row : rows)
            if (row >= 0 && static_cast<size_t>(row) < count)
                rows_.insert(row);
    }
    void Select(int row) { rows_.insert(row); }
    const std::set<int>& Rows() const { return rows_; }
    bool ExactlyOne() const { return rows_.size() == 1; }
    std::optional<int> First() const
    {
        return rows_.empty() ? std::nullopt : std::optional<int>(*rows_.begin());
    }

private:
    std::set<int> rows_;
};

} // namespace zyrsetup
