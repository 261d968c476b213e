// Steady play in a window takes no heap memory of ours: the real game drawn frame by frame under
// Xvfb (the 3D view, the UI with its score and combo texts changing at every jump), played by the
// expert bot on the simulated clock. What the graphics driver and the window system allocate
// inside our GL and swap calls is theirs, counted apart; everything else on every thread counts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/Bot.h"
#include "bench/AllocCounter.h"
#include "engine/Window.h"
#include "game/GameSession.h"
#include "tests/game/BotGameFixture.h"
#include "ui/PlayWindow.h"

namespace {

using bench::AllocCounter;

class WindowSteadyTest : public BotGameTest {
 protected:
  void TearDown() override {
    GameSceneTest::TearDown();
    engine::Window::Close();
  }
};

TEST_F(WindowSteadyTest, FramesOfPlayWithChangingTextsTakeNoHeapMemoryOfOurs) {
  StartBotGame();
  auto run = [&] { return RunInPlay(); };
  // The game is played headless (quicker) until a run is under way; then the window opens (a
  // small one keeps the software renderer quick) and two seconds of play draw everything once.
  // A frame as the window shows it: events, the tick (which draws), the swap.
  int windowFrames = 0;
  auto frame = [&] {
    if (windowFrames == 0 && run() && run()->currentJumps >= 8) {
      ASSERT_TRUE(engine::Window::Open(270, 480)) << "rendering tests need a display: run them under xvfb-run";
      AllocCounter::CountDriverApart({"_dri.so", "libgallium", "libLLVM", "libGLX", "libGL.so", "libGLdispatch",
                                      "libEGL", "libX11", "libxcb", "libdrm", "libglapi"});
    }
    if (!engine::Window::IsOpen()) {
      engine_->Tick(kDt);
      return;
    }
    engine::Window::PollEvents();
    engine_->Tick(kDt);
    engine::Window::Present();
    ++windowFrames;
  };
  // Steady: a run under way with 10 jumps, drawn for two seconds. The frames of a game over, a
  // retry and the first jumps of the next run are played, not counted.
  auto steady = [&] { return windowFrames >= 120 && run() && run()->currentJumps >= 10; };
  log_.reset();  // the test's own record of the log lines keeps each one

  int counted = 0, firstFrame = -1, jumps = 0;
  std::size_t allocs = 0, onOtherThreads = 0;
  std::set<std::string> combos;  // the combo labels shown while counting
  for (int i = 0; i < 60 * 300 && counted < 300; ++i) {
    GameSession* before = steady() ? run() : nullptr;
    const int jumps0 = before ? before->currentJumps : 0;
    if (before) AllocCounter::Arm();
    frame();
    if (!before) continue;
    const std::size_t n = AllocCounter::Disarm() - AllocCounter::FromDriverLibraries();
    if (run() != before) continue;  // the run ended in this frame: a game over is not steady play
    if (n && firstFrame < 0) firstFrame = counted;
    allocs += n;
    onOtherThreads += AllocCounter::OtherThreads();
    jumps += before->currentJumps - jumps0;
    ++counted;
    if (auto* play = engine::FindObjectOfType<PlayWindow>(); play && play->multiplier) {
      const std::string& label = play->multiplier->text;
      if (label.find("COMBO") != std::string::npos) combos.insert(label.substr(label.find('\n') + 1));
    }
  }
  ASSERT_GE(counted, 300) << "too little steady play to tell";
  // Past the tenth jump the combo label takes new words.
  EXPECT_GE(jumps, 2);
  EXPECT_EQ(combos, (std::set<std::string>{"EXTRA COMBO"}));
  EXPECT_EQ(allocs, 0u) << onOtherThreads << " of them on other threads; the first in steady frame " << firstFrame
                        << " (BOUNDLE_ALLOC_TRACE=5 prints where)";
}

}  // namespace
