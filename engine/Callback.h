// Multicast callbacks: a list of handlers raised together. A handler made from the same target
// and member compares equal to an earlier one, so removal finds it. Raising walks the list as it
// was when raising began; handlers added or removed meanwhile take effect from the next raise.
//
// Adding and removing may happen on any thread: the list is never changed in place; a change
// builds a new list and swaps it in with a compare-and-swap, retried when another change got
// there first. A handler whose target is an engine object holds that object's life token, so a
// forgotten removal never calls a destroyed object: the handler is skipped.
#pragma once

#include <atomic>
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

// The life token of an engine object (anything with LifeToken()); empty for other targets.
template <class T>
std::weak_ptr<char> LifeOf(T* target) {
  if constexpr (requires { target->LifeToken(); }) {
    if (target) return target->LifeToken();
  }
  return {};
}
}  // namespace detail

template <class... Args>
class Callback {
 public:
  using Fn = std::function<void(Args...)>;

  // One registration: what it calls and what identifies it for removal.
  class Handler {
   public:
    // target->member; an engine object as target is not called once it is destroyed.
    template <class T, class R, class... P>
    Handler(T* target, R (T::*member)(P...))
        : target_(target),
          member_(detail::MemberKey::Of(member)),
          life_(detail::LifeOf(target)),
          mortal_(!life_.expired()),
          call_([target, member](Args... a) { (target->*member)(a...); }) {}
    // A free function.
    Handler(void (*fn)(Args...)) : fn_(reinterpret_cast<void*>(fn)), call_(fn) {}
    // A lambda or other callable under a key chosen by the caller (removed with that key).
    Handler(const void* key, Fn fn) : target_(key), call_(std::move(fn)) {}

    bool operator==(const Handler& o) const { return target_ == o.target_ && member_ == o.member_ && fn_ == o.fn_; }
    // False once the engine object it calls is gone.
    bool Alive() const { return !mortal_ || !life_.expired(); }
    void operator()(Args... a) const {
      if (Alive()) call_(a...);
    }
    // Whether it was made from target and member (not from a key or a free function).
    template <class T, class R, class... P>
    bool Is(const T* target, R (T::*member)(P...)) const {
      return target_ == target && member_ == detail::MemberKey::Of(member) && !fn_;
    }

   private:
    const void* target_ = nullptr;
    detail::MemberKey member_{};
    void* fn_ = nullptr;
    std::weak_ptr<char> life_;
    bool mortal_ = false;
    Fn call_;
  };

  Callback() = default;
  Callback(const Callback& o) { CopyFrom(o); }
  Callback& operator=(const Callback& o) {
    if (this != &o) {
      Clear();
      CopyFrom(o);
    }
    return *this;
  }
  ~Callback() {
    delete head_.load();
    FreeChain(retired_.exchange(nullptr));
  }

  // Adds target->member as a handler.
  template <class T, class R, class... P>
  void Add(T* target, R (T::*member)(P...)) {
    Add(Handler(target, member));
  }
  // Adds a free function as a handler.
  void Add(void (*fn)(Args...)) { Add(Handler(fn)); }
  // Adds a lambda or other callable under a key chosen by the caller (removed with that key).
  void Add(const void* key, Fn fn) { Add(Handler(key, std::move(fn))); }
  void Add(Handler h) {
    Change([&](List& l) {
      l.push_back(h);
      return true;
    });
  }

  // Removes the last handler equal to the one given; false when none is.
  template <class T, class R, class... P>
  bool Remove(T* target, R (T::*member)(P...)) {
    return Remove(Handler(target, member));
  }
  bool Remove(void (*fn)(Args...)) { return Remove(Handler(fn)); }
  bool Remove(const void* key) { return Remove(Handler(key, nullptr)); }
  bool Remove(const Handler& h) {
    return Change([&](List& l) {
      for (size_t i = l.size(); i-- > 0;)
        if (l[i] == h) {
          l.erase(l.begin() + long(i));
          return true;
        }
      return false;
    });
  }
  // Removes every handler equal to the one given; how many went.
  int RemoveAll(const Handler& h) {
    int removed = 0;
    Change([&](List& l) {
      const size_t before = l.size();
      std::erase(l, h);
      removed = int(before - l.size());
      return removed > 0;
    });
    return removed;
  }

  template <class T, class R, class... P>
  bool Contains(T* target, R (T::*member)(P...)) const {
    Reading r(*this);
    if (const Node* n = head_.load())
      for (auto& e : n->list)
        if (e.Is(target, member)) return true;
    return false;
  }

  void Invoke(Args... a) const {
    Reading r(*this);  // the list as it is now stays alive until the raise ends; no allocation
    if (const Node* n = head_.load())
      for (auto& e : n->list) e(a...);
  }
  void operator()(Args... a) const { Invoke(a...); }

  int Count() const {
    Reading r(*this);
    const Node* n = head_.load();
    return n ? int(n->list.size()) : 0;
  }
  bool Empty() const { return head_.load() == nullptr; }
  void Clear() { Retire(head_.exchange(nullptr)); }

 private:
  using List = std::vector<Handler>;
  struct Node {
    List list;
    Node* nextRetired = nullptr;
  };

  // Readers announce themselves for as long as they look at a list. A replaced list is retired
  // and freed only once no reader is counted: a reader counted after the replacement can only
  // have found the new list, so none can still be inside a retired one.
  class Reading {
   public:
    explicit Reading(const Callback& c) : c_(c) { c_.readers_.fetch_add(1); }
    ~Reading() {
      if (c_.readers_.fetch_sub(1) == 1) c_.Reclaim();
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    const Callback& c_;
  };

  // Applies edit to a copy of the current list and swaps the copy in; when another thread changed
  // the list meanwhile, starts again from its list. An edit that returns false changes nothing.
  template <class Edit>
  bool Change(Edit&& edit) {
    Node* replaced = nullptr;
    {
      Reading r(*this);  // the list being copied is not freed under the copy
      Node* current = head_.load();
      for (;;) {
        auto next = std::make_unique<Node>();
        if (current) next->list = current->list;
        if (!edit(next->list)) return false;
        Node* published = next->list.empty() ? nullptr : next.get();
        if (head_.compare_exchange_weak(current, published)) {
          if (published) next.release();
          replaced = current;
          break;
        }
      }
    }
    Retire(replaced);
    return true;
  }

  void Retire(Node* n) const {
    if (!n) return;
    Push(n, n);
    if (readers_.load() == 0) Reclaim();
  }
  // Frees the retired lists if no reader is counted; puts them back otherwise.
  void Reclaim() const {
    Node* chain = retired_.exchange(nullptr);
    if (!chain) return;
    if (readers_.load() == 0) {
      FreeChain(chain);
      return;
    }
    Node* last = chain;
    while (last->nextRetired) last = last->nextRetired;
    Push(chain, last);
  }
  void Push(Node* first, Node* last) const {
    Node* top = retired_.load();
    do {
      last->nextRetired = top;
    } while (!retired_.compare_exchange_weak(top, first));
  }
  static void FreeChain(Node* n) {
    while (n) {
      Node* next = n->nextRetired;
      delete n;
      n = next;
    }
  }
  void CopyFrom(const Callback& o) {
    Reading r(o);
    if (const Node* n = o.head_.load()) head_.store(new Node{n->list, nullptr});
  }

  std::atomic<Node*> head_{nullptr};  // the current list; none while empty
  mutable std::atomic<int> readers_{0};
  mutable std::atomic<Node*> retired_{nullptr};
};

}  // namespace engine
