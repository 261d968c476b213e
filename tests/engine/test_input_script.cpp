// The headless input script: parsing with clear errors, and playback against the clock.
#include <gtest/gtest.h>

#include "app/InputScript.h"

using boundle::InputScript;
using boundle::ScriptAction;
using boundle::ScriptPlayer;

// Times are written out of order here, with the 2 s click ahead of the 0.5 s press, and the checks
// index the sorted list: press, release, click, tap, key, ui, where, quit. The comment line and
// the blank line yield no action, which leaves 8.
TEST(InputScript, ParsesEveryActionSortedByTime) {
  std::string err;
  auto s = InputScript::Parse("# demo\n2 click Canvas/StartMenu/Play\n0.5 press\n\n1 release\n3 tap\n4 key F12\n5 ui\n6 where Jumper\n9 quit\n",
                              "demo.txt", &err);
  ASSERT_TRUE(s) << err;
  ASSERT_EQ(s->actions.size(), 8u);
  EXPECT_EQ(s->actions[0].kind, ScriptAction::Kind::Press);
  EXPECT_EQ(s->actions[2].argument, "Canvas/StartMenu/Play");
  EXPECT_EQ(s->actions[4].argument, "F12");
  EXPECT_EQ(s->actions[5].kind, ScriptAction::Kind::Ui);
  EXPECT_EQ(s->actions[6].kind, ScriptAction::Kind::Where);
  EXPECT_EQ(s->actions[6].argument, "Jumper");
  EXPECT_EQ(s->actions[7].kind, ScriptAction::Kind::Quit);
}

// Each expected text is looked up as a substring, so an error may say more than the table shows.
// Line numbers count from 1: the bad second line of "1 press\n2 jump" is reported as demo.txt:2.
TEST(InputScript, BadLinesNameTheFileLineAndWhatWasExpected) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x press", "demo.txt:1: expected a time in seconds"},
      {"-1 press", "demo.txt:1: expected a time in seconds"},
      {"1 press\n2 jump", "demo.txt:2: unknown action 'jump'"},
      {"1 click", "demo.txt:1: 'click' needs a UI object path"},
      {"1 key", "demo.txt:1: 'key' needs a key name"},
      {"1 where", "demo.txt:1: 'where' needs an object path"},
      {"1 tap now", "demo.txt:1: 'tap' takes nothing after it"},
      {"1 ui all", "demo.txt:1: 'ui' takes nothing after it"},
  };
  for (auto& c : cases) {
    std::string err;
    EXPECT_FALSE(InputScript::Parse(c.text, "demo.txt", &err)) << c.text;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
  }
}

// Tap and quit are both due at 0.1, yet the first Advance that reaches that time yields only
// "down". The quit waits behind the release, so a script cannot end with the pointer still held.
TEST(InputScript, ATapPressesInOneFrameAndReleasesInTheNext) {
  std::string err;
  auto s = InputScript::Parse("0.1 tap\n0.1 quit\n", "t", &err);
  ASSERT_TRUE(s);
  std::vector<std::string> events;
  ScriptPlayer::Sink sink;
  // The callbacks hold events by reference, so it is declared before the player and outlives it.
  sink.pointer = [&](bool d) { events.push_back(d ? "down" : "up"); };
  sink.quit = [&] { events.push_back("quit"); };
  ScriptPlayer p(std::move(*s), sink);
  p.Advance(0.0);
  EXPECT_TRUE(events.empty());
  p.Advance(0.1);
  EXPECT_EQ(events, (std::vector<std::string>{"down"}));
  p.Advance(0.12);
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "quit"}));
  EXPECT_TRUE(p.Finished());
}

// Unlike the quit after a tap, the ui action due at the same 0.1 runs in the same Advance as the
// key press, ahead of the release.
TEST(InputScript, AKeyGoesDownAtItsTimeAndUpAFrameLater) {
  std::string err;
  auto s = InputScript::Parse("0.1 key Escape\n0.1 ui\n", "t", &err);
  ASSERT_TRUE(s) << err;
  std::vector<std::string> events;
  ScriptPlayer::Sink sink;
  sink.key = [&](const std::string& k, bool down) { events.push_back(k + (down ? " down" : " up")); };
  sink.ui = [&] { events.push_back("ui"); };
  ScriptPlayer p(std::move(*s), sink);
  p.Advance(0.1);
  EXPECT_EQ(events, (std::vector<std::string>{"Escape down", "ui"}));
  // Both actions have begun, but the pending key release keeps the player unfinished until the
  // next Advance.
  EXPECT_FALSE(p.Finished());
  p.Advance(0.12);
  EXPECT_EQ(events, (std::vector<std::string>{"Escape down", "ui", "Escape up"}));
  EXPECT_TRUE(p.Finished());
}
