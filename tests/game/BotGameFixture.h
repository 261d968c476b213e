// The real game played by the expert bot from a fixed seed, with its preferences on disk: a run
// that fails is retried, so play goes on for as long as a test counts frames.
#pragma once

#include "app/Bot.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "game/GameSession.h"
#include "tests/game/GameSceneFixture.h"

class BotGameTest : public GameSceneTest {
 protected:
  // Builds the game scene with the bot installed; it lets a run go after `maxJumps` jumps.
  boundle::AutoplayBot* StartBotGame(int maxJumps = 1000000) {
    engine::Log::SetLevel(engine::LogLevel::Info);  // the game's own level
    UseDiskPrefs();
    engine::Random::Seed(5);
    boundle::AutoplayBot* bot = boundle::InstallAutoplayBot(1000);
    bot->print = false;
    bot->maxJumps = maxJumps;
    BuildScene(GameScene::kName);
    return bot;
  }
  // The session of the run in play, or null between runs.
  GameSession* RunInPlay() const {
    GameFSM* fsm = Machine();
    return fsm && fsm->currentState == &fsm->playState ? Session() : nullptr;
  }
};
