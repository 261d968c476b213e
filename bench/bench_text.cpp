// What a changed text costs: the score and the two-line combo label laid out again into their
// glyph quads, as the UI does when a jump changes them (the glyphs come from the fonts' atlases,
// rasterised when the fonts were opened). Headless: the layout needs no GL context. Counters:
// glyph quads laid out per change and heap allocations per change (target 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "bench/AllocCounter.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/UI.h"
#include "engine/UIInternal.h"

using namespace engine;
using bench::AllocCounter;

namespace {

void BM_ChangedTextLayout(benchmark::State& state) {
  Engine engine;
  GameObject* canvas = GameObject::Create("Canvas");
  canvas->AddComponent<Canvas>();
  auto* score = GameObject::Create("Score", canvas->transform())->AddComponent<Text>();
  score->fontSize = 150.f;
  score->bold = true;
  auto* combo = GameObject::Create("Combo", canvas->transform())->AddComponent<Text>();
  combo->fontSize = 65.f;
  const float scale = 0.5f;  // a 540 x 960 window
  const char* words[] = {"\nEXTRA COMBO", "\nULTRA COMBO"};
  // First layouts open the fonts and size the kept storage.
  score->text = "0";
  combo->text = "+100\nEXTRA COMBO";
  uidetail::LayOutText(*score, scale, 0);
  uidetail::LayOutText(*combo, scale, 500);
  if (!uidetail::LayOutText(*score, scale, 0)) {
    state.SkipWithError("no font (package fonts-comfortaa)");
    return;
  }
  long long n = 0, quads = 0;
  std::size_t allocs = 0;
  char digits[16];
  for (auto _ : state) {
    ++n;
    score->text.assign(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    combo->text.assign("+");
    combo->text.append(digits, std::to_chars(digits, digits + sizeof digits, 100 + n % 200).ptr);
    combo->text.append(words[n % 2]);
    AllocCounter::Arm();
    const uidetail::TextLayout* a = uidetail::LayOutText(*score, scale, 0);
    const uidetail::TextLayout* b = uidetail::LayOutText(*combo, scale, 500);
    allocs += AllocCounter::Disarm();
    quads += static_cast<long long>(a->vertices.size() + b->vertices.size()) / 6;
  }
  state.counters["allocs_per_change"] = double(allocs) / double(std::max(1LL, n));
  state.counters["glyphs_per_change"] = double(quads) / double(std::max(1LL, n));
}
BENCHMARK(BM_ChangedTextLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
