// Texts in a window under Xvfb: white texts on a black screen are captured and their ink is
// found in the picture. Lines wrap and align inside their rectangle, accented and Cyrillic
// letters show, a line break at the end adds no line, and a changed text (or a size readied
// beforehand) is drawn without taking heap memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/AllocCounter.h"
#include "engine/Platform.h"
#include "engine/UI.h"
#include "engine/Window.h"
#include "tests/support/EngineFixture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

using namespace engine;
using bench::AllocCounter;

namespace {

struct Ink {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive pixel bounds
  int pixels = 0;
  bool any() const { return pixels > 0; }
};

class TextTest : public testing_support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Window::Open(540, 960)) << "rendering tests need a display: run them under xvfb-run";
    ScreenCapture::SetDirectory(DataDir());
    canvas_ = GameObject::Create("Canvas");
    canvas_->AddComponent<Canvas>();
    GameObject* back = GameObject::Create("Back", canvas_->transform());
    back->AddComponent<RectTransform>()->Stretch();
    back->AddComponent<Image>()->color = Color(0.f, 0.f, 0.f);
  }
  void TearDown() override {
    Window::Close();
    EngineTest::TearDown();
  }

  // A white text in a rectangle of the 1080 x 1920 canvas (shown at half size).
  Text* Label(const std::string& s, Vector2 anchor, Vector2 size, TextAnchor align = TextAnchor::MiddleCenter,
              float fontSize = 60.f) {
    GameObject* go = GameObject::Create("Label", canvas_->transform());
    go->AddComponent<RectTransform>()->Place(anchor, size);
    auto* t = go->AddComponent<Text>();
    t->text = s;
    t->fontSize = fontSize;
    t->alignment = align;
    return t;
  }

  void Frame() {
    Window::PollEvents();
    RunFrames(1);
    Window::Present();
  }

  // The white ink inside a text's rectangle in a captured frame.
  std::vector<Ink> InkOf(const std::vector<Text*>& texts, const std::string& name) {
    EXPECT_TRUE(ScreenCapture::CaptureScreenshot(name));
    Frame();
    if (const char* keep = std::getenv("BOUNDLE_KEEP_SHOTS"))
      std::filesystem::copy_file(DataDir() / name, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load((DataDir() / name).string().c_str(), &w, &h, &n, 3);
    std::vector<Ink> out;
    if (!px) {
      ADD_FAILURE() << "no picture written";
      return out;
    }
    for (Text* t : texts) {
      const Rect r = t->GetComponent<RectTransform>()->ScreenRect();
      Ink ink;
      for (int y = std::max(0, int(r.y)); y < std::min(h, int(r.y + r.height)); ++y)
        for (int x = std::max(0, int(r.x)); x < std::min(w, int(r.x + r.width)); ++x) {
          const unsigned char* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
          if (p[0] < 128 || p[1] < 128 || p[2] < 128) continue;
          ink.left = std::min(ink.left, x);
          ink.right = std::max(ink.right, x);
          ink.top = std::min(ink.top, y);
          ink.bottom = std::max(ink.bottom, y);
          ++ink.pixels;
        }
      out.push_back(ink);
    }
    stbi_image_free(px);
    return out;
  }

  GameObject* canvas_ = nullptr;
};

TEST_F(TextTest, LinesWrapAndAlignInsideTheirRectangle) {
  // The same two words in a rectangle too narrow for both: two lines, placed per alignment.
  struct Case {
    TextAnchor align;
    int col, row;  // 0 left/top, 1 centre, 2 right/bottom
  } cases[] = {
      {TextAnchor::UpperLeft, 0, 0},
      {TextAnchor::MiddleCenter, 1, 1},
      {TextAnchor::LowerRight, 2, 2},
  };
  std::vector<Text*> texts;
  float y = 0.2f;
  for (const Case& c : cases) {
    texts.push_back(Label("Wide words", {0.5f, y}, {300.f, 300.f}, c.align));
    y += 0.3f;
  }
  Text* oneLine = Label("Wide words", {0.5f, 0.05f}, {1000.f, 150.f});
  texts.push_back(oneLine);
  RunFrames(2);
  const std::vector<Ink> ink = InkOf(texts, "wrap.png");
  ASSERT_EQ(ink.size(), texts.size());
  const Ink& single = ink.back();
  ASSERT_TRUE(single.any());
  const int lineHeight = single.bottom - single.top;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const Rect r = texts[i]->GetComponent<RectTransform>()->ScreenRect();
    const Ink& k = ink[i];
    ASSERT_TRUE(k.any());
    EXPECT_GT(k.bottom - k.top, 2 * lineHeight) << "not wrapped onto two lines";
    EXPECT_LT(k.right - k.left, single.right - single.left) << "wrapped lines are narrower than the line";
    const float gapLeft = float(k.left) - r.x, gapRight = r.x + r.width - float(k.right);
    const float gapTop = float(k.top) - r.y, gapBottom = r.y + r.height - float(k.bottom);
    const float gapBefore[] = {gapLeft, gapTop}, gapAfter[] = {gapRight, gapBottom}, near[] = {6.f, 16.f};
    const int placed[] = {c.col, c.row};
    for (int axis = 0; axis < 2; ++axis) {
      SCOPED_TRACE(axis == 0 ? "across" : "down");
      if (placed[axis] == 0) {
        EXPECT_LT(gapBefore[axis], near[axis]);
      } else if (placed[axis] == 1) {
        EXPECT_NEAR(gapBefore[axis], gapAfter[axis], near[axis]);
      } else {
        EXPECT_LT(gapAfter[axis], near[axis]);
      }
    }
  }
}

