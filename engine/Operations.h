// Named operations per component class: what Invoke, InvokeRepeating, CancelInvoke and
// SendMessage call by name. A class registers its parameterless operations once:
//
//   BOUNDLE_OPERATION(Launch, EnablePlay);
#pragma once

#include <functional>
#include <string>
#include <typeindex>

#include "engine/Object.h"

namespace engine::Operations {

using Op = std::function<void(Component&)>;
void Register(std::type_index type, std::string name, Op op);
// The operation `name` of c's dynamic type, or nullptr.
const Op* Find(const Component& c, const std::string& name);

template <class T>
struct Registrar {
  Registrar(const char* name, void (T::*m)()) {
    Register(std::type_index(typeid(T)), name, [m](Component& c) { (static_cast<T&>(c).*m)(); });
  }
};

}  // namespace engine::Operations

#define BOUNDLE_OP_CAT2(a, b) a##b
#define BOUNDLE_OP_CAT(a, b) BOUNDLE_OP_CAT2(a, b)
#define BOUNDLE_OPERATION(Class, Method)                                              \
  static const ::engine::Operations::Registrar<Class> BOUNDLE_OP_CAT(boundleOp_, __LINE__)( \
      #Method, &Class::Method)
