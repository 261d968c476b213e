// Sound on the silent backend, our clips and WAV files, the sound manager's switches, feedback
// sequences with holds and time-scale steps, and the web-address opener.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Effects.h"
#include "engine/Feedback.h"
#include "engine/Particles.h"
#include "engine/Synth.h"
#include "engine/Web.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

std::shared_ptr<AudioClip> SecondOfSilence() {
  return std::make_shared<AudioClip>("quiet", 1000, std::vector<int16_t>(1000, 0));
}

class AudioTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Audio::Init(true);
    source = GameObject::Create("Speaker")->AddComponent<AudioSource>();
    source->clip = SecondOfSilence();
  }
  void TearDown() override {
    Audio::Shutdown();
    EngineTest::TearDown();
  }
  AudioSource* source = nullptr;
};

TEST_F(AudioTest, SilentSourcePlaysForItsClipLengthOverPitch) {
  EXPECT_TRUE(Audio::IsSilent());
  source->Play();
  EXPECT_TRUE(source->isPlaying());
  RunSeconds(0.9);
  EXPECT_TRUE(source->isPlaying());
  RunSeconds(0.2);
  EXPECT_FALSE(source->isPlaying());

  source->pitch = 2.f;  // twice as fast
  source->Play();
  RunSeconds(0.45);
  EXPECT_TRUE(source->isPlaying());
  RunSeconds(0.1);
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioTest, LoopPlaysUntilStoppedAndTimeFreezesWithTheGame) {
  source->loop = true;
  source->Play();
  RunSeconds(3.5);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_NEAR(source->time(), 0.5f, 0.02f);
  source->Stop();
  EXPECT_FALSE(source->isPlaying());

  source->loop = false;
  source->Play();
  Time::SetTimeScale(0.f);
  RunSeconds(2.0);
  EXPECT_TRUE(source->isPlaying()) << "frozen game time holds the clip";
  Time::SetTimeScale(1.f);
}

TEST_F(AudioTest, DisabledSourceStopsAndDoesNotStart) {
  source->Play();
  source->SetEnabled(false);
  EXPECT_FALSE(source->isPlaying());
  source->Play();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_TRUE(log_->Contains(LogLevel::Warning, "Speaker"));

  source->playOnAwake = true;
  source->SetEnabled(true);
  EXPECT_TRUE(source->isPlaying());
  source->clip = nullptr;
  source->Stop();
  source->Play();  // no clip: nothing, silently
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioTest, OneShotsPlayAndAreLetGo) {
  Audio::PlayClip(SecondOfSilence(), 1.f, 1.f);
  source->PlayOneShot(SecondOfSilence());
  EXPECT_EQ(Audio::PlayingCount(), 2);
  RunSeconds(1.1);
  EXPECT_EQ(Audio::PlayingCount(), 0);
  // The next ones (on the voices let go) play their whole length again.
  Audio::PlayClip(SecondOfSilence(), 1.f, 2.f);
  EXPECT_EQ(Audio::PlayingCount(), 1);
  RunSeconds(0.45);
  EXPECT_EQ(Audio::PlayingCount(), 1);
  RunSeconds(0.1);
  EXPECT_EQ(Audio::PlayingCount(), 0);
}

TEST_F(AudioTest, SoundManagerSwitchesPersistInThePreferences) {
  EXPECT_TRUE(SoundManager::Settings().MusicOn);
  SoundManager::MuteMusic();
  EXPECT_EQ(PlayerPrefs::GetInt(SoundManager::kMusicKey, 1), 0);
  EXPECT_FALSE(SoundManager::IsAudible(AudioChannel::Music));
  EXPECT_TRUE(SoundManager::IsAudible(AudioChannel::Effects));
  SoundManager::MuteMaster();
  EXPECT_FALSE(SoundManager::IsAudible(AudioChannel::Effects));
  SoundManager::UnmuteMaster();
  SoundManager::UnmuteMusic();
  SoundManager::MuteSfx();
  SoundManagerSettings s = SoundManager::Settings();
  EXPECT_TRUE(s.MasterOn);
  EXPECT_TRUE(s.MusicOn);
  EXPECT_FALSE(s.SfxOn);
  // A muted channel still plays (silently) so the game's flow is the same.
  source->Play();
  EXPECT_TRUE(source->isPlaying());
}

// The switches are read from the store in use: a store swapped in (a new profile, the next test)
// or a key written or removed directly is followed at once, never a remembered value.
TEST_F(AudioTest, SoundManagerSwitchesFollowTheStoreInUse) {
  SoundManager::MuteMusic();
  EXPECT_FALSE(SoundManager::Settings().MusicOn);
  PrefsStore other;
  PlayerPrefs::Use(&other);
  EXPECT_TRUE(SoundManager::Settings().MusicOn);
  other.SetInt(SoundManager::kSfxKey, 0);
  EXPECT_FALSE(SoundManager::IsAudible(AudioChannel::Effects));
  other.DeleteAll();
  EXPECT_TRUE(SoundManager::IsAudible(AudioChannel::Effects));
  PlayerPrefs::Use(prefs_.get());
  EXPECT_FALSE(SoundManager::Settings().MusicOn);
}

