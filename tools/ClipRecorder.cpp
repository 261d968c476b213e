// boundle-clip: records a short clip of our own game for the house videos. It plays the game in a
// window with the autoplay bot on a fixed frame step, reads every frame back from the screen,
// halves it and encodes it as Ogg Theora, with the game's own music and a bounce sound on every
// jump as Vorbis sound. Run it under Xvfb (scripts/record-clips).
#include <GL/glew.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Bot.h"
#include "app/GameWiring.h"
#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/VideoWriter.h"
#include "engine/Window.h"
#include "jumper/Launch.h"

namespace {

// The one sample rate shared by the resampled clips, the bounce offsets and the writer; at 30 fps
// a frame spans 735 samples.
constexpr int kRate = 22050;

// A clip's samples at kRate (nearest sample: our synthesised clips have no content near the top).
std::vector<int16_t> AtRate(const engine::AudioClip& clip) {
  std::vector<int16_t> out;
  // Source samples to advance per output sample: a 44100 Hz clip gives 2.0 and keeps every second
  // sample, an 11025 Hz clip gives 0.5 and uses each one twice.
  const double step = double(clip.frequency()) / kRate;
  for (double i = 0; size_t(i) < clip.samples().size(); i += step) out.push_back(clip.samples()[size_t(i)]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Records a clip of the game for the house videos"};
  std::string out, scene = "beach_map", character = "zelka", pogo = "pogo01";
  double seconds = 6.0, skip = 3.0;
  int fps = 30, quality = 16;
  uint64_t seed = 1;
  cli.add_option("--out", out, "The .ogv file to write")->required();
  cli.add_option("--scene", scene, "Content scene id");
  cli.add_option("--character", character, "Character id");
  cli.add_option("--pogo", pogo, "Pogo id");
  cli.add_option("--seconds", seconds, "Length of the clip")->check(CLI::Range(0.5, 30.0));
  cli.add_option("--skip", skip, "Seconds of play before recording starts")->check(CLI::Range(0.0, 60.0));
  cli.add_option("--fps", fps, "Frames per second")->check(CLI::Range(5, 60));
  cli.add_option("--quality", quality, "Picture quality 0..63")->check(CLI::Range(0, 63));
  cli.add_option("--seed", seed, "Seed of the game's random draws");
  CLI11_PARSE(cli, argc, argv);

  engine::Log::Init(engine::LogLevel::Warning, {});
  // Seeded before the wiring is built, so draws made during loading or start-up already follow
  // --seed.
  engine::Random::Seed(seed);
  boundle::GameWiring wiring;
  std::string error;
  if (!wiring.LoadData(&error)) {
    std::fprintf(stderr, "boundle-clip: %s\n", error.c_str());
    return 2;
  }
  // The run gets its own preference store, so the player's saved settings stay untouched. The seed
  // is the only thing that tells the folders apart, and the folder is deleted at the end, so runs
  // side by side need different seeds.
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("boundle-clip-" + std::to_string(seed));
  std::filesystem::create_directories(tmp);
  engine::PrefsStore prefs(tmp);
  engine::PlayerPrefs::Use(&prefs);
  // All of these must be stored before wiring.Start, so that the game finds the chosen scene,
  // character and pogo when it starts.
  engine::PlayerPrefs::SetInt("AcceptedTerms", 1);
  engine::PlayerPrefs::SetInt("FTUE_PASS", 1);
  engine::PlayerPrefs::SetString("CUR_SCENE", scene);
  engine::PlayerPrefs::SetString("CUR_CHAR", character);
  engine::PlayerPrefs::SetString("CUR_POGO", pogo);
  engine::PlayerPrefs::SetInt("SCENE_" + scene, 1);
  engine::PlayerPrefs::SetInt("CHAR_" + character, 1);
  engine::PlayerPrefs::SetInt("POGO_" + pogo, 1);

  int status = 0;
  {
    // The inner block ends the lives of the engine and the writer while the preference store still
    // exists.
    engine::Engine engine;
    engine::WindowOptions wo;
    // Game time comes from the fixed step, not from the display, so waiting for the screen would
    // only slow the recording down.
    wo.vsync = false;
    wo.resizable = false;
    if (!engine::Window::Open(540, 960, wo)) return 1;
    engine::Audio::Init(true);
    wiring.Start(1000);

    const int W = engine::Window::Width(), H = engine::Window::Height();
    // Half the window, with the lowest bit cleared to keep both sides even: 540x960 gives 270x480,
    // and a width of 542 would give 271, then 270.
    const int w = (W / 2) & ~1, h = (H / 2) & ~1;
    engine::VideoWriter writer;
    engine::VideoWriter::Options o;
    o.width = w;
    o.height = h;
    o.fps = fps;
    o.quality = quality;
    o.audioRate = kRate;
    o.audioChannels = 1;
    if (!writer.Open(out, o, &error)) {
      std::fprintf(stderr, "boundle-clip: %s: %s\n", out.c_str(), error.c_str());
      return 1;
    }
    std::vector<int16_t> music = AtRate(*engine::Clips::Get("menu_music"));
    std::vector<int16_t> bounce = AtRate(*engine::Clips::Get("bounce"));
    std::vector<int> bounces;  // sample offsets where a bounce sound starts
    long long recorded = 0;
    bool recording = false;
    // The address of bounces serves as the key for removing the listener later. Jumps happen
    // inside Tick, before the frame is captured, so recorded is still the index of the coming
    // frame: a jump before frame 45 at 30 fps starts its sound at sample 33075.
    Launch::OnPerformedJump.Add(&bounces, [&] {
      if (recording) bounces.push_back(int(recorded * kRate / fps));
    });

    std::vector<uint8_t> screen(size_t(W) * size_t(H) * 4), frame(size_t(w) * size_t(h) * 4);
    // The game runs at twice the clip's frame rate, as a player's screen would.
    const double dt = 0.5 / fps;
    // Rounded to the nearest whole frame: 6 s at 30 fps is 180 frames, 0.5 s at 5 fps is 2.5 and
    // becomes 3.
    const long long total = (long long)(seconds * fps + 0.5);
    double elapsed = 0.0;
    std::vector<int16_t> pcm;
    while (recorded < total && !engine.quitRequested()) {
      engine::Window::PollEvents();
      engine.Tick(dt);
      engine::Window::Present();
      engine::Window::PollEvents();
      engine.Tick(dt);
      elapsed += 2 * dt;
      // Set after both ticks, so jumps made on the way to the first recorded frame leave no sound
      // in the clip.
      recording = elapsed >= skip;
      if (recording) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Must come before the Present that ends the pass: after a buffer swap the contents of the
        // back buffer are undefined.
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
        // Halved, and turned right side up (GL reads the bottom row first).
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
              // Averages a 2x2 block per channel; four bytes can add up to 1020, hence the int.
              // With H = 960, output row 0 takes GL rows 959 and 958, the top of the picture.
              int sum = 0;
              for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                  sum += screen[(size_t(H - 1 - (2 * y + dy)) * size_t(W) + size_t(2 * x + dx)) * 4 + size_t(c)];
              // Alpha is forced opaque, whatever the game left in the framebuffer.
              frame[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = uint8_t(c == 3 ? 255 : sum / 4);
            }
        // Both ends come from the frame number, so rounding never builds up. At 60 fps a frame is
        // 367.5 samples: frame 0 covers 0 to 367 and frame 1 covers 367 to 735, which is 367 and
        // then 368 samples.
        const long long from = recorded * kRate / fps, to = (recorded + 1) * kRate / fps;
        pcm.assign(size_t(to - from), 0);
        for (long long i = from; i < to; ++i) {
          // Music plays at half level to leave room for the bounces, and the modulo loops it when
          // the clip outlasts it.
          int v = music.empty() ? 0 : music[size_t(i) % music.size()] / 2;
          // Every bounce so far is tested, so a sound carries on across frame borders and
          // overlapping ones add up. The sum may leave the 16-bit range, so it is clamped before
          // it is stored.
          for (int b : bounces)
            if (i >= b && size_t(i - b) < bounce.size()) v += bounce[size_t(i - b)];
          pcm[size_t(i - from)] = int16_t(std::clamp(v, -32767, 32767));
        }
        writer.AddAudio(pcm.data(), pcm.size());
        writer.AddFrame(frame.data());
        ++recorded;
      }
      engine::Window::Present();
    }
    // Also reached when the window was closed early; the frames recorded up to then still make the
    // file.
    if (!writer.Close()) {
      std::fprintf(stderr, "boundle-clip: %s could not be written\n", out.c_str());
      status = 1;
    } else {
      std::printf("boundle-clip: %s: %lld frames, %dx%d, %ju bytes\n", out.c_str(), recorded, w, h,
                  std::uintmax_t(std::filesystem::file_size(out)));
    }
    // The listener captures locals by reference, so it has to go before this block ends.
    Launch::OnPerformedJump.Remove(&bounces);
    engine.Shutdown();
    engine::Audio::Shutdown();
    engine::Window::Close();
  }
  // PlayerPrefs was pointed at the local store, so it is detached before that store goes out of
  // scope and its folder is deleted.
  engine::PlayerPrefs::Use(nullptr);
  std::filesystem::remove_all(tmp);
  return status;
}
