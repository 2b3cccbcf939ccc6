// Sub-spectra for the distribution tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "core/subspec/sub_spec_impl.h"
#include "models/distribution/distribution.h"
#include "testing/model_fixtures.h"

namespace ost::test {

template <typename T>
SubSpecPtr make_subspec() {
    return testing::make<T>(nullptr);
}

// A distribution of n points over inner with its parameter 1 (δ of the
// line models) distributed.
inline SubSpecPtr delta_distribution(SubSpecPtr inner, size_t n) {
    SubSpecPtr d(new Distribution(std::move(inner)));
    const int64_t delta = 1;
    static_cast<Distribution*>(d.get())->setup(n, std::span<const int64_t>(&delta, 1));
    return d;
}

}  // namespace ost::test
