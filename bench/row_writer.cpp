// The table of rows the benchmark compares.
#include "row_writer.h"

#include <algorithm>

namespace bench {
namespace {

std::vector<RowInfo>& Registry() {
  static std::vector<RowInfo> rows;
  return rows;
}

}  // namespace

bool RegisterRow(const RowInfo& row) {
  Registry().push_back(row);
  return true;
}

std::vector<RowInfo> Rows() {
  std::vector<RowInfo> rows = Registry();
  std::sort(rows.begin(), rows.end(),
            [](const RowInfo& a, const RowInfo& b) { return a.order < b.order; });
  return rows;
}

const RowInfo* FindRow(const std::string& id) {
  for (const RowInfo& row : Registry()) {
    if (id == row.id) return &row;
  }
  return nullptr;
}

}  // namespace bench
