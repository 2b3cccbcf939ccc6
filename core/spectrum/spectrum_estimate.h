// The read-only view of spectrum data that models, the fitter and the
// views use (IModelData, DataRef), and the rough figures read off a
// spectrum before any model is fitted (SpectrumEstimate).
//
// Every figure of an estimate exists twice: for absorption (the working
// half, which consumers read) and for emission (the em_ half). apply(true)
// copies the emission half over the working half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace ost {

// A non-owning, possibly null reference to one array of a spectrum.
class DataRef {
public:
    DataRef() = default;
    explicit DataRef(const std::vector<double>* v) : v_(v) {}

    std::span<const double> span() const {
        return v_ ? std::span<const double>(*v_) : std::span<const double>();
    }
    size_t size() const { return v_ ? v_->size() : 0; }
    bool empty() const { return !v_ || v_->empty(); }
    // No range check: index < size().
    double at(size_t index) const { return (*v_)[index]; }

private:
    const std::vector<double>* v_ = nullptr;
};

struct DetectedLine {
    double x = 0;       // x value of the line
    double level = 0;   // smoothed count at the line
    int64_t index = 0;  // point index
};

class IModelData;

struct SpectrumEstimate {
    // Working half.
    double baseline = 1e7;
    double depth = 2e6;
    double depth_snr = 100;
    double half_depth_span = 11;
    double half_depth_centre = 0;
    double axis_centre = 0;
    double area = 3e5 * std::numbers::pi;
    double area_error = 0;
    double centroid = 0;
    double centroid_error = 0;
    double second_moment = 0;
    double second_moment_error = 0;
    // Whether the centre of mass and the second moment exist: not for a zero
    // area between the counts and the baseline, where the centroid is the
    // axis centre (a first guess for the models) and the moment 0.
    bool moments = false;
    double line_width = 0.3;
    uint32_t half_width_points = 1;
    bool valid = false;
    bool emission = false;
    std::vector<DetectedLine> lines;

    // Emission half.
    double em_depth_snr = 100;
    double em_area = 1500 * std::numbers::pi;
    double em_area_error = 0;
    double em_height = 1e4;
    double em_second_moment = 0;
    double em_second_moment_error = 0;
    double em_baseline = 1e4;
    double em_half_height_span = 11;
    double em_half_height_centre = 0;
    double em_centroid = 0;
    double em_centroid_error = 0;
    bool em_moments = false;
    std::vector<DetectedLine> em_lines;

    void reset() { *this = SpectrumEstimate(); }
    // Estimates from the data with the Savitzky-Golay half width
    // `smoothing` (0: chosen from the data). False, with the record at its
    // defaults, when there are no points. x, y and stddev hold one value
    // per point; should they differ, the shortest decides the point count.
    bool estimate(const IModelData& data, uint32_t smoothing);
    // With true, copies the emission half over the working half.
    void apply(bool emission);
    void assign(const SpectrumEstimate& other) { *this = other; }
};

// Read-only view of one spectrum. SpectrumData is the implementation.
class IModelData {
public:
    virtual DataRef x() const = 0;       // ascending
    virtual DataRef y() const = 0;       // one count per x value
    virtual DataRef stddev() const = 0;  // one deviation per count
    // The emission record when `emission` is set, else the absorption one;
    // never null.
    virtual const SpectrumEstimate* estimate(bool emission) const = 0;
    // |depth| of the absorption record.
    virtual double depth() const = 0;

protected:
    ~IModelData() = default;
};

}  // namespace ost
