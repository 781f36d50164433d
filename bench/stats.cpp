/*
 * Summarizes timings by interpolated percentiles and by a least-squares slope; inputs too small to
 * give a result yield zero.
 */
#include "stats.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::bench {

// The samples must be in ascending order. For {10, 20, 30, 40} and q = 0.5 the rank is 1.5,
// halfway between 20 and 30, giving 25.
double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const double rank = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // At q = 1 there is no next sample, so the last one serves as both neighbours.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double part = rank - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * part;
}

Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {percentile(samples, 0.10), percentile(samples, 0.50), percentile(samples, 0.90)};
}

double slope(const std::vector<double>& x, const std::vector<double>& y) {
    // Surplus values in the longer vector are ignored.
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return 0;
    double mean_x = 0;
    double mean_y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_x += x[i];
        mean_y += y[i];
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double covariance = 0;
    double variance = 0;
    for (std::size_t i = 0; i < n; ++i) {
        covariance += (x[i] - mean_x) * (y[i] - mean_y);
        variance += (x[i] - mean_x) * (x[i] - mean_x);
    }
    // Equal x values leave no variance to divide by.
    return variance == 0 ? 0 : covariance / variance;
}

}  // namespace quarn::bench
