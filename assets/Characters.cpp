/*
 * Holds the table of character looks and turns each row into a registered resource template.
 * Entries builds the table once; LookOf searches it, Ids lists it, and RegisterTemplates captures
 * a copy of each row in the callback that builds the humanoid. A new character therefore needs
 * just a new row in the table.
 */
#include "assets/Characters.h"

#include <map>

#include "engine/Object.h"

using namespace engine;

namespace {

struct Entry {
  // Points at a string literal, which lives as long as the program, so copying an Entry is
  // harmless.
  const char* id;
  HumanoidLook look;
};

// Six colours and then three floats follow each other, so swapped arguments still compile. Check
// the order at each call: skin, shirt, pants, shoes, hair, accent, then height, girth, head.
HumanoidLook Look(Color skin, Color shirt, Color pants, Color shoes, Color hair, Color accent, HairStyle style,
                  float height, float girth, float head) {
  HumanoidLook l;
  l.skin = skin;
  l.shirt = shirt;
  l.pants = pants;
  l.shoes = shoes;
  l.hair = hair;
  l.accent = accent;
  l.hairStyle = style;
  l.height = height;
  l.girth = girth;
  l.headSize = head;
  return l;
}

const std::vector<Entry>& Entries() {
  // The lambda is called on the spot, so the table is filled on the first call and stays constant
  // afterwards. References to its rows remain valid.
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> e;
    // The default rider: teal top, auburn ponytail.
    e.push_back({"zelka", Look(Color::FromHex("#f2c9a5"), Color::FromHex("#1fa7a0"), Color::FromHex("#2d3550"),
                               Color::FromHex("#f4f4f4"), Color::FromHex("#a2462b"), Color::FromHex("#ffd23f"),
                               HairStyle::Ponytail, 1.f, 1.f, 1.f)});
    // Fast and blue: blue all over, quills swept back, white gloves, red shoes, speed streaks.
    {
      // Look covers the fields that the characters all set; gloves, speed lines and animation
      // speed are set on the local copy before it is stored.
      HumanoidLook l = Look(Color::FromHex("#1f4fe0"), Color::FromHex("#1f4fe0"), Color::FromHex("#1f4fe0"),
                            Color::FromHex("#e3261d"), Color::FromHex("#1a43c8"), Color::FromHex("#f3d19c"),
                            HairStyle::Quills, 0.92f, 0.9f, 1.25f);
      l.gloves = true;
      l.speedLines = true;
      l.animationSpeed = 1.6f;
      e.push_back({"sanic", l});
    }
    // Broad and short, red cap.
    e.push_back({"bruno", Look(Color::FromHex("#8d5a3b"), Color::FromHex("#f2f2f2"), Color::FromHex("#3b5b2e"),
                               Color::FromHex("#5a3a22"), Color::FromHex("#1e140e"), Color::FromHex("#d62828"),
                               HairStyle::Cap, 0.95f, 1.3f, 1.05f)});
    // Small, pink bob, yellow top.
    e.push_back({"kiki", Look(Color::FromHex("#ffe0c7"), Color::FromHex("#ffd000"), Color::FromHex("#7b2cbf"),
                              Color::FromHex("#ff5d8f"), Color::FromHex("#ff7eb6"), Color::FromHex("#ffffff"),
                              HairStyle::Bob, 0.88f, 0.9f, 1.15f)});
    // Round head, black and white, purple top hat.
    e.push_back({"momo", Look(Color::FromHex("#fafafa"), Color::FromHex("#222222"), Color::FromHex("#222222"),
                              Color::FromHex("#222222"), Color::FromHex("#111111"), Color::FromHex("#6a2c91"),
                              HairStyle::TopHat, 0.95f, 1.15f, 1.3f)});
    // Tall, orange top, green crest.
    e.push_back({"rex", Look(Color::FromHex("#c68642"), Color::FromHex("#ff7f11"), Color::FromHex("#262626"),
                             Color::FromHex("#3a86ff"), Color::FromHex("#38b000"), Color::FromHex("#262626"),
                             HairStyle::Crest, 1.1f, 1.f, 0.95f)});
    // White space suit, cyan visor.
    {
      HumanoidLook l = Look(Color::FromHex("#e8d5c4"), Color::FromHex("#eeeeee"), Color::FromHex("#cfd8dc"),
                            Color::FromHex("#90a4ae"), Color::FromHex("#eeeeee"), Color::FromHex("#00b4d8"),
                            HairStyle::Helmet, 1.f, 1.1f, 1.f);
      l.gloves = true;
      e.push_back({"astra", l});
    }
    return e;
  }();
  return entries;
}

}  // namespace

namespace Characters {

// The comparison is between a std::string and a C string, so it compares text, not pointers, and
// is case-sensitive.
HumanoidLook LookOf(const std::string& id) {
  for (const Entry& e : Entries())
    if (id == e.id) return e.look;
  return HumanoidLook{};
}

std::vector<std::string> Ids() {
  std::vector<std::string> ids;
  for (const Entry& e : Entries()) ids.emplace_back(e.id);
  return ids;
}

void RegisterTemplates() {
  for (const Entry& e : Entries()) {
    const HumanoidLook look = e.look;
    // The look and id are captured by value, so the callback does not depend on the table's row.
    // The root takes the bare id as its name, without the "Characters/" prefix.
    Resources::Register(std::string("Characters/") + e.id, [look, id = std::string(e.id)](GameObject& root) {
      root.SetName(id);
      BuildHumanoid(root, look);
    });
  }
}

}  // namespace Characters
