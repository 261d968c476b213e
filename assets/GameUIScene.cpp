#include "assets/GameUIScene.h"

#include <algorithm>
#include <memory>

#include "assets/StartMenuScreens.h"
#include "engine/Animator.h"
#include "engine/Tween.h"
#include "engine/UI.h"
#include "assets/GameWindows.h"
#include "game/GameUI.h"

using engine::Animator;
using engine::AnimatorController;
using engine::Color;
using engine::GameObject;
using engine::Vector2;

namespace GameUIScene {

namespace {

// Drives the cover's opacity from the transition state it sits on: rising while "In" plays,
// full while "Covered", falling while "Out" plays, gone in "Hidden". While any of it shows, the
// cover blocks rays, so its modal layer is up: no key or press reaches anything under it.
class CoverFade : public engine::StateMachineBehaviour {
 public:
  float from = 0.f, to = 1.f;
  void OnStateEnter(Animator& a, const engine::AnimatorStateInfo&, int) override { Set(a, from); }
  void OnStateUpdate(Animator& a, const engine::AnimatorStateInfo& info, int) override {
    const float t = std::clamp(info.normalizedTime, 0.f, 1.f);
    Set(a, from + (to - from) * engine::Evaluate(engine::Ease::InOutSine, t));
  }
  void OnStateExit(Animator& a, const engine::AnimatorStateInfo&, int) override { Set(a, to); }

 private:
  // The animator's group, looked up again only while it has none (each animator has its own
  // behaviours, so this is always the same animator's).
  engine::Handle<engine::CanvasGroup> group_;
  void Set(Animator& a, float alpha) {
    if (!group_) group_ = a.GetComponent<engine::CanvasGroup>();
    if (engine::CanvasGroup* group = group_.get()) {
      group->alpha = alpha;
      group->blocksRaycasts = alpha > 0.f;
    }
  }
};

std::shared_ptr<const AnimatorController> TransitionController() {
  static std::shared_ptr<const AnimatorController> shared = [] {
    auto c = std::make_shared<AnimatorController>();
    c->name = "ScreenTransition";
    c->AddTrigger("In").AddTrigger("Out");
    auto fade = [](float from, float to) {
      return [from, to](CoverFade& b) {
        b.from = from;
        b.to = to;
      };
    };
    auto timed = [](const char* n) { return std::make_shared<engine::AnimationClip>(n, kTransitionSeconds, false); };
    // The game scene starts covered: its first frames never show the world before it is ready.
    c->AddState("Covered").AddBehaviour<CoverFade>(fade(1.f, 1.f));
    c->AddState(kTransitionHiddenState).AddBehaviour<CoverFade>(fade(0.f, 0.f));
    c->AddState("In", timed("In")).AddBehaviour<CoverFade>(fade(0.f, 1.f));
    c->AddState("Out", timed("Out")).AddBehaviour<CoverFade>(fade(1.f, 0.f));
    c->defaultState = "Covered";
    auto& states = c->states;
    auto state = [&](const char* n) -> engine::AnimatorState& { return states[size_t(c->FindState(n))]; };
    state(kTransitionHiddenState).AddTransition("In").OnTrigger("In");
    state("In").AddTransition("Covered").ExitTime(1.f);
    state("Covered").AddTransition("Out").OnTrigger("Out");
    state("Out").AddTransition(kTransitionHiddenState).ExitTime(1.f);
    // Covering again while the cover is leaving turns it round at once.
    state("Out").AddTransition("In").OnTrigger("In");
    return c;
  }();
  return shared;
}

std::shared_ptr<const AnimatorController> UIController() {
  static std::shared_ptr<const AnimatorController> shared = [] {
    auto c = std::make_shared<AnimatorController>();
    c->name = "GameUI";
    c->AddBool("playing", false);
    c->AddState("Menu");
    c->AddState("Playing");
    c->states[0].AddTransition("Playing").IfBool("playing", true);
    c->states[1].AddTransition("Menu").IfBool("playing", false);
    return c;
  }();
  return shared;
}

GameObject* Panel(const char* name, engine::Transform* parent) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<engine::RectTransform>()->Stretch();
  return go;
}

engine::Text* Label(const char* name, engine::Transform* parent, const char* s, float size, Vector2 anchor,
                    Vector2 box, Vector2 pos = {0.f, 0.f}) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<engine::RectTransform>()->Place(anchor, box, pos);
  auto* t = go->AddComponent<engine::Text>();
  t->text = s;
  t->fontSize = size;
  t->bold = true;
  return t;
}

}  // namespace

// The cover: the game's sky colour with its name, over everything else.
Animator* BuildTransition(engine::Transform* parent) {
  GameObject* canvasGo = GameObject::Create("TransitionCanvas", parent);
  auto* canvas = canvasGo->AddComponent<engine::Canvas>();
  canvas->sortingOrder = 100;
  canvasGo->AddComponent<engine::RectTransform>();
  GameObject* cover = Panel("Transition", canvasGo->transform());
  auto* img = cover->AddComponent<engine::Image>();
  img->color = Color::FromHex("#4fb8f0");
  cover->AddComponent<engine::CanvasGroup>();
  cover->AddComponent<engine::ModalLayer>();  // up while it takes presses (CoverFade)
  engine::Text* title = Label("Title", cover->transform(), "BOUNDLE", 150.f, {0.5f, 0.5f}, {1000.f, 240.f}, {0.f, 80.f});
  title->color = Color::White();
  engine::Text* hint = Label("Loading", cover->transform(), "get ready...", 54.f, {0.5f, 0.5f}, {900.f, 100.f},
                             {0.f, -80.f});
  hint->bold = false;
  hint->color = Color(1.f, 1.f, 1.f, 0.85f);
  auto* anim = cover->AddComponent<Animator>();
  anim->SetController(TransitionController());
  return anim;
}


GameUI* Build(GameObject& root) {
  auto* ui = root.AddComponent<GameUI>();
  auto* uiAnimator = root.AddComponent<Animator>();
  uiAnimator->SetController(UIController());
  ui->animator.Reset(uiAnimator);

  GameObject* canvasGo = GameObject::Create("Canvas", root.transform());
  canvasGo->AddComponent<engine::Canvas>();
  canvasGo->AddComponent<engine::RectTransform>();
  engine::Transform* canvas = canvasGo->transform();

  GameObject* start = Panel("StartMenu", canvas);
  auto* menu = start->AddComponent<StartMenuWindow>();
  StartMenuScreens::Build(menu);
  ui->startWindow.Reset(menu);

  ui->playWindow.Reset(GameWindows::BuildPlay(canvas));
  ui->gameoverWindow.Reset(GameWindows::BuildGameover(canvas));
  // The rate-us popup draws over the settings, which can open it.
  SettingsWindow* settings = GameWindows::BuildSettings(canvas, nullptr);
  ui->settingsWindow.Reset(settings);
  ui->rateUsPopup.Reset(GameWindows::BuildRateUs(canvas));
  settings->rateUsPopup = ui->rateUsPopup;

  ui->transitionAnimator.Reset(BuildTransition(root.transform()));
  return ui;
}

GameUI* BuildStartupHub(GameObject& root) {
  auto* ui = root.AddComponent<GameUI>();
  ui->transitionAnimator.Reset(BuildTransition(root.transform()));
  return ui;
}

void Register() {
  if (!engine::Resources::Load(kTemplate))
    engine::Resources::Register(kTemplate, [](GameObject& root) { Build(root); });
}

}  // namespace GameUIScene
