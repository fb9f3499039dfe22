// The Python binding: sampling._core.sample runs one sampling::sample call on a C-contiguous
// float64 matrix and hands the result back as numpy arrays. The Python package above it checks
// and converts the arguments; this layer only keeps the interpreter responsive during the run.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sampling/sampling.h>

namespace py = pybind11;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// A 1-D array's values, borrowed for the call; empty for none.
std::span<const double> valuesOf(const std::optional<Vector>& array, const char* name) {
    if (!array) return {};
    if (array->ndim() != 1) throw py::value_error(std::string(name) + " must be a 1-D array");
    return {array->data(), static_cast<std::size_t>(array->shape(0))};
}

/// How long the waiting thread sleeps between two looks at the interpreter's pending signals.
constexpr std::chrono::milliseconds kSignalSlice{50};

/// Hands a result vector to numpy without copying it: the array keeps the vector alive.
template <typename T>
py::array_t<T> toArray(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    if (values.empty()) return py::array_t<T>(shape);
    auto owner = std::make_unique<std::vector<T>>(std::move(values));
    const T* data = owner->data();
    // The capsule takes the vector over, and numpy lets it go with the array.
    py::capsule release(owner.get(), [](void* pointer) {
        std::unique_ptr<std::vector<T>>(static_cast<std::vector<T>*>(pointer));
    });
    static_cast<void>(owner.release());
    return py::array_t<T>(shape, data, release);
}

/// Runs the sampling on a worker thread so that the calling thread can watch for Ctrl-C; the
/// GIL is held only for the short looks at the pending signals. A signal stops the run at its
/// next iteration and re-raises the handler's exception (KeyboardInterrupt) here.
sampling::SampleResult runWatched(const double* values,
                                  std::size_t rows,
                                  std::size_t cols,
                                  sampling::SampleOptions options) {
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    std::packaged_task<sampling::SampleResult()> task(
        [=] { return sampling::sample(values, rows, cols, options); });
    std::future<sampling::SampleResult> done = task.get_future();
    bool interrupted = false;
    {
        py::gil_scoped_release unlocked;
        std::thread worker(std::move(task));
        while (done.wait_for(kSignalSlice) != std::future_status::ready) {
            py::gil_scoped_acquire locked;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                break;
            }
        }
        // Without the GIL: the run only needs its next iteration to see the flag.
        cancel.store(true);
        worker.join();
    }
    if (interrupted) throw py::error_already_set();
    return done.get();
}

py::dict sample(const Matrix& data,
                std::optional<double> granularity,
                int prototypes,
                int method,
                bool randomStart,
                bool postProcessing,
                bool distinctDraws,
                std::optional<unsigned> seed,
                int maxRows,
                int maxCols,
                int capacity,
                int threads,
                const std::optional<Vector>& weights,
                const std::optional<Vector>& mean,
                const std::optional<Vector>& deviation) {
    if (data.ndim() != 2) throw py::value_error("the data must be a 2-D array");
    if (method < 0 || method > 2) throw py::value_error("the method must be 0, 1 or 2");
    sampling::SampleOptions options;
    options.granularity = granularity;
    options.prototypes = prototypes;
    options.method = static_cast<sampling::Method>(method);
    options.randomStart = randomStart;
    options.postProcessing = postProcessing;
    options.distinctDraws = distinctDraws;
    options.seed = seed;
    options.maxRows = maxRows;
    options.maxCols = maxCols;
    options.capacity = capacity;
    options.threads = threads;
    options.weights = valuesOf(weights, "weights");
    options.mean = valuesOf(mean, "mean");
    options.deviation = valuesOf(deviation, "std");
    const auto rows = static_cast<std::size_t>(data.shape(0));
    const auto cols = static_cast<std::size_t>(data.shape(1));
    sampling::SampleResult result = runWatched(data.data(), rows, cols, options);

    const auto k = static_cast<py::ssize_t>(result.indices.size());
    const auto n = static_cast<py::ssize_t>(result.rows);
    const auto d = static_cast<py::ssize_t>(result.cols);
    const auto iterations = [](const std::vector<double>& history) {
        return static_cast<py::ssize_t>(history.size());
    };
    py::dict out;
    out["indices"] = toArray(std::move(result.indices), {k});
    // With row weights, what a prototype stands for is their total.
    if (weights) {
        out["weights"] = toArray(std::move(result.weightTotals), {k});
    } else {
        out["weights"] = toArray(std::move(result.weights), {k});
    }
    out["radii"] = toArray(std::move(result.radii), {k});
    out["labels"] = toArray(std::move(result.labels), {n});
    out["prototypes"] = toArray(std::move(result.prototypes), {k, d});
    out["cost"] = result.cost;
    out["dmax"] = toArray(std::move(result.dmax), {iterations(result.dmax)});
    out["dav"] = toArray(std::move(result.dav), {iterations(result.dav)});
    out["costs"] = toArray(std::move(result.costs), {iterations(result.costs)});
    out["mean"] = toArray(std::move(result.mean), {d});
    out["std"] = toArray(std::move(result.deviation), {d});
    out["rows"] = result.rows;
    out["cols"] = result.cols;
    out["stopped_by"] = sampling::StopReasonName(result.stoppedBy);
    return out;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "The compiled core of the sampling package; use sampling.sample instead.";
    module.attr("__version__") = SAMPLING_VERSION;
    // Cancelled derives from Error but can only come from the signal watch, which raises first.
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const sampling::Error& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        }
    });
    module.def("sample",
               &sample,
               py::arg("X"),
               py::arg("granularity"),
               py::arg("prototypes"),
               py::arg("method"),
               py::arg("random_start"),
               py::arg("post_processing"),
               py::arg("distinct_draws"),
               py::arg("seed"),
               py::arg("max_rows"),
               py::arg("max_cols"),
               py::arg("capacity"),
               py::arg("threads"),
               py::arg("weights") = py::none(),
               py::arg("mean") = py::none(),
               py::arg("std") = py::none(),
               "Samples the rows of X; returns a dict of numpy arrays (see sampling.sample).");
}
