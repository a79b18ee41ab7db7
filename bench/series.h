// What the benchmark programs share: a series of measurements and how a figure is written.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vantrel::bench {

// 9600 baud 8N1: ten bits a byte, in ms.
inline constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;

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

// value with the given number of decimals.
inline std::string Format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace vantrel::bench
