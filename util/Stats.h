// Owns column standardisation and the vector statistics: mean and population deviation, with
// extremes, optionally over a flagged subset, and the power-law fit of a series.
#pragma once

#include <span>

#include "util/Matrix.h"
#include "util/Parallel.h"

namespace sampling {

/// Standardises columns 0..cols-1 over rows 0..rows-1 in place: zero mean, unit deviation; a
/// column whose values are all equal has deviation 0 and becomes all 0.0; any other column gets
/// its deviation, taken on scaled differences where their squares would underflow. Returns 1,
/// or 0 when a column's mean or deviation (or a standardised value) is not finite; the matrix is
/// then not to be used. `means` and `deviations`, when they have room for every column, receive
/// each column's statistics. The columns and then the rows are shared out over the team when
/// there is one. `columnSums`, when it has one per column, holds each column's sum in row order,
/// already taken.
[[nodiscard]] int NormaliseEcartType(Matrix& matrix,
                                     int rows,
                                     int cols,
                                     std::span<double> means = {},
                                     std::span<double> deviations = {},
                                     WorkerTeam* team = nullptr,
                                     std::span<const double> columnSums = {});

/// The rows n weighted rows count as: n without weights, else the first n weights' sum in row
/// order.
[[nodiscard]] double CountedRows(std::span<const double> weights, int n);

/// NormaliseEcartType with weighted statistics: row r counts weights[r] times, among the weights'
/// sum in row order (weights has one per row). Equal weights, of any size, give the unweighted
/// statistics exactly.
[[nodiscard]] int NormaliseWeighted(Matrix& matrix,
                                    int rows,
                                    int cols,
                                    std::span<const double> weights,
                                    std::span<double> means = {},
                                    std::span<double> deviations = {},
                                    WorkerTeam* team = nullptr);

/// Standardises columns 0..cols-1 over rows 0..rows-1 with the given statistics (one per
/// column): (x - mean) / deviation, 0.0 where the deviation is 0. Returns 0 when a value comes
/// out not finite, else 1.
[[nodiscard]] int StandardiseWith(Matrix& matrix,
                                  int rows,
                                  int cols,
                                  std::span<const double> mean,
                                  std::span<const double> deviation,
                                  WorkerTeam* team = nullptr);

/// Mean and population deviation of the first n values (n >= 1): as NormaliseEcartType takes
/// them for a column.
void CalculusStatVector(std::span<const double> values, int n, double& mean, double& deviation);

/// Mean, deviation and extremes of the first n values; the extremes start at 10000.0 and
/// -10000.0, which are also the results when n <= 0 (mean and deviation 0).
void CalculusStatVector(std::span<const double> values,
                        int n,
                        double& mean,
                        double& deviation,
                        double& minimum,
                        double& maximum);

/// The same statistics over the entries whose flag is exactly 1.
void CalculusStatVectorBool(std::span<const double> values,
                            int n,
                            std::span<const int> flags,
                            double& mean,
                            double& deviation,
                            double& minimum,
                            double& maximum);

/// Least-squares fit of y[i-1] ~ A * i^B for i = 1..n, made as a straight line in log-log space
/// (a zero value enters as the logarithm 0). Returns 1.
int RegressionExponentielle(std::span<const double> y, int n, double& A, double& B);

}  // namespace sampling
