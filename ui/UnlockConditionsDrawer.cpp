/*
 * Turns an unlock condition into text, in a drawer that shows a description with a progress count
 * and in an animated popup. The drawer gets its progress from the blackboard, while the popup
 * reads the totals straight from GameSession.
 */
#include "ui/UnlockConditionsDrawer.h"

#include <string>

#include "game/Blackboard.h"
#include "game/GameSession.h"

namespace {
Blackboard* Hub() { return Blackboard::HasInstance() ? Blackboard::Instance() : nullptr; }

std::string Progress(int done, int of) { return std::to_string(done) + "/" + std::to_string(of); }
}  // namespace

void UnlockConditionsDrawer::Show(const Database::UnlockCondition& uc) {
  gameObject()->SetActive(true);
  Blackboard* bb = Hub();
  std::string what;
  switch (uc.conditionType) {
    case Database::ConditionType::TotalJumps:
      what = "Total Jumps";
      break;
    case Database::ConditionType::BeatRecord: {
      // A condition naming no scene of the catalogue quotes the id it names.
      const Database::Scene* scene = bb && bb->database ? bb->database->GetScene(uc.scene) : nullptr;
      what = "Jump strike in " + (scene ? scene->name : uc.scene);
      break;
    }
    default:
      what = std::string(ConditionTypeName(uc.conditionType));
      break;
  }
  if (description) description->text = what;
  // Stays 0 when there is no blackboard, so a goal of 500 then reads "0/500".
  int progressValue = 0;
  // Called for the progress it writes into progressValue; the result is not used.
  if (bb) bb->IsUnlockConditionsMet(&uc, progressValue);
  if (progress) progress->text = Progress(progressValue, uc.score);
}

void UnlockConditionsDrawer::Hide() { gameObject()->SetActive(false); }

BOUNDLE_OPERATION(ConditionsPopup, DelayedHide);

void ConditionsPopup::Show(const std::string& id, const Database::UnlockCondition& uc) {
  std::string line;
  switch (uc.conditionType) {
    case Database::ConditionType::TotalJumps:
      line = "Ejecuta saltos en total: " + Progress(GameSession::TotalJumps(), uc.score);
      break;
    case Database::ConditionType::BeatRecord:
      // The literals are split after the hex escapes because the following "c" is itself a hex
      // digit and would be read as part of the escape.
      line = "Supera el r\xEF\xBF\xBD" "cord de " + std::to_string(uc.score) + ". R\xEF\xBF\xBD" "cord actual: " +
             std::to_string(GameSession::MaxJumps());
      break;
    case Database::ConditionType::None:
      line = "Nada, no no tiene sentido que te salga esto. ya deberias tenerlo desbloqueado xD";
      break;
    default:
      break;
  }
  if (header) header->text = id;
  if (description) description->text = "Para desbloquear este personaje tienes que:";
  if (conditions) conditions->text = line;
  if (root) root->SetActive(true);
  if (animator) animator->SetTrigger("In");
}

void ConditionsPopup::Hide() {
  if (animator) animator->SetTrigger("Out");
  // The method is named by a string, so renaming DelayedHide means changing this too. The delay
  // leaves the "Out" animation half a second before the root goes off.
  Invoke("DelayedHide", 0.5f);
}

void ConditionsPopup::DelayedHide() {
  if (root) root->SetActive(false);
}
