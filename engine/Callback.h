// Multicast callbacks: a list of handlers raised together. A handler made from the same target
// and member compares equal to an earlier one, so removal finds it. Raising walks the list as it
// was when raising began; handlers added or removed meanwhile take effect from the next raise.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

namespace detail {
// Identity of a member function pointer, comparable by bytes.
struct MemberKey {
  unsigned char bytes[2 * sizeof(void*)] = {};
  template <class M>
  static MemberKey Of(M m) {
    static_assert(sizeof(M) <= sizeof(bytes));
    MemberKey k;
    std::memcpy(k.bytes, &m, sizeof(M));
    return k;
  }
  bool operator==(const MemberKey& o) const { return std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0; }
};
}  // namespace detail

template <class... Args>
class Callback {
 public:
  using Fn = std::function<void(Args...)>;

  // Adds target->member as a handler.
  template <class T, class R, class... P>
  void Add(T* target, R (T::*member)(P...)) {
    Push({target, detail::MemberKey::Of(member), nullptr,
          [target, member](Args... a) { (target->*member)(a...); }});
  }
  // Adds a free function as a handler.
  void Add(void (*fn)(Args...)) { Push({nullptr, {}, reinterpret_cast<void*>(fn), Fn(fn)}); }
  // Adds a lambda or other callable under a key chosen by the caller (removed with that key).
  void Add(const void* key, Fn fn) { Push({key, {}, nullptr, std::move(fn)}); }

  // Removes the last handler equal to the one given; false when none is.
  template <class T, class R, class... P>
  bool Remove(T* target, R (T::*member)(P...)) {
    return Erase(target, detail::MemberKey::Of(member), nullptr);
  }
  bool Remove(void (*fn)(Args...)) { return Erase(nullptr, {}, reinterpret_cast<void*>(fn)); }
  bool Remove(const void* key) { return Erase(key, {}, nullptr); }

  template <class T, class R, class... P>
  bool Contains(T* target, R (T::*member)(P...)) const {
    auto l = list_;
    if (!l) return false;
    for (auto& e : *l)
      if (e.target == target && e.member == detail::MemberKey::Of(member) && !e.fn) return true;
    return false;
  }

  void Invoke(Args... a) const {
    auto snapshot = list_;  // the list as it is now; no allocation
    if (!snapshot) return;
    for (auto& e : *snapshot) e.call(a...);
  }
  void operator()(Args... a) const { Invoke(a...); }

  int Count() const { return list_ ? int(list_->size()) : 0; }
  bool Empty() const { return Count() == 0; }
  void Clear() { list_.reset(); }

 private:
  struct Entry {
    const void* target;
    detail::MemberKey member;
    void* fn;
    Fn call;
  };
  void Push(Entry e) {
    auto next = list_ ? std::make_shared<std::vector<Entry>>(*list_) : std::make_shared<std::vector<Entry>>();
    next->push_back(std::move(e));
    list_ = std::move(next);
  }
  bool Erase(const void* target, const detail::MemberKey& m, void* fn) {
    if (!list_) return false;
    for (size_t i = list_->size(); i-- > 0;) {
      const Entry& e = (*list_)[i];
      if (e.target == target && e.member == m && e.fn == fn) {
        auto next = std::make_shared<std::vector<Entry>>(*list_);
        next->erase(next->begin() + long(i));
        list_ = next->empty() ? nullptr : std::move(next);
        return true;
      }
    }
    return false;
  }
  std::shared_ptr<const std::vector<Entry>> list_;
};

}  // namespace engine
