// A series of measurements and the figures the benchmark tables give of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantrel::bench {

struct Series {
    std::vector<double> values;

    void Add(double value) { values.push_back(value); }
    double Median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double Max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

}  // namespace vantrel::bench
