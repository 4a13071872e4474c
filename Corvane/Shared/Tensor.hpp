#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

namespace tensor_detail {

template <std::size_t Rank>
constexpr std::size_t elementCount(const std::array<std::size_t, Rank>& shape) {
  std::size_t count = 1;
  for (std::size_t extent : shape) count *= extent;
  return count;
}

template <std::size_t Rank>
constexpr std::array<std::size_t, Rank - 1> innerShape(const std::array<std::size_t, Rank>& shape) {
  std::array<std::size_t, Rank - 1> inner{};
  for (std::size_t axis = 1; axis < Rank; ++axis) inner[axis - 1] = shape[axis];
  return inner;
}

template <std::size_t Rank, class... Index>
constexpr std::size_t offset(const std::array<std::size_t, Rank>& shape, Index... index) {
  std::size_t position = 0;
  std::size_t axis = 0;
  ((position = position * shape[axis++] + static_cast<std::size_t>(index)), ...);
  return position;
}

}  // namespace tensor_detail

// A borrowed row-major block and its shape; it owns nothing and is cheap to copy.
// Indexing the first axis gives a row (`std::span`) of a matrix, or the sub-block of a
// higher-rank tensor (`TensorView<T, Rank - 1>`). `T` is const for read-only views.
template <class T, std::size_t Rank>
class TensorView {
  static_assert(Rank >= 2, "a rank-1 block is a std::span");

 public:
  using Shape = std::array<std::size_t, Rank>;

  TensorView() = default;
  TensorView(T* data, const Shape& shape) : data_(data), shape_(shape) {}
  // A writable view reads as a read-only one.
  operator TensorView<const T, Rank>() const requires(!std::is_const_v<T>) { return {data_, shape_}; }

  const Shape& shape() const { return shape_; }
  std::size_t extent(std::size_t axis) const { return shape_[axis]; }
  std::size_t size() const { return tensor_detail::elementCount(shape_); }
  bool empty() const { return size() == 0; }
  T* data() const { return data_; }
  std::span<T> values() const { return {data_, size()}; }

  auto operator[](std::size_t index) const {
    const auto inner = tensor_detail::innerShape(shape_);
    T* first = data_ + index * tensor_detail::elementCount(inner);
    if constexpr (Rank == 2) {
      return std::span<T>(first, inner[0]);
    } else {
      return TensorView<T, Rank - 1>(first, inner);
    }
  }
  template <class... Index>
  requires(sizeof...(Index) == Rank) T& operator()(Index... index) const {
    return data_[tensor_detail::offset(shape_, index...)];
  }

  // Entries [first, first + count) of the first axis, as a block of the same rank.
  TensorView subview(std::size_t first, std::size_t count) const {
    Shape shape = shape_;
    shape[0] = count;
    return {data_ + first * tensor_detail::elementCount(tensor_detail::innerShape(shape_)), shape};
  }

  std::size_t rows() const requires(Rank == 2) { return shape_[0]; }
  std::size_t cols() const requires(Rank == 2) { return shape_[1]; }
  std::span<T> row(std::size_t index) const requires(Rank == 2) { return (*this)[index]; }

 private:
  T* data_ = nullptr;
  Shape shape_{};
};

// An owned row-major block of `T` with its shape, in one allocation: the library's type
// for scores, embeddings and features ([row][column] matrices, [chunk][frame][class]
// tensors). Rows and sub-blocks are views into it, never copies.
template <class T, std::size_t Rank>
class Tensor {
 public:
  using Shape = std::array<std::size_t, Rank>;
  using View = TensorView<T, Rank>;
  using ConstView = TensorView<const T, Rank>;

  Tensor() = default;
  explicit Tensor(const Shape& shape, const T& fill = T{})
      : shape_(shape), values_(tensor_detail::elementCount(shape), fill) {}
  // Adopts `values` laid out row-major; throws std::invalid_argument when their count
  // is not the shape's.
  Tensor(const Shape& shape, std::vector<T> values) : shape_(shape), values_(std::move(values)) {
    if (values_.size() != tensor_detail::elementCount(shape_)) {
      throw std::invalid_argument("Tensor: value count does not match the shape");
    }
  }

  // A copy of `view`'s values.
  explicit Tensor(ConstView view) : shape_(view.shape()), values_(view.values().begin(), view.values().end()) {}

  // The matrix of equally long `rows`; throws std::invalid_argument when they differ.
  static Tensor fromRows(const std::vector<std::vector<T>>& rows) requires(Rank == 2) {
    const std::size_t cols = rows.empty() ? 0 : rows.front().size();
    Tensor matrix({rows.size(), cols});
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].size() != cols) throw std::invalid_argument("Tensor::fromRows: rows differ in length");
      std::copy(rows[r].begin(), rows[r].end(), matrix.row(r).begin());
    }
    return matrix;
  }
  // One vector per row, for interfaces that hand out nested arrays.
  std::vector<std::vector<T>> toRows() const requires(Rank == 2) {
    std::vector<std::vector<T>> rows;
    rows.reserve(shape_[0]);
    for (std::size_t r = 0; r < shape_[0]; ++r) rows.emplace_back(row(r).begin(), row(r).end());
    return rows;
  }

  // Reshapes and fills, keeping the allocation when it is large enough.
  void assign(const Shape& shape, const T& fill = T{}) {
    shape_ = shape;
    values_.assign(tensor_detail::elementCount(shape), fill);
  }

  View view() { return {values_.data(), shape_}; }
  ConstView view() const { return {values_.data(), shape_}; }
  operator View() { return view(); }
  operator ConstView() const { return view(); }

  const Shape& shape() const { return shape_; }
  std::size_t extent(std::size_t axis) const { return shape_[axis]; }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }
  std::span<T> values() { return values_; }
  std::span<const T> values() const { return values_; }

  View subview(std::size_t first, std::size_t count) { return view().subview(first, count); }
  ConstView subview(std::size_t first, std::size_t count) const { return view().subview(first, count); }

  auto operator[](std::size_t index) { return view()[index]; }
  auto operator[](std::size_t index) const { return view()[index]; }
  template <class... Index>
  requires(sizeof...(Index) == Rank) T& operator()(Index... index) {
    return values_[tensor_detail::offset(shape_, index...)];
  }
  template <class... Index>
  requires(sizeof...(Index) == Rank) const T& operator()(Index... index) const {
    return values_[tensor_detail::offset(shape_, index...)];
  }

  std::size_t rows() const requires(Rank == 2) { return shape_[0]; }
  std::size_t cols() const requires(Rank == 2) { return shape_[1]; }
  std::span<T> row(std::size_t index) requires(Rank == 2) { return view()[index]; }
  std::span<const T> row(std::size_t index) const requires(Rank == 2) { return view()[index]; }

  bool operator==(const Tensor&) const = default;

 private:
  Shape shape_{};
  std::vector<T> values_;
};

template <class T>
using Matrix = Tensor<T, 2>;
template <class T>
using MatrixView = TensorView<T, 2>;
template <class T>
using Tensor3 = Tensor<T, 3>;

}  // namespace corvane
