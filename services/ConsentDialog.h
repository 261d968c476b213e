// The in-game consent form: a card over everything with the question and two answers, Agree and
// Disagree. One persistent overlay object, "ConsentDialog"; it hides itself once answered.
#pragma once

#include <functional>

#include "engine/Object.h"

class ConsentDialog : public engine::Component {
 public:
  // Shows the form; `answered` receives true for Agree, false for Disagree (once).
  static ConsentDialog* Show(std::function<void(bool agreed)> answered);
  bool IsShown() const;
  void Awake() override;

 private:
  void Choose(bool agreed);
  engine::GameObject* canvas_ = nullptr;
  std::function<void(bool)> answered_;
};
