// Video clips: what our writer encodes, the decoder reads back frame by frame from disk, and the
// player shows on real time into its texture; a damaged file is one log line, never a crash.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Random.h"
#include "engine/Time.h"
#include "engine/Video.h"
#include "engine/VideoWriter.h"
#include "tests/support/EngineFixture.h"

namespace {

namespace fs = std::filesystem;

// The default size is deliberately not a multiple of 16, so the coded frame is larger than the
// picture and a reader that ignores the picture region fails. One second at 30 fps makes the 30
// frames that the tests below count on.
struct ClipShape {
  int width = 70, height = 50, fps = 30;
  double seconds = 1.0;
  bool noise = false;  // random pixels (a clip that does not compress)
  bool sound = true;
};

// Frames red in the first half of the clip and blue in the second; a 440 Hz tone.
void WriteClip(const fs::path& path, const ClipShape& c) {
  // Returns void because the ASSERT macros need it. A failed one leaves only this function, so
  // Clip still hands its caller the path.
  engine::VideoWriter w;
  engine::VideoWriter::Options o;
  o.width = c.width;
  o.height = c.height;
  o.fps = c.fps;
  o.audioChannels = c.sound ? 1 : 0;
  std::string why;
  ASSERT_TRUE(w.Open(path, o, &why)) << why;
  // Rounded rather than truncated, so a product that lands just under a whole number does not lose
  // a frame.
  const int frames = int(std::lround(c.seconds * c.fps));
  // Whole samples only: at 22050 Hz and 30 fps this is 735, and 30 frames give exactly one second
  // of sound. A frame rate that does not divide the audio rate makes the sound slightly shorter
  // than the picture.
  const int samplesPerFrame = o.audioRate / c.fps;
  std::vector<uint8_t> px(size_t(c.width) * size_t(c.height) * 4);
  std::vector<int16_t> tone(static_cast<size_t>(samplesPerFrame));
  for (int f = 0; f < frames; ++f) {
    // With 30 frames, 0 to 14 are red and 15 to 29 blue.
    const bool red = f < frames / 2;
    for (size_t i = 0; i < px.size(); i += 4) {
      if (c.noise) {
        px[i] = uint8_t(engine::Random::Range(0, 256));
        px[i + 1] = uint8_t(engine::Random::Range(0, 256));
        px[i + 2] = uint8_t(engine::Random::Range(0, 256));
      } else {
        px[i] = red ? 220 : 20;
        px[i + 1] = 40;
        px[i + 2] = red ? 20 : 220;
      }
      px[i + 3] = 255;
    }
    // The sample index runs on across frames (frame 1 starts at sample 735), so the tone has no
    // jump in phase where two blocks meet.
    for (int i = 0; i < samplesPerFrame; ++i)
      tone[size_t(i)] = int16_t(8000 * std::sin(2.0 * 3.14159265 * 440.0 * double(f * samplesPerFrame + i) / o.audioRate));
    ASSERT_TRUE(w.AddAudio(tone.data(), tone.size()));
    ASSERT_TRUE(w.AddFrame(px.data()));
  }
  ASSERT_TRUE(w.Close());
}

// The colour at the picture's centre.
std::array<int, 3> Centre(const std::vector<uint8_t>& px, int w, int h) {
  // Four bytes a pixel, rows from the top without padding: for 70x50 this is (25 * 70 + 35) * 4 =
  // 7140.
  size_t i = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 4;
  return {px[i], px[i + 1], px[i + 2]};
}

class VideoTest : public testing_support::EngineTest {
 protected:
  fs::path Clip(const std::string& name, const ClipShape& shape = {}) {
    fs::path p = DataDir() / name;
    WriteClip(p, shape);
    return p;
  }
};

TEST_F(VideoTest, TheDecoderReadsBackEveryFrameTheSoundAndThePictureRegion) {
  fs::path p = Clip("bars.ogv");
  engine::VideoDecoder d;
  std::string why;
  ASSERT_TRUE(d.Open(p, &why)) << why;
  EXPECT_EQ(d.width(), 70) << "the picture region, not the coded 80x64 frame";
  EXPECT_EQ(d.height(), 50);
  EXPECT_DOUBLE_EQ(d.fps(), 30.0);
  ASSERT_TRUE(d.hasAudio());
  EXPECT_EQ(d.audioRate(), 22050);
  EXPECT_EQ(d.audioChannels(), 1);

  std::vector<uint8_t> px;
  std::vector<std::array<int, 3>> colours;
  std::vector<double> times;
  double t = -1;
  while (d.NextFrame(&px, &t, &why)) {
    ASSERT_EQ(px.size(), size_t(70 * 50 * 4));
    colours.push_back(Centre(px, 70, 50));
    times.push_back(t);
  }
  // NextFrame returns false at the end of the clip as well as on bad data; only damaged() tells
  // the two apart.
  EXPECT_FALSE(d.damaged()) << why;
  ASSERT_EQ(colours.size(), 30u);
  EXPECT_DOUBLE_EQ(times[0], 0.0);
  // A frame's time is when it starts, so the last one lies 1/30 s before the clip's end.
  EXPECT_NEAR(times[29], 29.0 / 30.0, 1e-9);
  // Frames 14 and 15 sit on either side of the colour change, so a frame lost, repeated or out of
  // order there shows up. The margin of 16 allows for lossy coding.
  for (int f : {0, 14}) {
    EXPECT_NEAR(colours[size_t(f)][0], 220, 16) << f;
    EXPECT_NEAR(colours[size_t(f)][2], 20, 16) << f;
  }
  for (int f : {15, 29}) {
    EXPECT_NEAR(colours[size_t(f)][0], 20, 16) << f;
    EXPECT_NEAR(colours[size_t(f)][2], 220, 16) << f;
  }
  std::vector<int16_t> sound;
  // Taken after the loop: the sound met while reading frames has piled up in the decoder until
  // now.
  d.TakeAudio(sound);
  EXPECT_NEAR(double(sound.size()), 22050.0, 2205.0) << "about a second of sound";
  int16_t peak = 0;
  for (int16_t s : sound) peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
  EXPECT_NEAR(peak, 8000, 1600);
}

TEST_F(VideoTest, AClipIsReadFromDiskAsItPlaysNotLoadedWhole) {
  ClipShape big;
  big.width = 160;
  big.height = 120;
  big.seconds = 2.0;
  // Noise keeps the file big, which gives the bound of an eighth below some meaning: over 200 KiB
  // leaves at least 25 KiB for the first frame.
  big.noise = true;
  fs::path p = Clip("noise.ogv", big);
  const auto size = fs::file_size(p);
  ASSERT_GT(size, 200u * 1024u);
  engine::VideoDecoder d;
  std::string why;
  ASSERT_TRUE(d.Open(p, &why)) << why;
  std::vector<uint8_t> px;
  double t = 0;
  ASSERT_TRUE(d.NextFrame(&px, &t, &why));
  EXPECT_LT(d.bytesRead(), size / 8) << "the first frame needs only the start of the file";
  // Starts at one for the frame read above. The loop passes no pixel buffer, as only the count
  // matters: 2 s * 30 fps = 60.
  int frames = 1;
  while (d.NextFrame(nullptr, &t, &why)) ++frames;
  EXPECT_EQ(frames, 60);
  EXPECT_EQ(d.bytesRead(), size);
}

TEST_F(VideoTest, ThePlayerShowsFramesOnRealTimeAndReportsTheEndOnceAtAnyFrameRate) {
  fs::path p = Clip("bars.ogv");
  // One step is shorter than a clip frame (1/30 s), so some updates bring no new picture; the
  // other spans one and a half, so some updates must decode two.
  for (double dt : {1.0 / 60.0, 1.0 / 20.0}) {
    auto* go = engine::GameObject::Create("Video");
    auto* player = go->AddComponent<engine::VideoPlayer>();
    player->url = p.string();
    int prepared = 0, ends = 0;
    double endAt = -1;
    player->prepareCompleted.Add(this, [&](engine::VideoPlayer* v) {
      ++prepared;
      v->Play();
    });
    player->loopPointReached.Add(this, [&](engine::VideoPlayer* v) {
      ++ends;
      endAt = v->time();
    });
    engine::Time::SetTimeScale(0.f);  // the game is paused: the clip goes on
    player->Prepare();
    RunFrames(1, dt);
    EXPECT_EQ(prepared, 1);
    ASSERT_TRUE(player->isPlaying());
    EXPECT_EQ(player->frame(), 0);
    EXPECT_EQ(player->targetTexture->width(), 70);
    EXPECT_NEAR(Centre(player->targetTexture->pixels(), 70, 50)[0], 220, 16);
    // Frame 18 or so, past the change at 15.
    RunSeconds(0.6, dt);
    EXPECT_NEAR(double(player->frame()), player->time() * 30.0, 1.0) << dt;
    EXPECT_NEAR(Centre(player->targetTexture->pixels(), 70, 50)[2], 220, 16) << "past the middle: blue";
    // Runs well beyond the one-second clip, so a second report of the end would be counted.
    RunSeconds(1.0, dt);
    EXPECT_EQ(ends, 1) << dt;
    // The end is noticed on an update, hence up to one step late.
    EXPECT_NEAR(endAt, 1.0, dt + 1e-6) << dt;
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->frame(), 29);
    EXPECT_EQ(player->framesDecoded(), 30) << "every frame decoded, none twice";
    engine::Time::SetTimeScale(1.f);
    // The listeners refer to locals of this loop turn, so the player has to be gone before the
    // turn ends.
    engine::Destroy(go);
    RunFrames(1, dt);
  }
}