TEST_F(AudioTest, EveryGameClipIsMadeOnceAndCached) {
  for (const std::string& name : Clips::Names()) {
    SCOPED_TRACE(name);
    auto clip = Clips::Get(name);
    ASSERT_NE(clip, nullptr);
    EXPECT_GT(clip->length(), 0.02f);
    EXPECT_LT(clip->length(), 30.f);
    int peak = 0;
    for (int16_t v : clip->samples()) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 8000) << "audible";
    EXPECT_EQ(Clips::Get(name), clip);
  }
  EXPECT_EQ(Clips::Get("kazoo"), nullptr);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "kazoo"));
}

TEST_F(AudioTest, WindLoopHasNoClickAtItsSeam) {
  auto wind = Clips::Get("wind");
  ASSERT_NE(wind, nullptr);
  const auto& s = wind->samples();
  int seam = std::abs(int(s.front()) - int(s.back()));
  EXPECT_LT(seam, 1500);
}

class WavTest : public AudioTest {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    auto p = DataDir() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(WavTest, SavedClipReadsBack) {
  auto clip = Synth::ToClip("tone", Synth::Tone(Synth::Wave::Sine, 440.f, 440.f, 0.1f, 0.5f, {}));
  auto path = DataDir() / "tone.wav";
  ASSERT_TRUE(clip->SaveWav(path));
  auto back = AudioClip::LoadWav(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->frequency(), clip->frequency());
  EXPECT_EQ(back->samples(), clip->samples());
  EXPECT_EQ(back->name(), "tone");
}

TEST_F(WavTest, StereoIsMixedDownToMono) {
  auto le16 = [](int v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
  auto le32 = [](uint32_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)}; };
  std::string data = le16(1000) + le16(3000) + le16(-2000) + le16(-4000);
  std::string wav = "RIFF" + le32(36 + uint32_t(data.size())) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) +
                    le32(8000) + le32(32000) + le16(4) + le16(16) + "data" + le32(uint32_t(data.size())) + data;
  auto clip = AudioClip::LoadWav(Write("stereo.wav", wav));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->samples(), (std::vector<int16_t>{2000, -3000}));
}

TEST_F(WavTest, UnreadableFilesGiveOneClearMessageAndNoClip) {
  auto le16 = [](int v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
  auto le32 = [](uint32_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)}; };
  auto header = [&](int format, int bits, uint32_t dataLen) {
    return "RIFF" + le32(36 + dataLen) + "WAVE" + "fmt " + le32(16) + le16(format) + le16(1) + le32(8000) +
           le32(16000) + le16(bits / 8) + le16(bits) + "data" + le32(dataLen);
  };
  struct Case {
    const char* file;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"text.wav", "hello, I am not a sound", "not a RIFF/WAVE"},
      {"eight.wav", header(1, 8, 4) + "abcd", "16-bit"},
      {"float.wav", header(3, 16, 4) + "abcd", "uncompressed PCM"},
      {"short.wav", header(1, 16, 4000) + "abcd", "cut short"},
      {"nodata.wav", "RIFF" + le32(4) + "WAVE", "no format chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log_->Clear();
    EXPECT_EQ(AudioClip::LoadWav(Write(c.file, c.bytes)), nullptr);
    EXPECT_EQ(log_->Count(LogLevel::Error, c.file), 1);
    EXPECT_TRUE(log_->Contains(c.why));
  }
  EXPECT_EQ(AudioClip::LoadWav(DataDir() / "missing.wav"), nullptr);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "missing.wav"));
}

// --- feedback players -------------------------------------------------------------------------

class FeedbackTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    player = GameObject::Create("RewindFX")->AddComponent<FeedbackPlayer>();
    Effects::Reset();
  }
  FeedbackPlayer* player = nullptr;
  std::vector<std::string> trace;
};

TEST_F(FeedbackTest, HoldPausesTheSequenceUntilResumed) {
  player->AddAction([&] { trace.push_back("a"); })
      .AddHold()
      .AddAction([&] { trace.push_back("b"); })
      .AddWait(0.5f)
      .AddAction([&] { trace.push_back("c"); });
  player->ResumeFeedbacks();  // not playing: nothing
  EXPECT_TRUE(trace.empty());
  player->PlayFeedbacks();
  EXPECT_EQ(trace, (std::vector<std::string>{"a"}));
  RunSeconds(2.0);
  EXPECT_TRUE(player->IsHolding());
  EXPECT_TRUE(player->IsPlaying());
  player->ResumeFeedbacks();
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));
  RunSeconds(0.4);
  EXPECT_EQ(trace.size(), 2u);
  RunSeconds(0.2);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(player->IsPlaying());

  player->PlayFeedbacks();  // plays again from the start
  player->PlayFeedbacks();
  EXPECT_EQ(trace.size(), 5u);
  player->StopFeedbacks();
  player->ResumeFeedbacks();
  EXPECT_EQ(trace.size(), 5u);
}

