// Named operations per component class: what Invoke, InvokeRepeating, CancelInvoke and
// SendMessage call by name. A class registers its parameterless operations once:
//
//   BOUNDLE_OPERATION(Launch, EnablePlay);
#pragma once

#include <any>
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

// Operations that take one argument, for messages sent with a value (SendMessage(name, value)).
// The value must hold the operation's argument type; another type throws, which the sender's
// guard logs.
using ArgOp = std::function<void(Component&, const std::any&)>;
void RegisterWithArgument(std::type_index type, std::string name, ArgOp op);
const ArgOp* FindWithArgument(const Component& c, const std::string& name);

template <class T, class A>
struct ArgRegistrar {
  ArgRegistrar(const char* name, void (T::*m)(A)) {
    RegisterWithArgument(std::type_index(typeid(T)), name, [m](Component& c, const std::any& v) {
      (static_cast<T&>(c).*m)(std::any_cast<std::decay_t<A>>(v));
    });
  }
};

}  // namespace engine::Operations

#define BOUNDLE_OP_CAT2(a, b) a##b
#define BOUNDLE_OP_CAT(a, b) BOUNDLE_OP_CAT2(a, b)
#define BOUNDLE_OPERATION_WITH_ARGUMENT(Class, Method)                                              \
  static const ::engine::Operations::ArgRegistrar BOUNDLE_OP_CAT(boundleArgOp_, __LINE__)(#Method, &Class::Method)
#define BOUNDLE_OPERATION(Class, Method)                                              \
  static const ::engine::Operations::Registrar<Class> BOUNDLE_OP_CAT(boundleOp_, __LINE__)( \
      #Method, &Class::Method)
