// A copy of a list taken before walking it, for walks whose steps may change the list: on the
// stack for up to N entries (a walk in play takes no memory), on the heap beyond.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace engine {

template <class T, std::size_t N>
class ListCopy {
 public:
  explicit ListCopy(const std::vector<T>& from) : size_(from.size()) {
    if (size_ <= N) std::copy(from.begin(), from.end(), few_);
    else many_ = from;
  }
  ListCopy(const ListCopy&) = delete;
  ListCopy& operator=(const ListCopy&) = delete;

  const T* begin() const { return size_ <= N ? few_ : many_.data(); }
  const T* end() const { return begin() + size_; }

 private:
  std::size_t size_;
  T few_[N];
  std::vector<T> many_;
};

}  // namespace engine
