/*
 * Resizes an image with a separable tent filter. make_taps precomputes, for each output row and
 * column, the input range and its normalised weights. resample applies the row taps to build one
 * float line, then applies the column taps along it, clamping and rounding to the sample type.
 * resample_samples dispatches on the channel count, and resample_triangle picks the 8- or 16-bit
 * storage and turns allocation failure into an error.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#include <new>

#include "platform/image/image.h"

namespace velquist {
namespace {

// The taps of one output position along one axis: input indices first..first+count-1, with
// the weights already normalised and the edge contributions folded onto the edge pixels.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;  // into weights
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  Taps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  const double ratio = double(in) / out;
  // The tent's half-width: one input pixel when enlarging, which is plain linear interpolation,
  // and the reduction ratio when shrinking.
  const double scale = std::max(1.0, ratio);
  const auto last = static_cast<std::int64_t>(in) - 1;
  for (std::uint32_t o = 0; o < out; ++o) {
    // Maps the output pixel's centre into input coordinates. Halving 4 to 2 puts output 0 at 0.5.
    const double centre = (o + 0.5) * ratio - 0.5;
    const auto lo = static_cast<std::int64_t>(std::ceil(centre - scale));
    const auto hi = static_cast<std::int64_t>(std::floor(centre + scale));
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
    const std::int64_t end = std::clamp<std::int64_t>(hi, 0, last);
    taps.first[o] = static_cast<std::uint32_t>(first);
    taps.count[o] = static_cast<std::uint32_t>(end - first + 1);
    taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
    taps.weights.resize(taps.weights.size() + taps.count[o], 0.0f);
    float* w = taps.weights.data() + taps.offset[o];
    double sum = 0;
    for (std::int64_t i = lo; i <= hi; ++i) {
      const double weight = std::max(0.0, 1.0 - std::abs(i - centre) / scale);
      // Taps beyond the edge are added to the edge pixel. For 4 to 2, output 0 spans -1..2 with
      // weights 0.25, 0.75, 0.75 and 0.25. Index -1 folds onto 0, giving 1.0, 0.75 and 0.25, which
      // the sum of 2 normalises to 0.5, 0.375 and 0.125.
      w[std::clamp(i, first, end) - first] += static_cast<float>(weight);
      sum += weight;
    }
    if (sum > 0) {
      for (std::uint32_t k = 0; k < taps.count[o]; ++k) w[k] = static_cast<float>(w[k] / sum);
    }
  }
  return taps;
}

// Filters along the columns into one row of floats per output row, then along that row.
template <class T, int Channels>
void resample(const T* in, std::uint32_t in_w, std::uint32_t in_h, T* out, std::uint32_t out_w,
              std::uint32_t out_h) {
  const Taps rows = make_taps(in_h, out_h);
  const Taps cols = make_taps(in_w, out_w);
  const std::size_t in_stride = std::size_t{in_w} * Channels;
  std::vector<float> line(in_stride);
  constexpr float kMax = std::numeric_limits<T>::max();
  for (std::uint32_t y = 0; y < out_h; ++y) {
    // The line is reset for each output row, since it accumulates the weighted input rows.
    std::fill(line.begin(), line.end(), 0.0f);
    const float* wy = rows.weights.data() + rows.offset[y];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const T* src = in + (rows.first[y] + k) * in_stride;
      const float w = wy[k];
      for (std::size_t i = 0; i < in_stride; ++i) line[i] += w * static_cast<float>(src[i]);
    }
    T* dst = out + std::size_t{y} * out_w * Channels;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const float* wx = cols.weights.data() + cols.offset[x];
      const float* src = line.data() + std::size_t{cols.first[x]} * Channels;
      float acc[Channels] = {};
      for (std::uint32_t k = 0; k < cols.count[x]; ++k) {
        for (int c = 0; c < Channels; ++c) acc[c] += wx[k] * src[k * Channels + c];
      }
      for (int c = 0; c < Channels; ++c) {
        // Clamping first keeps overshoot in range, and adding 0.5 before truncation rounds to
        // nearest: 254.6 becomes 255.
        dst[x * Channels + c] = static_cast<T>(std::clamp(acc[c], 0.0f, kMax) + 0.5f);
      }
    }
  }
}

template <class T>
LargeVector<T> resample_samples(const LargeVector<T>& in, const Image& image, std::uint32_t w,
                                std::uint32_t h) {
  LargeVector<T> out(std::size_t{w} * h * image.channels);
  // Returning early keeps make_taps from dividing by a zero output size and avoids reading an
  // empty input.
  if (out.empty() || image.width == 0 || image.height == 0) return out;
  switch (image.channels) {
    case 1:
      resample<T, 1>(in.data(), image.width, image.height, out.data(), w, h);
      break;
    case 2:
      resample<T, 2>(in.data(), image.width, image.height, out.data(), w, h);
      break;
    case 3:
      resample<T, 3>(in.data(), image.width, image.height, out.data(), w, h);
      break;
    // Any channel count other than 1, 2 or 3 takes the four-channel path.
    default:
      resample<T, 4>(in.data(), image.width, image.height, out.data(), w, h);
      break;
  }
  return out;
}

}  // namespace

Result<Image> resample_triangle(const Image& image, std::uint32_t width, std::uint32_t height) {
  try {
    // The same size returns a copy, and the copy's allocation is also inside the try.
    if (width == image.width && height == image.height) return image;
    Image out{width, height, image.channels, {}};
    // The output keeps the input's variant alternative, so 16-bit input gives 16-bit output.
    std::visit(
        [&](const auto& samples) { out.samples = resample_samples(samples, image, width, height); },
        image.samples);
    return out;
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to resize the image");
  }
}

}  // namespace velquist
