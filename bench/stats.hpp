#pragma once
// Order statistics of a set of timings.

#include <vector>

namespace quarn::bench {

struct Spread {
    double p10 = 0;
    double median = 0;
    double p90 = 0;
};

// The value below which a fraction `q` (0 to 1) of the sorted samples lie, interpolated
// linearly between the two nearest ranks. Zero for no samples.
double percentile(const std::vector<double>& sorted, double q);

// The 10th percentile, the median and the 90th percentile of the samples (taken by value: it
// sorts them).
Spread spread(std::vector<double> samples);

// The slope of the least-squares line through the points (x[i], y[i]).
double slope(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace quarn::bench
