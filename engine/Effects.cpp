/*
 * Keeps one shake offset and one flash colour for the whole process; a setter replaces the value,
 * adding nothing up.
 */
#include "engine/Effects.h"

namespace engine::Effects {
namespace {
Vector3 g_shake{0.f};
Color g_flash = Color::Clear();
}  // namespace

void SetShakeOffset(Vector3 offset) { g_shake = offset; }
Vector3 ShakeOffset() { return g_shake; }
void SetFlash(Color c) { g_flash = c; }
Color Flash() { return g_flash; }
void Reset() {
  g_shake = Vector3(0.f);
  g_flash = Color::Clear();
}

}  // namespace engine::Effects