TEST_F(VideoTest, ADamagedClipIsOneLogLineAndNoPlayback) {
  fs::path good = Clip("good.ogv");
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::string content;
    bool exists = true;
  };
  std::string flipped = bytes;
  // XOR with a nonzero value changes each of the 64 bytes, whatever it held.
  for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 64; ++i) flipped[i] = char(flipped[i] ^ 0x5a);
  const std::vector<Case> cases = {
      {"text.ogv", "this is not a video\n"},
      {"empty.ogv", ""},
      {"headers-cut.ogv", bytes.substr(0, 300)},
      {"cut-short.ogv", bytes.substr(0, bytes.size() * 2 / 3)},
      {"flipped.ogv", flipped},
      {"missing.ogv", "", false},
  };
  for (const Case& c : cases) {
    fs::path p = DataDir() / c.name;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the player opens it.
    if (c.exists) std::ofstream(p, std::ios::binary) << c.content;
    auto* go = engine::GameObject::Create(c.name);
    auto* player = go->AddComponent<engine::VideoPlayer>();
    player->url = p.string();
    int errors = 0, ends = 0;
    player->errorReceived.Add(this, [&](engine::VideoPlayer*, std::string) { ++errors; });
    player->loopPointReached.Add(this, [&](engine::VideoPlayer*) { ++ends; });
    player->prepareCompleted.Add(this, [](engine::VideoPlayer* v) { v->Play(); });
    log_->Clear();
    player->Prepare();
    // Longer than the whole clip, so damage that only shows during playback is reached too.
    RunSeconds(1.5);
    EXPECT_EQ(errors, 1) << c.name;
    EXPECT_EQ(ends, 0) << c.name;
    EXPECT_FALSE(player->isPlaying()) << c.name;
    EXPECT_EQ(log_->Count(engine::LogLevel::Error, "cannot be played"), 1) << c.name;
    EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, c.name)) << c.name;
    engine::Destroy(go);
    RunFrames(1);
  }
}

}  // namespace
