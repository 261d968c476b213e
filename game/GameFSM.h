// The top-level state machine of the game scene "Game": the spine of a play session. It places
// the chosen character on the chosen pogo stick, loads the chosen content scene, enters the start
// menu or a tutorial run, turns the named UI events and the jumper's callbacks into state changes,
// session counts, camera switches, music and effects, saves the run on retry and puts the jumper
// back in the air after a rewind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/FSM.h"
#include "engine/Audio.h"
#include "engine/Callback.h"
#include "engine/Camera.h"
#include "engine/Feedback.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "game/GameStates.h"
#include "jumper/CharacterController.h"
#include "jumper/HitBox.h"
#include "jumper/HitCollider.h"
#include "jumper/Launch.h"
#include "jumper/RagDoll.h"
#include "jumper/ReTime.h"
#include "scenery/Item.h"

class TutorialScript;
enum class StartMenuSubMenu : int32_t;

class GameFSM : public FSM {
 public:
  StartState startState;
  PlayState playState;
  GameoverState gameoverState;
  RewindState rewindState;
  TutorialState tutorialState;

  // A substitute ground for working without a content scene.
  engine::Handle<engine::GameObject> placeholderGround;
  bool enablePlaceholderGroundAtStartup = true;
  bool loadScene = true;
  engine::Handle<Launch> launchScript;
  engine::Handle<engine::VirtualCamera> vcameraIntro;
  engine::Handle<engine::VirtualCamera> vcameraGameplay;
  engine::Handle<engine::VirtualCamera> vcameraCharacter;
  engine::Handle<engine::VirtualCamera> vcameraSelect;
  engine::Handle<engine::VirtualCamera> vcameraPogo;
  engine::Handle<engine::CameraBrain> cameraBrain;  // no code uses it
  engine::Handle<engine::AudioSource> song;
  // 0: menu music (silent during a run); 1: game-over music.
  std::vector<std::shared_ptr<engine::AudioClip>> clips;
  engine::Handle<engine::Transform> hipsTarget;
  engine::Handle<TutorialScript> tutorialScript;
  engine::Handle<CharacterController> characterController;
  engine::Handle<engine::GameObject> currentInstancedCharacter;
  engine::Handle<engine::GameObject> currentInstancedPogo;
  engine::Handle<engine::FeedbackPlayer> diePlayer;
  engine::Handle<engine::FeedbackPlayer> burnPlayer;
  engine::Handle<engine::FeedbackPlayer> endTutorialFX;
  engine::Handle<engine::FeedbackPlayer> rewindFX;
  engine::Handle<ReTime> reTime;
  engine::Handle<engine::Transform> player;
  engine::Vector3 playerOriginWorldPos{0.f};
  engine::Vector3 playerOriginWorldRot{0.f};  // Euler angles, degrees

  // Raised after every character load with the new character instance.
  static inline engine::Callback<engine::GameObject*> OnLoadedCharacter;

  // --- named UI events ---------------------------------------------------------------------
  void HandleOnPressMenuStart();
  void HandleOnPressMenuRetry();
  void HandleOnPressMenuRewind();
  void HandleOnSelectedCharacter();
  void HandleOnSelectedScene();
  void HandleOnSelectedPogo();
  void HandleOnEndTutorial();
  void HandleNextCharacter();
  void HandlePrevCharacter();
  void HandleNextPogo();
  void HandlePrevPogo();

  // --- static callbacks ----------------------------------------------------------------------
  void HandleOnPerformedJump();
  void HandleOnFailedJump(HitCollider::HitContext hitContext);
  void HandleOnPickedItem(Item::ItemType itemType);
  void HandleOnEndSelectAnimation();
  void HandleOnStopRewind();
  void HandleStartMenuOnChangeState(StartMenuSubMenu subMenu);

  // --- operations ----------------------------------------------------------------------------
  // Replaces the character instance; a non-zero z slides the new one in from there.
  void LoadCharacter(const std::string& characterId, engine::Vector3 localPosition, bool quickReplace);
  void LoadPogo(const std::string& pogoId);
  // Puts the current character back when the player browsed away without choosing.
  void ReloadCurrentCharacter();
  void StartPlaying();
  // Switches on the jumper, the rider and its pogo (a run shows all three).
  void ShowJumper();
  void ResetPlaying();
  engine::Routine DoResetPlaying();
  void Retry();
  void ShowRestartButton();
  void SaveProgression();
  engine::Routine StartPlay();
  engine::Routine StopPlay();

  // Once at creation: hub, frame cap, menu music, the current character on the current pogo.
  void Awake() override;
  // The scene start: intro camera, the content scene, then the initialisation routine.
  void Start() override;
  // The current state's Destroy, then every subscription is removed.
  void OnDestroy() override;

  // Whether the initialisation routine has subscribed the handlers (and not yet removed them).
  bool IsSubscribed() const { return subscribed_; }

 private:
  engine::Routine StartRoutine();
  engine::Routine InitRoutine();
  void Subscribe();
  void Unsubscribe();
  void SetPriorities(int intro, int gameplay, int character, int select, int pogo);
  void SetPlaying(bool on);
  bool subscribed_ = false;
  // A retry reloads the game scene, and this machine goes with it: it acts once, whatever
  // presses or events arrive while the reload runs.
  bool retried_ = false;
};