TEST_F(TextTest, AccentsAndOtherAlphabetsShowAndATrailingLineBreakAddsNoLine) {
  Text* plain = Label("AEIO", {0.25f, 0.2f}, {500.f, 300.f});
  Text* accented = Label("\xC3\x85\xC3\x89\xC3\x8E\xC3\x96", {0.75f, 0.2f}, {500.f, 300.f});  // ÅÉÎÖ
  Text* cyrillic = Label("\xD0\x96\xD1\x83\xD0\xBA", {0.5f, 0.45f}, {500.f, 300.f});  // Жук
  Text* score = Label("+100", {0.25f, 0.75f}, {500.f, 400.f});
  Text* scoreBreak = Label("+100\n", {0.75f, 0.75f}, {500.f, 400.f});
  RunFrames(2);
  const std::vector<Ink> ink = InkOf({plain, accented, cyrillic, score, scoreBreak}, "letters.png");
  ASSERT_EQ(ink.size(), 5u);
  for (const Ink& k : ink) ASSERT_TRUE(k.any());
  // The accents stand above the capitals, on the same baseline.
  EXPECT_LT(ink[1].top, ink[0].top - 4);
  EXPECT_NEAR(ink[1].bottom, ink[0].bottom, 1);
  EXPECT_GT(ink[1].pixels, ink[0].pixels);
  // Three Cyrillic letters, each drawn (no missing-glyph boxes: the Zhe alone is wider than tall).
  EXPECT_GT(ink[2].right - ink[2].left, 2 * (ink[2].bottom - ink[2].top));
  // Same ink, same place within the rectangle.
  const Rect a = score->GetComponent<RectTransform>()->ScreenRect();
  const Rect b = scoreBreak->GetComponent<RectTransform>()->ScreenRect();
  EXPECT_EQ(ink[3].top - int(a.y), ink[4].top - int(b.y));
  EXPECT_EQ(ink[3].left - int(a.x), ink[4].left - int(b.x));
  EXPECT_EQ(ink[3].pixels, ink[4].pixels);
}

TEST_F(TextTest, AChangedTextAndAReadiedSizeAreDrawnWithoutHeapMemory) {
  Text* score = Label("0", {0.5f, 0.7f}, {600.f, 300.f}, TextAnchor::MiddleCenter, 120.f);
  Text* combo = Label("+100", {0.5f, 0.4f}, {900.f, 400.f}, TextAnchor::MiddleCenter, 65.f);
  combo->PrepareSize(85.f);
  for (int i = 0; i < 3; ++i) Frame();
  AllocCounter::CountDriverApart({"_dri.so", "libgallium", "libLLVM", "libGLX", "libGL.so", "libGLdispatch",
                                  "libEGL", "libX11", "libxcb", "libdrm", "libglapi"});
  // Each step changes the texts, then draws one frame; the count is of that frame only.
  struct Step {
    const char* what;
    const char* score;
    const char* combo;
    float comboSize;
    bool allocates;
  } steps[] = {
      {"new digits", "17", "+150\nEXTRA COMBO", 65.f, false},
      {"a longer number", "1234", "+150\nEXTRA COMBO", 65.f, false},
      {"a size readied before", "1235", "+200\nULTRA COMBO", 85.f, false},
      {"a size never seen", "1236", "+300\nXTREME COMBO", 105.f, true},
      {"that size again", "1237", "+300\nXTREME COMBO!", 105.f, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    score->text = s.score;
    combo->text = s.combo;
    combo->fontSize = s.comboSize;
    AllocCounter::Arm();
    Frame();
    const std::size_t ours = AllocCounter::Disarm() - AllocCounter::FromDriverLibraries();
    if (s.allocates) {
      EXPECT_GT(ours, 0u) << "a font opened at a new size is not counted";
    } else {
      EXPECT_EQ(ours, 0u);
    }
  }
}

}  // namespace
