// Small helpers shared by the presentation systems (renderer, cameras, particles, UI).
#pragma once

#include <algorithm>
#include <vector>

#include "engine/Engine.h"

namespace engine::detail {

// Makes sure the running engine has its system S (Engine::GetSystem), for registrations that
// need the system's pass to run.
template <class S>
void EnsureSystem() {
  if (Engine* e = Engine::TryGet()) e->GetSystem<S>();
}

template <class T>
void AddUnique(std::vector<T*>& v, T* p) {
  if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
}

template <class T>
void EraseValue(std::vector<T*>& v, T* p) {
  auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) v.erase(it);
}

// Compiles and links a shader program from our GLSL bodies (the shared header goes in front);
// 0 after one logged error when it cannot be built. Needs a current GL context.
unsigned BuildShaderProgram(const char* vertexBody, const char* fragmentBody, const char* what);

}  // namespace engine::detail
