// A dense matrix of doubles stored row after row; the fitter hands out its
// covariance and null space in this form.
#pragma once

#include <cstddef>
#include <vector>

#include "core/numeric/span2d.h"

namespace ost {

struct DenseMatrix {
    size_t rows = 0;
    size_t columns = 0;
    std::vector<double> values;  // rows * columns, row-major

    DenseMatrix() = default;
    DenseMatrix(size_t r, size_t c) : rows(r), columns(c), values(r * c) {}

    double& operator()(size_t r, size_t c) { return values[r * columns + c]; }
    const double& operator()(size_t r, size_t c) const { return values[r * columns + c]; }
};

// A view over the matrix (row stride = its column count); the empty view
// for a null pointer.
inline span2d to_span2d(const DenseMatrix* m) {
    if (!m) return {};
    return {m->values.data(), m->columns, m->rows, m->columns};
}

}  // namespace ost
