/*
 * Builds a modal yes-or-no form in code and hands the answer to a callback. Show finds or creates
 * the one persistent object, whose Awake builds the canvas hidden, then stores the callback and
 * reveals the canvas. Both buttons end in Choose, which hides the form and passes the answer on.
 * The canvas is kept for the next call.
 */
#include "services/ConsentDialog.h"

#include <string>

#include "engine/UI.h"

using namespace engine;

namespace {
const Color kCard = Color::FromHex("#fff6e9");
const Color kInk = Color::FromHex("#3b2a4d");
const Color kAgree = Color::FromHex("#ff8a3d");
const Color kDisagree = Color::FromHex("#9a8aa8");

Text* AddText(Transform* parent, const std::string& name, const std::string& s, float size, Vector2 pos, Vector2 box,
              bool bold) {
  // Positions are offsets from the parent's centre, upwards positive. The text is returned so that
  // callers can replace the default ink colour.
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, box, pos);
  auto* t = go->AddComponent<Text>();
  t->text = s;
  t->fontSize = size;
  t->bold = bold;
  t->color = kInk;
  t->wrap = true;
  return t;
}

Button* AddButton(Transform* parent, const std::string& name, const std::string& label, Vector2 pos, Color color) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {620.f, 160.f}, pos);
  auto* img = go->AddComponent<Image>();
  img->color = color;
  // Half the button's height of 160, which rounds the ends into full half circles.
  img->cornerRadius = 80.f;
  img->shadow = true;
  auto* b = go->AddComponent<Button>();
  b->targetGraphic = img;
  Text* t = AddText(go->transform(), "Label", label, 64.f, {0.f, 0.f}, {620.f, 160.f}, true);
  t->color = Color::White();
  return b;
}
}  // namespace

ConsentDialog* ConsentDialog::Show(std::function<void(bool)> answered) {
  ConsentDialog* d = FindObjectOfType<ConsentDialog>(true);
  if (!d) {
    GameObject* go = GameObject::Create("ConsentDialog");
    DontDestroyOnLoad(go);
    d = go->AddComponent<ConsentDialog>();
  }
  // A call while the form is open replaces the waiting callback, so only the latest caller gets
  // the answer.
  d->answered_ = std::move(answered);
  if (d->canvas_) d->canvas_->SetActive(true);
  return d;
}

bool ConsentDialog::IsShown() const { return canvas_ && canvas_->activeSelf(); }

void ConsentDialog::Awake() {
  canvas_ = GameObject::Create("Canvas", transform());
  // Above the splash cover and the terms screen: the form is answered before anything else.
  canvas_->AddComponent<Canvas>()->sortingOrder = 200;
  canvas_->AddComponent<RectTransform>();
  canvas_->AddComponent<ModalLayer>();  // nothing under the form takes a key or a press
  Transform* c = canvas_->transform();
  GameObject* dim = GameObject::Create("Backdrop", c);
  dim->AddComponent<RectTransform>()->Stretch();
  dim->AddComponent<Image>()->color = Color(0.08f, 0.05f, 0.12f, 0.75f);

  GameObject* card = GameObject::Create("Form", c);
  card->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {940.f, 1200.f});
  auto* img = card->AddComponent<Image>();
  img->color = kCard;
  img->cornerRadius = 60.f;
  img->shadow = true;
  Transform* f = card->transform();
  AddText(f, "Title", "Your privacy", 84.f, {0.f, 470.f}, {860.f, 130.f}, true)->color = kAgree;
  AddText(f, "Message",
          "BOUNDLE shows rewarded videos when you ask for a rewind or an unlock.\n\n"
          "May the videos use data about your device to choose what to show? "
          "You can play all the same whatever you answer.",
          48.f, {0.f, 120.f}, {820.f, 560.f}, false);
  // The two buttons are 190 apart and 160 high, which leaves a gap of 30 between them; a taller
  // button needs new offsets.
  AddButton(f, "Agree", "AGREE", {0.f, -260.f}, kAgree)->onClick.AddListener([this] { Choose(true); });
  AddButton(f, "Disagree", "DISAGREE", {0.f, -450.f}, kDisagree)->onClick.AddListener([this] { Choose(false); });
  // Built hidden: the form appears only once Show has stored a callback to answer to.
  canvas_->SetActive(false);
}

void ConsentDialog::Choose(bool agreed) {
  // Hidden before the callback runs, so a callback that calls Show again leaves the form visible.
  if (canvas_) canvas_->SetActive(false);
  // The callback is moved out and the member cleared before the call. A second press then finds
  // nothing to call, and a new callback stored by Show during the call is not wiped afterwards.
  auto answered = std::move(answered_);
  answered_ = nullptr;
  if (answered) answered(agreed);
}
