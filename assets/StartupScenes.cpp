/*
 * Builds the two scenes that come before the game. The splash gets its hub, the start-up step and
 * the long-lived services; the terms scene gets a canvas that fades in, with two links and a
 * Continue button. The buttons only pass taps on to TermsFSM, which also receives the web
 * addresses and the Continue button. Those addresses come from the loaded game data and are empty
 * while there is none.
 */
#include "assets/StartupScenes.h"

#include "assets/GameUIScene.h"
#include "assets/WindowParts.h"
#include "ui/PressBounce.h"
#include "content/DataFiles.h"
#include "content/DeploymentSettings.h"
#include "engine/Tween.h"
#include "engine/UI.h"
#include "game/SplashFSM.h"
#include "game/TermsFSM.h"
#include "services/FireBaseController.h"
#include "services/UMPManager.h"

using engine::Color;
using engine::GameObject;
namespace I = WindowParts::Icon;
using namespace WindowParts;

namespace StartupScenes {

namespace {


// Fades its group in once, in real time, when the screen first shows.
class FadeIn : public engine::Component {
 public:
  // Read once in Start, so a different length has to be set before then.
  float seconds = 0.3f;
  void Start() override {
    // The group must be on the same object; without one nothing fades and the screen simply shows.
    auto* g = GetComponent<engine::CanvasGroup>();
    if (!g) return;
    g->alpha = 0.f;
    engine::To([g] { return g->alpha; }, [g](float a) { g->alpha = a; }, 1.f, seconds, g).SetUpdate(true);
  }
};
}  // namespace

// The settings are read only once the game data is loaded; before that the result is an empty
// string, which callers must expect.
std::string TermsUrl() { return GameData::IsLoaded() ? DeploymentSettings::Get().web.terms : std::string(); }
std::string PrivacyUrl() { return GameData::IsLoaded() ? DeploymentSettings::Get().web.privacy : std::string(); }

void BuildSplash(engine::Scene&) {
  GameObject* hub = GameObject::Create("GameUI");
  GameUIScene::BuildStartupHub(*hub);
  GameObject::Create("Splash")->AddComponent<SplashFSM>();
  // The services that start with the app and live until it ends.
  if (!engine::FindObjectOfType<FireBaseController>(true)) {
    GameObject* services = GameObject::Create("FireBaseController");
    engine::DontDestroyOnLoad(services);
    services->AddComponent<FireBaseController>();
  }
  // The result is not used; the call is made for its effect alone.
  UMPManager::Instance();
}

void BuildTerms(engine::Scene&) {
  GameObject* root = GameObject::Create("TermsAndPolicy");
  auto* terms = root->AddComponent<TermsFSM>();
  // Both addresses are copied while the scene is built, so data loaded later does not change them
  // here.
  terms->termsUrl = TermsUrl();
  terms->privacyUrl = PrivacyUrl();
  GameObject* canvasGo = GameObject::Create("Canvas", root->transform());
  // Over the splash's cover, which stays on until the game scene takes it out.
  canvasGo->AddComponent<engine::Canvas>()->sortingOrder = 150;
  canvasGo->AddComponent<engine::RectTransform>();
  // FadeIn looks for this group, and as it sits on the canvas, the whole screen fades as one.
  canvasGo->AddComponent<engine::CanvasGroup>();
  canvasGo->AddComponent<FadeIn>();
  engine::Transform* c = canvasGo->transform();
  GameObject* bg = UIStyle::Fill("Background", c);
  bg->AddComponent<engine::Image>()->color = UIStyle::Sky();

  engine::Text* title = Label("Title", c, "BOUNDLE", 150.f, {0.5f, 1.f}, {1000.f, 220.f}, {0.f, -330.f});
  title->color = Color::White();
  engine::Image* card = Card("Card", c, {920.f, 900.f}, {0.f, -60.f});
  engine::Transform* k = card->transform();
  engine::Text* welcome = Label("Welcome", k, "Welcome!", 80.f, {0.5f, 1.f}, {840.f, 120.f}, {0.f, -110.f});
  welcome->color = UIStyle::Ink();
  // The text ends 320 + 130 = 450 below the card's top, which is 450 above its bottom. The first
  // link reaches up to 330 + 60 = 390, leaving a gap of 60 for longer wording.
  engine::Text* text = Label("Text", k,
                                    "Before you jump in, please read our Terms of Use and our Privacy Policy. "
                                    "By tapping Continue you accept them.",
                                    48.f, {0.5f, 1.f}, {800.f, 260.f}, {0.f, -320.f});
  text->color = UIStyle::Ink();
  text->bold = false;
  // The listeners keep a handle and test it on each tap, so they do not rely on the component
  // still being there.
  engine::Handle<TermsFSM> self(terms);
  engine::Button* termsLink = Button("TermsLink", k, "Terms of Use", {0.5f, 0.f}, {700.f, 120.f},
                                            {0.f, 330.f}, Color::FromHex("#8c86a8"), I::File, 50.f);
  termsLink->onClick.AddListener([self] {
    if (TermsFSM* t = self.get()) t->OpenTerms();
  });
  engine::Button* privacyLink = Button("PrivacyLink", k, "Privacy Policy", {0.5f, 0.f}, {700.f, 120.f},
                                              {0.f, 180.f}, Color::FromHex("#8c86a8"), I::Shield, 50.f);
  privacyLink->onClick.AddListener([self] {
    if (TermsFSM* t = self.get()) t->OpenPrivacy();
  });

  engine::Button* cont = Button("Continue", c, "CONTINUE", {0.5f, 0.f}, {640.f, 180.f}, {0.f, 300.f},
                                       UIStyle::Orange(), I::Check, 72.f);
  cont->onClick.AddListener([self] {
    if (TermsFSM* t = self.get()) t->Continue();
  });
  OnKey(cont->gameObject(), engine::KeyShortcut::Confirm);
  terms->continueButton = cont;
}

}  // namespace StartupScenes
