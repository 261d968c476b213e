// Video: what one frame of a house clip costs to decode and turn into RGBA for the screen (the
// decoder reads the file as it goes; sound packets met on the way are decoded too), and what a
// skipped frame costs (decoded, not converted).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "content/DataFiles.h"
#include "engine/Video.h"

namespace {

void Frames(benchmark::State& state, bool convert) {
  const auto clip = GameData::DefaultDataDir() / "video/city_flips.ogv";
  engine::VideoDecoder d;
  std::string why;
  if (!d.Open(clip, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<uint8_t> px;
  std::vector<int16_t> sound;
  double t = 0;
  for (auto _ : state) {
    if (!d.NextFrame(convert ? &px : nullptr, &t, &why)) {
      state.PauseTiming();
      d.Open(clip, &why);  // round again from the start
      state.ResumeTiming();
      continue;
    }
    sound.clear();
    d.TakeAudio(sound);
    benchmark::DoNotOptimize(px.data());
  }
}

void BM_VideoFrameDecodedAndConverted(benchmark::State& state) { Frames(state, true); }
void BM_VideoFrameDecodedOnly(benchmark::State& state) { Frames(state, false); }
BENCHMARK(BM_VideoFrameDecodedAndConverted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameDecodedOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
