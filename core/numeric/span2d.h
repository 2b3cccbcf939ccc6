// A read-only view of a row-major matrix of doubles. The empty view
// {nullptr, 0, 0, 0} stands for "no matrix" (for example no covariance, so
// no error band).
#pragma once

#include <cstddef>

namespace ost {

struct span2d {
    const double* data = nullptr;
    size_t stride = 0;   // elements from one row to the next
    size_t rows = 0;     // first extent
    size_t columns = 0;  // second extent

    bool empty() const { return data == nullptr || rows == 0 || columns == 0; }
    // No range check: r < rows, c < columns.
    const double& operator()(size_t r, size_t c) const { return data[r * stride + c]; }
    const double* row(size_t r) const { return data + r * stride; }
};

}  // namespace ost
