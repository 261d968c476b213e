// The first start of the end-to-end flow once in a window under Xvfb: the same screens drawn
// frame by frame, from the splash to the chosen rider, and the last frame is the start menu.
#include "engine/Platform.h"
#include "engine/Window.h"
#include "tests/game/FirstStartFlow.h"

namespace {

class FirstStartWindowTest : public FirstStartFlow {
 protected:
  void SetUp() override {
    FirstStartFlow::SetUp();
    ASSERT_TRUE(engine::Window::Open(540, 960)) << "rendering tests need a display: run them under xvfb-run";
  }
  void TearDown() override {
    FirstStartFlow::TearDown();
    engine::Window::Close();
  }
};

TEST_F(FirstStartWindowTest, FromSplashToAChosenRiderInAWindow) {
  PlayToAChosenRider();
  engine::ScreenCapture::SetDirectory(DataDir());
  ASSERT_TRUE(engine::ScreenCapture::CaptureScreenshot("menu.png"));
  RunFrames(2);
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "menu.png"));
}

}  // namespace