TEST_F(FeedbackTest, TimeScaleStepLastsItsRealTimeThenRestores) {
  auto* manager = GameObject::Create("TimeManager")->AddComponent<TimeScaleManager>();
  manager->SetTimeScale(0.8f);
  player->AddTimeScale(0.2f, 0.5f);
  player->PlayFeedbacks();
  EXPECT_FLOAT_EQ(Time::timeScale(), 0.2f);
  EXPECT_TRUE(TimeScaleManager::IsTemporary());
  RunSeconds(0.45);
  EXPECT_FLOAT_EQ(Time::timeScale(), 0.2f);
  RunSeconds(0.1);
  EXPECT_FLOAT_EQ(Time::timeScale(), 0.8f) << "back to the scale set before it";
  manager->ResetTimeScale();
  EXPECT_FLOAT_EQ(Time::timeScale(), 1.f);
}

TEST_F(FeedbackTest, ShakeFlashSoundAndParticlesSteps) {
  auto* speaker = GameObject::Create("Boom")->AddComponent<AudioSource>();
  speaker->clip = SecondOfSilence();
  auto* sparks = GameObject::Create("Sparks")->AddComponent<ParticleSystem>();
  player->AddSound(speaker)
      .AddSound(SecondOfSilence(), 0.5f)
      .AddParticles(sparks)
      .AddCameraShake(0.3f, 25.f, 0.4f)
      .AddFlash(Color(1.f, 0.f, 0.f, 0.8f), 0.2f);
  player->PlayFeedbacks();
  EXPECT_TRUE(speaker->isPlaying());
  EXPECT_EQ(Audio::PlayingCount(), 2);
  EXPECT_TRUE(sparks->isPlaying());
  RunFrames(3);
  EXPECT_GT(glm::length(Effects::ShakeOffset()), 0.f);
  EXPECT_LE(glm::length(Effects::ShakeOffset()), 0.3f * 1.3f);
  Color f = Effects::Flash();
  EXPECT_FLOAT_EQ(f.r, 1.f);
  EXPECT_GT(f.a, 0.5f);
  EXPECT_LT(f.a, 0.8f);
  EXPECT_TRUE(player->IsPlaying()) << "its effects still run";
  RunSeconds(0.5);
  EXPECT_EQ(Effects::ShakeOffset(), Vector3(0.f));
  EXPECT_FLOAT_EQ(Effects::Flash().a, 0.f);
  EXPECT_FALSE(player->IsPlaying());
}

TEST_F(FeedbackTest, StoppedOrDestroyedPlayerLeavesNoShakeBehind) {
  player->AddCameraShake(0.3f, 25.f, 5.f).AddAction([&] { trace.push_back("x"); });
  player->PlayFeedbacks();
  RunFrames(2);
  EXPECT_GT(glm::length(Effects::ShakeOffset()), 0.f);
  Destroy(player->gameObject());
  RunFrames(2);
  EXPECT_EQ(Effects::ShakeOffset(), Vector3(0.f));
}

// --- web addresses ---------------------------------------------------------------------------

class WebTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Web::SetOpener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    Web::SetOpener(nullptr);
    EngineTest::TearDown();
  }
  std::vector<std::string> opened;
};

TEST_F(WebTest, OnlyPlausibleHttpAndHttpsAddressesAreOpened) {
  const char* refused[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.com/file",
      "",
      "https://",
      "https:///path",
      "http://exa mple.com",
      "https://example.com/a\nb",
      "https://example.com/$(reboot)`id`",
      "https://user:secret@example.com/",
      "https://-bad-.example.com/",
      "https://example.com:99999/",
      "https://example.com:/",
      "https://exa_mple.com/",
      "mailto:someone@example.com",
      "--help",
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    log_->Clear();
    EXPECT_FALSE(Web::OpenURL(url));
    EXPECT_TRUE(log_->Contains(LogLevel::Error, "Refused to open the web address"));
  }
  EXPECT_TRUE(opened.empty());

  const char* accepted[] = {
      "https://boundle.example.org/privacy",
      "HTTPS://Example.com",
      "http://localhost:8080/terms?lang=en#top",
      "https://[2001:db8::1]:443/x",
      "https://example.com/path%20with%20escapes",
  };
  for (const char* url : accepted) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(Web::OpenURL(url));
  }
  EXPECT_EQ(opened.size(), std::size(accepted));
  EXPECT_EQ(opened.front(), "https://boundle.example.org/privacy");
}

TEST_F(WebTest, RefusedAddressIsLoggedWithoutItsControlCharacters) {
  EXPECT_FALSE(Web::OpenURL("javascript:\x1b[2Jalert"));
  for (const auto& line : log_->Lines()) EXPECT_EQ(line.text.find('\x1b'), std::string::npos);
  EXPECT_TRUE(log_->Contains("\\x1b"));
}

}  // namespace
