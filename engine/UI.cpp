/*
 * Lays out the canvases, finds what lies under a point, and turns pointer and key input into
 * button clicks and shortcut actions. Canvases and modal layers enter themselves in shared lists
 * when enabled; presses and keys walk the sorted root canvases from the top and stop at the first
 * modal layer that is up. Hit tests use a flattened copy of each canvas's hierarchy, rebuilt when
 * the hierarchy version has moved on, while layout frames are worked out afresh from the root
 * down. UISystem handles keys when the input is latched and the pointer in the animation pass. The
 * UI functions also let a script list, find and click what is shown.
 */
#include "engine/UI.h"

#include "engine/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/RenderInternal.h"
#include "engine/Scene.h"
#include "engine/UIInternal.h"
#include "engine/Window.h"

namespace engine {
namespace {
// Neither list owns its entries. An object adds itself in OnEnable and leaves in OnDisable and
// again in its destructor, so no pointer outlives its object.
std::vector<Canvas*> g_canvases;
std::vector<ModalLayer*> g_modals;  // enabled, shown or not
Vector2 g_virtualScreen{1080.f, 1920.f};

// The active root canvases by sorting order (ties in the order they were made), reversed when
// topFirst, into `out`: the caller keeps the storage, so a press takes no memory. The list is
// short, and an insertion sort is stable without a buffer of its own.
std::vector<Canvas*>& SortedCanvases(bool topFirst, std::vector<Canvas*>& out) {
  out.clear();
  for (Canvas* c : g_canvases)
    if (c->isActiveAndEnabled() && uidetail::HitTargets::Of(c).root) out.push_back(c);
  for (size_t i = 1; i < out.size(); ++i) {
    Canvas* c = out[i];
    size_t j = i;
    // Only a strictly greater order is shifted, which keeps ties in place: orders 5, 0, 5 become
    // 0, 5, 5 with the first 5 still ahead. Reversing for topFirst turns ties round too, so of two
    // equal canvases the later one counts as the upper.
    for (; j > 0 && out[j - 1]->sortingOrder > c->sortingOrder; --j) out[j] = out[j - 1];
    out[j] = c;
  }
  if (topFirst) std::reverse(out.begin(), out.end());
  return out;
}

// The topmost target under a screen point on the root canvases (the highest first); its canvas
// and node in the canvas's hit targets.
Graphic* RaycastIn(Vector2 screenPixel, Canvas** canvas, int* node) {
  Vector2 screen = UI::ScreenSize();
  static std::vector<Canvas*> canvases;
  for (Canvas* c : SortedCanvases(true, canvases)) {
    float sf = c->ScaleFactorFor(screen);
    Vector2 p = uidetail::ToCanvas(screenPixel, sf, screen.y);
    bool covered = false;
    if (Graphic* g = uidetail::HitTargets::Of(c).Hit(c, p, node, &covered)) {
      *canvas = c;
      return g;
    }
    if (covered) break;  // an overlay on this canvas covers every lower one
  }
  return nullptr;
}

std::uint64_t g_hitWalks = 0;

// A change of shape matters to hit testing at or under a canvas (the hit targets' walks watch
// only those).
bool TouchesACanvas(const Transform* where) {
  // Starts at the object itself and climbs to the top of its hierarchy. Canvas::OnEnable installs
  // this as the shape watch.
  for (const Transform* t = where; t; t = t->parent())
    if (t->gameObject()->GetComponent<Canvas>()) return true;
  return false;
}

// The shortcut of a kind in reverse draw order (the topmost first), as HitIn walks. Once the walk
// has passed a modal layer that is up (after its own subtree and the object itself), *covered is
// set and nothing further is tried.
KeyShortcut* ShortcutIn(const Transform* t, KeyShortcut::Kinds kind, bool* covered) {
  GameObject* go = t->gameObject();
  if (!go->activeInHierarchy()) return nullptr;
  const auto& kids = t->children();
  // Later children are drawn over earlier ones and children over their parent, so the walk goes
  // through the children backwards before it looks at the object's own components. The test
  // decrements after comparing, so the unsigned index never wraps inside the loop.
  for (size_t i = kids.size(); i-- > 0;) {
    if (KeyShortcut* k = ShortcutIn(kids[i], kind, covered)) return k;
    // A null result alone does not say why nothing was found. Without this test the walk would go
    // on to siblings beneath the modal layer.
    if (*covered) return nullptr;
  }
  for (KeyShortcut* k : go->GetComponents<KeyShortcut>())
    if (k->enabled() && (k->kinds & kind) && UI::GroupsAllowInteraction(go)) return k;
  if (auto* m = go->GetComponent<ModalLayer>(); m && m->IsUp()) *covered = true;
  return nullptr;
}

// The topmost modal layer that is up under t, in reverse draw order.
ModalLayer* ModalIn(const Transform* t) {
  GameObject* go = t->gameObject();
  if (!go->activeInHierarchy()) return nullptr;
  const auto& kids = t->children();
  // Children come first, so a modal layer nested in another is found before the outer one.
  for (size_t i = kids.size(); i-- > 0;)
    if (ModalLayer* m = ModalIn(kids[i])) return m;
  if (auto* m = go->GetComponent<ModalLayer>(); m && m->IsUp()) return m;
  return nullptr;
}

// The shortcut a key of that kind reaches, and whether an overlay swallows it when none does.
KeyShortcut* FindShortcut(KeyShortcut::Kinds kind, bool* covered) {
  static std::vector<Canvas*> canvases;
  *covered = false;
  for (Canvas* c : SortedCanvases(true, canvases)) {
    if (KeyShortcut* k = ShortcutIn(c->transform(), kind, covered)) return k;
    if (*covered) return nullptr;
  }
  return nullptr;
}

// Passed to Input as a plain function pointer by ModalLayer::OnEnable; with no enabled layers it
// answers false.
bool AnyModalIsUp() {
  for (const ModalLayer* m : g_modals)
    if (m->IsUp()) return true;
  return false;
}

// Gives names from the root down, such as "Root/Panel/Ok", the form that UI::FindByPath splits up
// again.
std::string PathOf(const Transform* t) {
  std::string path = t->gameObject()->name();
  for (const Transform* p = t->parent(); p; p = p->parent()) path = p->gameObject()->name() + "/" + path;
  return path;
}

std::string Describe(const Text& t) {
  if (!t.iconFont) return t.text;
  // An icon is one code point; show it by number.
  uint32_t cp = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(t.text.data());
  size_t n = t.text.size();
  // Decodes the first UTF-8 character by its lead byte. The bytes EE 80 81 give (0xE << 12) | (0
  // << 6) | 1 = 0xE001, shown as "[icon e001]". A sequence cut short falls through to its first
  // byte, and an empty text shows as 0.
  if (n >= 3 && (b[0] & 0xF0) == 0xE0) cp = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
  else if (n >= 2 && (b[0] & 0xE0) == 0xC0) cp = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
  else if (n >= 4 && (b[0] & 0xF8) == 0xF0)
    cp = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
  else if (n >= 1) cp = b[0];
  char buf[32];
  std::snprintf(buf, sizeof buf, "[icon %x]", unsigned(cp));
  return buf;
}

void CollectShown(const Transform* t, const uidetail::Frame& frame, float alpha, Vector2 screen, float sf,
                  std::vector<UI::ShownObject>& out) {
  GameObject* go = t->gameObject();
  if (!go->activeInHierarchy()) return;
  // Opacity is multiplied on the way down: a group at 0.5 inside another at 0.5 passes 0.25 to its
  // children. A group that ignores its parents starts again from its own value.
  if (auto* g = go->GetComponent<CanvasGroup>(); g && g->enabled())
    alpha = g->ignoreParentGroups ? Mathf::Clamp01(g->alpha) : alpha * Mathf::Clamp01(g->alpha);
  if (alpha <= 0.001f) return;
  Text* text = go->GetComponent<Text>();
  Button* button = go->GetComponent<Button>();
  if ((text && text->enabled()) || (button && button->enabled())) {
    UI::ShownObject o;
    o.path = PathOf(t);
    if (text && text->enabled()) o.text = Describe(*text);
    else {
      // A button's caption: its first word text, else its first icon.
      Text* caption = nullptr;
      for (Text* inner : go->GetComponentsInChildren<Text>())
        if (!caption || (caption->iconFont && !inner->iconFont)) caption = inner;
      if (caption) o.text = Describe(*caption);
    }
    if (button && button->enabled() && button->IsInteractable()) {
      Rect r = uidetail::ToScreen(frame.CanvasRect(), sf, screen.y);
      // Asks the real hit test at the button's centre, so a button hidden behind another target or
      // beneath a modal layer is listed but not marked clickable.
      o.clickable = UI::ButtonAt(r.center()) == button;
    }
    out.push_back(std::move(o));
  }
  for (Transform* k : t->children()) CollectShown(k, uidetail::ChildFrame(frame, k), alpha, screen, sf, out);
}
}  // namespace

// --- layout -------------------------------------------------------------------------------------

namespace uidetail {

Rect Frame::CanvasRect() const {
  // A negative scale swaps the two corners, hence the min and max below. With origin 200, scale
  // -1, rectMin -50 and size 100 the corners are 250 and 150, giving a rectangle from 150 with
  // width 100.
  Vector2 a = origin + scale * rectMin, b = origin + scale * (rectMin + rectSize);
  Vector2 lo = glm::min(a, b), hi = glm::max(a, b);
  return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

Frame CanvasFrame(const Canvas* c) {
  Frame f;
  // The root frame takes only its size from the canvas; the canvas object's own position and scale
  // are not read.
  f.rectSize = c->size();
  return f;
}

Frame ChildFrame(const Frame& parent, const Transform* child) {
  return ChildFrame(parent, child, child->gameObject()->GetComponent<RectTransform>());
}

Frame ChildFrame(const Frame& parent, const Transform* child, const RectTransform* rt) {
  // These defaults apply to an object without a RectTransform: it spans its parent's whole
  // rectangle, with the pivot in the middle.
  Vector2 anchorMin{0.f}, anchorMax{1.f}, pivot{0.5f}, sizeDelta{0.f};
  if (rt) {
    anchorMin = rt->anchorMin;
    anchorMax = rt->anchorMax;
    pivot = rt->pivot;
    sizeDelta = rt->sizeDelta;
  }
  Vector2 pos{child->localPosition().x, child->localPosition().y};
  // Anchors are fractions of the parent's rectangle. For a parent 1000 wide with rectMin 0, both
  // anchors and the pivot at 0.5, sizeDelta 200 and position 30, the size is 200 and the pivot
  // lands at 530, so the child covers 430 to 630 at scale 1.
  Vector2 aMin = parent.rectMin + anchorMin * parent.rectSize;
  Vector2 aMax = parent.rectMin + anchorMax * parent.rectSize;
  Vector2 size = (anchorMax - anchorMin) * parent.rectSize + sizeDelta;
  Vector2 pivotInParent = aMin + (aMax - aMin) * pivot + pos;
  Frame f;
  // The origin is where the pivot lies on the canvas, so it uses the parent's scale alone. The
  // child's own scale acts around that pivot, on its rectangle and its children.
  f.origin = parent.origin + parent.scale * pivotInParent;
  f.scale = parent.scale * Vector2(child->localScale().x, child->localScale().y);
  f.rectSize = size;
  f.rectMin = -pivot * size;
  return f;
}

// Each canvas met on the climb replaces the last, so the outermost one wins, enabled or not. Null
// means that the object is under no canvas.
Canvas* RootCanvasOf(const Transform* t) {
  Canvas* found = nullptr;
  for (; t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>()) found = c;
  return found;
}

bool FrameOf(const Transform* t, Frame* out, Canvas** canvas) {
  std::vector<const Transform*> chain;
  Canvas* root = nullptr;
  for (const Transform* p = t; p; p = p->parent()) {
    chain.push_back(p);
    if (auto* c = p->gameObject()->GetComponent<Canvas>()) {
      root = c;
      // keep climbing: an outer canvas is the real root
      size_t keep = chain.size();
      // The climb must reach the top to know which canvas is outermost, and the chain is then cut
      // back to it. For label, panel, inner canvas, holder, outer canvas, top object the chain
      // grows to 6 entries and is cut to 5.
      for (const Transform* q = p->parent(); q; q = q->parent()) {
        chain.push_back(q);
        if (auto* c2 = q->gameObject()->GetComponent<Canvas>()) {
          root = c2;
          keep = chain.size();
        }
      }
      chain.resize(keep);
      break;
    }
  }
  if (!root) return false;
  Frame f = CanvasFrame(root);
  // Starts just below the root, whose frame is already made, and works down to t. For t being the
  // root itself the loop does nothing.
  for (size_t i = chain.size() - 1; i-- > 0;) f = ChildFrame(f, chain[i]);
  if (out) *out = f;
  if (canvas) *canvas = root;
  return true;
}

// --- hit targets --------------------------------------------------------------------------------

HitTargets& HitTargets::Of(Canvas* c) {
  if (!c->hits_) c->hits_ = std::make_unique<HitTargets>();
  HitTargets& h = *c->hits_;
  // Node indices and frame references belong to one walk. They must not be kept across a change of
  // the hierarchy, because the next call here may rebuild the lists.
  if (h.version != detail::g_hierarchyVersion) h.Walk(c);
  return h;
}

std::uint64_t HitTargets::walks() { return g_hitWalks; }

void HitTargets::Walk(Canvas* c) {
  ++g_hitWalks;
  version = detail::g_hierarchyVersion;
  root = RootCanvasOf(c->transform()) == c;
  nodes.clear();
  graphics.clear();
  if (root) Add(c->transform(), -1);  // a canvas inside another is tested as part of that one
  // Room for every node is set aside now, so that Hit and FrameOfNode need not grow their lists
  // during a press.
  shown.reserve(nodes.size());
  frames.resize(nodes.size());
  // Hit raises the stamp to 1 before it reads any frame, so after a walk no frame counts as
  // current.
  stamps.assign(nodes.size(), 0);
  stamp = 0;
  chain.reserve(nodes.size());
}

void HitTargets::Add(const Transform* t, int parent) {
  const int index = int(nodes.size());
  Node n;
  n.object = t->gameObject();
  n.transform = t;
  n.parent = parent;
  n.firstGraphic = int(graphics.size());
  // One pass fills the node's cached pointers. Every graphic is kept, but only the first component
  // of each other kind.
  for (const auto& comp : t->gameObject()->components()) {
    Component* x = comp.get();
    if (auto* g = dynamic_cast<Graphic*>(x)) graphics.push_back(g);
    if (auto* r = dynamic_cast<const RectTransform*>(x); r && !n.rect) n.rect = r;
    if (auto* g = dynamic_cast<const CanvasGroup*>(x); g && !n.group) n.group = g;
    if (auto* b = dynamic_cast<Button*>(x); b && !n.button) n.button = b;
    if (auto* m = dynamic_cast<const ModalLayer*>(x); m && !n.modal) n.modal = m;
  }
  n.graphicCount = int(graphics.size()) - n.firstGraphic;
  nodes.push_back(n);
  for (const Transform* k : t->children()) Add(k, index);
  // Nodes are stored parent first, each subtree in one run, and end is the index just past it. For
  // a root with children A (holding A1) and B the indices are 0, 1, 2, 3 and A ends at 3, so
  // skipping A lands on B. The node is reached by index because adding children may have moved the
  // vector's storage.
  nodes[size_t(index)].end = int(nodes.size());
}

const Frame& HitTargets::FrameOfNode(const Canvas* c, int node) {
  chain.clear();
  // Climbs only to the nearest ancestor whose frame is already current, then fills in the frames
  // downwards, since each needs its parent's. Targets tested in one Hit share their ancestors'
  // frames; the next Hit changes the stamp, so moved objects are measured again.
  for (int k = node; k >= 0 && stamps[size_t(k)] != stamp; k = nodes[size_t(k)].parent) chain.push_back(k);
  for (size_t i = chain.size(); i-- > 0;) {
    const auto m = size_t(chain[i]);
    const Node& n = nodes[m];
    frames[m] = n.parent < 0 ? CanvasFrame(c) : ChildFrame(frames[size_t(n.parent)], n.transform, n.rect);
    stamps[m] = stamp;
  }
  return frames[size_t(node)];
}

Graphic* HitTargets::Hit(const Canvas* c, Vector2 canvasPoint, int* node, bool* covered) {
  if (++stamp == 0) {  // the stamps wrapped: none may look current
    std::fill(stamps.begin(), stamps.end(), 0u);
    stamp = 1;
  }
  // Down the hierarchy: a hidden object, or a group that lets rays through, takes its whole
  // subtree out. The last modal layer met is the topmost one up.
  shown.clear();
  int modal = -1;
  for (int i = 0, count = int(nodes.size()); i < count;) {
    const Node& n = nodes[size_t(i)];
    if (!n.object->activeInHierarchy() || (n.group && n.group->enabled() && !n.group->blocksRaycasts)) {
      i = n.end;
      continue;
    }
    if (n.graphicCount > 0) shown.push_back(i);
    // Testing enabled is enough here: inactive objects and subtrees of groups that let rays
    // through have been skipped above, and SortedCanvases passes on only active, enabled root
    // canvases.
    if (n.modal && n.modal->enabled()) modal = i;
    ++i;
  }
  if (covered) *covered = modal >= 0;
  // From the top: the first enabled raycast target whose rectangle holds the point, down to the
  // modal layer (drawn earlier means beneath it).
  for (size_t k = shown.size(); k-- > 0;) {
    const int t = shown[k];
    // The modal layer's own graphic can still be hit. With the layer at index 5 and shown nodes 2,
    // 5 and 7, nodes 7 and 5 are tried and 2 is not.
    if (t < modal) break;
    const Node& n = nodes[size_t(t)];
    Graphic* target = nullptr;
    for (int i = 0; i < n.graphicCount && !target; ++i) {
      Graphic* g = graphics[size_t(n.firstGraphic + i)];
      if (g->enabled() && g->raycastTarget) target = g;
    }
    if (!target || !FrameOfNode(c, t).CanvasRect().Contains(canvasPoint)) continue;
    if (node) *node = t;
    return target;
  }
  return nullptr;
}

Rect ToScreen(const Rect& r, float sf, float screenHeight) {
  // Canvas y runs up and screen y runs down, so the rectangle's upper edge becomes its screen y.
  // With scale 2 and a screen 1920 high, {50, 100, 200, 40} becomes {100, 1640, 400, 80}.
  return {r.x * sf, screenHeight - (r.y + r.height) * sf, r.width * sf, r.height * sf};
}

Vector2 ToCanvas(Vector2 p, float sf, float screenHeight) {
  // The inverse for a point: at scale 2 on a screen 1920 high, (100, 1820) becomes (50, 50).
  return {p.x / sf, (screenHeight - p.y) / sf};
}

}  // namespace uidetail

// --- Canvas -------------------------------------------------------------------------------------

float Canvas::ScaleFactorFor(Vector2 screen) const {
  // Reference sides below 1 count as 1, which keeps the divisions off zero.
  float rw = std::max(referenceResolution.x, 1.f), rh = std::max(referenceResolution.y, 1.f);
  float sw = screen.x / rw, sh = screen.y / rh;
  float s;
  if (scaleMode == ScaleMode::Expand) {
    // The smaller ratio keeps the whole reference area on screen. For reference 1080x1920 on a
    // 1080x2400 screen the ratios are 1 and 1.25; the scale is 1 and the canvas gains height.
    s = std::min(sw, sh);
  } else {
    float m = Mathf::Clamp01(matchWidthOrHeight);
    // Mixing logarithms makes doubling and halving cancel out: ratios 2 and 0.5 at an even mix
    // give 1, where a plain average would give 1.25. The tiny lower bound keeps log2 away from
    // zero.
    s = std::pow(2.f, Mathf::LerpUnclamped(std::log2(std::max(sw, 1e-6f)), std::log2(std::max(sh, 1e-6f)), m));
  }
  // Callers divide by this value, so it must stay above zero.
  return std::max(s, 1e-4f);
}

float Canvas::scaleFactor() const { return ScaleFactorFor(UI::ScreenSize()); }

Vector2 Canvas::size() const { return UI::ScreenSize() / scaleFactor(); }

Canvas::Canvas() = default;
Canvas::~Canvas() { detail::EraseValue(g_canvases, this); }
void Canvas::OnEnable() {
  detail::EnsureSystem<UISystem>();
  detail::g_shapeWatch = &TouchesACanvas;  // before any canvas keeps its hit targets
  detail::AddUnique(g_canvases, this);
}
void Canvas::OnDisable() { detail::EraseValue(g_canvases, this); }

// --- ModalLayer ---------------------------------------------------------------------------------

bool ModalLayer::IsUp() const {
  if (!isActiveAndEnabled()) return false;
  Canvas* root = uidetail::RootCanvasOf(transform());
  if (!root || !root->enabled()) return false;
  // Any enabled group at or above the layer that lets rays through turns it off, in line with the
  // subtrees that HitTargets::Hit skips.
  for (const Transform* t = transform(); t; t = t->parent()) {
    auto* g = t->gameObject()->GetComponent<CanvasGroup>();
    if (g && g->enabled() && !g->blocksRaycasts) return false;
  }
  return true;
}

void ModalLayer::OnEnable() {
  detail::AddUnique(g_modals, this);
  Input::SetOverlayQuery(&AnyModalIsUp);
}
void ModalLayer::OnDisable() { detail::EraseValue(g_modals, this); }
ModalLayer::~ModalLayer() { detail::EraseValue(g_modals, this); }

// --- RectTransform ------------------------------------------------------------------------------

Vector2 RectTransform::anchoredPosition() const {
  const Vector3& p = transform()->localPosition();
  return {p.x, p.y};
}

void RectTransform::SetAnchoredPosition(Vector2 p) {
  Vector3 lp = transform()->localPosition();
  // The depth is carried over; only x and y belong to the layout.
  transform()->SetLocalPosition({p.x, p.y, lp.z});
}

void RectTransform::Place(Vector2 anchor, Vector2 size, Vector2 position) {
  // With both anchors on one point the parent's size drops out, so sizeDelta is the exact size.
  // The pivot is left as it was.
  anchorMin = anchorMax = anchor;
  sizeDelta = size;
  SetAnchoredPosition(position);
}

void RectTransform::Stretch(float left, float bottom, float right, float top) {
  anchorMin = {0.f, 0.f};
  anchorMax = {1.f, 1.f};
  pivot = {0.5f, 0.5f};
  // The arguments are margins to the parent's edges. In a parent 1000 wide, left 100 and right 20
  // give a width of 880 and an offset of 40, so the rectangle runs from 100 to 980.
  sizeDelta = {-(left + right), -(bottom + top)};
  SetAnchoredPosition({(left - right) * 0.5f, (bottom - top) * 0.5f});
}

Rect RectTransform::rect() const {
  uidetail::Frame f;
  // Without a canvas there is no parent size for the anchors to work on, so sizeDelta stands in as
  // the size.
  if (!uidetail::FrameOf(transform(), &f)) return {-pivot.x * sizeDelta.x, -pivot.y * sizeDelta.y, sizeDelta.x, sizeDelta.y};
  return {f.rectMin.x, f.rectMin.y, f.rectSize.x, f.rectSize.y};
}

Rect RectTransform::CanvasRect() const {
  uidetail::Frame f;
  if (!uidetail::FrameOf(transform(), &f)) return {};
  return f.CanvasRect();
}

Rect RectTransform::ScreenRect() const {
  uidetail::Frame f;
  Canvas* c = nullptr;
  if (!uidetail::FrameOf(transform(), &f, &c)) return {};
  return uidetail::ToScreen(f.CanvasRect(), c->scaleFactor(), UI::ScreenSize().y);
}

bool RectTransform::ContainsScreenPoint(Vector2 p) const {
  // Geometry only: overlays, groups and disabled components are not considered. The edges count as
  // inside.
  Rect r = ScreenRect();
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

// --- Text ---------------------------------------------------------------------------------------

void Text::SetIcon(uint32_t cp) {
  iconFont = true;
  std::string s;
  // Encodes the code point as UTF-8, the reverse of what Describe decodes: 0xE001 becomes the
  // bytes EE 80 81.
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  text = s;
}

Vector2 Text::PreferredSize() const { return uidetail::MeasureText(*this, fontSize); }

// --- Button -------------------------------------------------------------------------------------

int ButtonClickedEvent::AddListener(std::function<void()> fn) {
  int id = nextId_++;
  listeners_.emplace_back(id, std::move(fn));
  return id;
}

void ButtonClickedEvent::RemoveListener(int id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void ButtonClickedEvent::RemoveAllListeners() { listeners_.clear(); }

void ButtonClickedEvent::Invoke() const {
  // The loop runs over a copy, since an action may add or remove listeners or destroy the button.
  // A listener removed midway still runs this time, and one added waits for the next Invoke.
  auto snapshot = listeners_;
  for (auto& [id, fn] : snapshot) {
    if (!fn) continue;
    // A failing action must not stop the others (nor the frame).
    try {
      fn();
    } catch (const std::exception& e) {
      Log::Error("A button click action failed: {}", e.what());
    } catch (...) {
      Log::Error("A button click action failed with an unknown exception");
    }
  }
}

bool Button::IsInteractable() const { return interactable && UI::GroupsAllowInteraction(gameObject()); }

bool Button::isPressed() const {
  // The button that took the press looks pressed only while the pointer is held over it; sliding
  // off and back on switches the look.
  if (UISystem::Instance().pressed() != this) return false;
  return Input::RawPointer().held && UI::ButtonAt(Input::PointerPosition()) == this;
}

Graphic* Button::graphic() const {
  if (Graphic* g = targetGraphic.get()) return g;
  return GetComponent<Image>();
}

Color Button::CurrentTint() const {
  if (!IsInteractable()) return disabledColor;
  if (isPressed()) return pressedColor;
  return normalColor;
}

bool Button::Click() {
  // Neither tells the action observer nor checks whether something covers the button; callers that
  // need either do it themselves.
  if (!isActiveAndEnabled() || !IsInteractable()) return false;
  onClick.Invoke();
  return true;
}

// --- UI helpers ---------------------------------------------------------------------------------

namespace UI {
namespace {
ActionObserver& Observer() {
  static ActionObserver observer;
  return observer;
}
}  // namespace

void SetActionObserver(ActionObserver observer) { Observer() = std::move(observer); }

}  // namespace UI

namespace uidetail {
void NotifyAction(GameObject* go, const char* how) {
  if (UI::Observer()) UI::Observer()(go, how);
}
}  // namespace uidetail

namespace UI {

Vector2 ScreenSize() {
  // A closed window, or one with an empty side, falls back to the virtual size, so layout never
  // works with a zero screen.
  if (Window::IsOpen() && Window::Width() > 0 && Window::Height() > 0)
    return {float(Window::Width()), float(Window::Height())};
  return g_virtualScreen;
}

void SetVirtualScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    Log::Warning("Virtual screen size {}x{} ignored: both sides must be positive", width, height);
    return;
  }
  g_virtualScreen = {float(width), float(height)};
}

GameObject* FindByPath(const std::string& path) {
  if (path.empty()) return nullptr;
  auto slash = path.find('/');
  // "Canvas/Panel/Ok" splits into the root "Canvas" and the rest "Panel/Ok". Without a slash the
  // whole path is the root's name.
  std::string rootName = path.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  std::vector<GameObject*> roots;
  detail::CollectLoadedRoots(roots);
  GameObject* inactiveMatch = nullptr;
  for (GameObject* r : roots) {
    if (r->name() != rootName || r->IsDestroyRequested()) continue;
    Transform* t = rest.empty() ? r->transform() : r->transform()->Find(rest);
    if (!t) continue;
    // Prefer what a player could see when names repeat.
    if (t->gameObject()->activeInHierarchy()) return t->gameObject();
    if (!inactiveMatch) inactiveMatch = t->gameObject();
  }
  return inactiveMatch;
}

bool Click(GameObject* go) {
  if (!go) return false;
  Button* b = go->GetComponent<Button>();
  return b && b->Click();
}

bool ClickPath(const std::string& path) {
  GameObject* go = FindByPath(path);
  if (!go) {
    Log::Warning("Click on \"{}\": there is no such object", path);
    return false;
  }
  Button* b = go->GetComponent<Button>();
  if (!b) {
    Log::Warning("Click on \"{}\": the object has no button", path);
    return false;
  }
  // These are the conditions of Button::Click, tested one by one so that each refusal logs its own
  // reason. The observer is told just before the action runs, as the action may destroy the
  // object.
  if (!go->activeInHierarchy() || !b->enabled()) {
    Log::Warning("Click on \"{}\": the button is not shown", path);
    return false;
  }
  if (!b->IsInteractable()) {
    Log::Warning("Click on \"{}\": the button is not interactable", path);
    return false;
  }
  uidetail::NotifyAction(go, "click");
  b->onClick.Invoke();
  return true;
}

Graphic* Raycast(Vector2 screenPixel) {
  Canvas* canvas = nullptr;
  int node = -1;
  return RaycastIn(screenPixel, &canvas, &node);
}

Button* ButtonAt(Vector2 screenPixel) {
  Canvas* canvas = nullptr;
  int node = -1;
  if (!RaycastIn(screenPixel, &canvas, &node)) return nullptr;
  // The nearest button at or above the target, up to its canvas, takes the press (a label
  // inside a button).
  const uidetail::HitTargets& hits = uidetail::HitTargets::Of(canvas);
  // The index from RaycastIn still fits because nothing changes the hierarchy in between. A
  // disabled button is passed over, but one that is merely not interactable is returned, so
  // callers check that themselves.
  for (int k = node; k >= 0; k = hits.nodes[size_t(k)].parent)
    if (Button* b = hits.nodes[size_t(k)].button; b && b->enabled()) return b;
  return nullptr;
}

KeyShortcut* ShortcutFor(KeyShortcut::Kinds kind) {
  bool covered = false;
  return FindShortcut(kind, &covered);
}

bool SendKey(KeyShortcut::Kinds kind) {
  bool covered = false;
  KeyShortcut* k = FindShortcut(kind, &covered);
  // With no shortcut found, true means that a modal layer swallowed the key and false that nothing
  // took it.
  if (!k) return covered;
  if (k->action) {
    uidetail::NotifyAction(k->gameObject(), "key");
    auto action = k->action;  // the action may replace itself or destroy its object
    action();
  } else if (Button* b = k->GetComponent<Button>()) {
    // Repeats Click's own conditions so that the observer hears only of clicks that go through,
    // and hears before the action runs.
    if (b->isActiveAndEnabled() && b->IsInteractable()) uidetail::NotifyAction(k->gameObject(), "key");
    b->Click();
  }
  // The key counts as used even when the button refused the click.
  return true;
}

std::vector<ShownObject> Shown() {
  std::vector<ShownObject> out;
  Vector2 screen = ScreenSize();
  std::vector<Canvas*> canvases;
  for (Canvas* c : SortedCanvases(false, canvases)) {
    float sf = c->ScaleFactorFor(screen);
    CollectShown(c->transform(), uidetail::CanvasFrame(c), 1.f, screen, sf, out);
  }
  return out;
}

// The ui line's own walk: what it marks clickable is what may be clicked.
std::vector<std::string> ClickablePaths() {
  std::vector<std::string> out;
  for (ShownObject& o : Shown())
    if (o.clickable) out.push_back(std::move(o.path));
  return out;
}

void LogShown() {
  auto shown = Shown();
  Log::Info("ui: {} objects shown", shown.size());
  for (const auto& o : shown) {
    std::string text;
    // Line breaks and quotes are escaped so that each object stays on one log line with its text
    // readable between quotes.
    for (char ch : o.text) {
      if (ch == '\n') text += "\\n";
      else if (ch == '"') text += "\\\"";
      else text += ch;
    }
    Log::Info("ui {} \"{}\" {}", o.path, text, o.clickable ? "clickable" : "-");
  }
}

bool IsPointerOverUI() { return Raycast(Input::PointerPosition()) != nullptr; }

ModalLayer* TopModal() {
  static std::vector<Canvas*> canvases;
  for (Canvas* c : SortedCanvases(true, canvases))
    if (ModalLayer* m = ModalIn(c->transform())) return m;
  return nullptr;
}

bool AnyModalUp() { return AnyModalIsUp(); }

float EffectiveAlpha(const GameObject* go) {
  float a = 1.f;
  for (const Transform* t = go->transform(); t; t = t->parent()) {
    auto* g = t->gameObject()->GetComponent<CanvasGroup>();
    if (!g || !g->enabled()) continue;
    // The group's own opacity counts before the climb may stop: 0.5 under 0.8 gives 0.4, or 0.5 if
    // the inner group ignores its parents.
    a *= Mathf::Clamp01(g->alpha);
    if (g->ignoreParentGroups) break;
  }
  return a;
}

bool GroupsAllowInteraction(const GameObject* go) {
  for (const Transform* t = go->transform(); t; t = t->parent()) {
    auto* g = t->gameObject()->GetComponent<CanvasGroup>();
    if (!g || !g->enabled()) continue;
    // Tested before ignoreParentGroups, so a group that ignores its parents can still block its
    // own subtree.
    if (!g->interactable) return false;
    if (g->ignoreParentGroups) break;
  }
  return true;
}

}  // namespace UI

// --- UISystem -----------------------------------------------------------------------------------

UISystem& UISystem::Instance() { return Engine::Get().GetSystem<UISystem>(); }
const std::vector<Canvas*>& UISystem::canvases() { return g_canvases; }

void UISystem::InputLatched() {
  if (g_canvases.empty() || !Input::RawAnyKeyDown()) return;  // most frames have none
  // The input as it came: overlays are kept by the shortcut walk.
  const PointerState& p = Input::RawPointer();
  if (Input::RawKeyDown("Escape") || Input::RawKeyDown("AC Back")) UI::SendKey(KeyShortcut::Back);
  if (Input::RawKeyDown("Return") || Input::RawKeyDown("Keypad Enter") || Input::RawKeyDown("Space")) {
    // When a confirm key is taken while the pointer is down, that pointer press is given up until
    // its release. Otherwise letting go could click a button as well.
    if (UI::SendKey(KeyShortcut::Confirm) && (p.pressed || p.held)) {
      pointerTaken_ = true;
      pressed_.Reset();
    }
  }
}

void UISystem::Animate(float) {
  if (g_canvases.empty()) {
    pressed_.Reset();
    return;
  }
  // The hit targets of a changed hierarchy are walked here, in the frame of the change, and not
  // at the next press: a press costs the same whenever it comes.
  for (Canvas* c : g_canvases) (void)uidetail::HitTargets::Of(c);
  // The input as it came: overlays are kept by the hit tests.
  const PointerState& p = Input::RawPointer();
  if (pointerTaken_) {
    // The release that ends a taken press is swallowed too, because the method returns either way.
    if (!p.held || p.released) pointerTaken_ = false;
    return;
  }
  // Press is handled before release, so a tap that begins and ends within one frame still clicks.
  if (p.pressed) {
    Button* b = UI::ButtonAt(p.position);
    pressed_.Reset(b && b->IsInteractable() ? b : nullptr);
  }
  if (p.released) {
    Button* down = pressed_.get();
    pressed_.Reset();
    // The click needs the release over the same button, and the button's state is tested again
    // because it may have changed since the press. The press is cleared first, so the action
    // already runs with no button held.
    if (down && UI::ButtonAt(p.position) == down && down->isActiveAndEnabled() && down->IsInteractable()) {
      uidetail::NotifyAction(down->gameObject(), "press");
      down->onClick.Invoke();
    }
  }
}

}  // namespace engine

namespace engine {

Rect RawImage::FittedRect(Vector2 size) const {
  if (!preserveAspect || !texture || texture->width() <= 0 || texture->height() <= 0) return {0.f, 0.f, size.x, size.y};
  const float aspect = float(texture->width()) / float(texture->height());
  // Fits the width first and falls back to the height, then centres. In a 300x300 area a 200x100
  // picture becomes 300x150 at y 75, and a 100x200 one would be 600 high, so it becomes 150x300 at
  // x 75.
  float w = size.x, h = size.x / aspect;
  if (h > size.y) {
    h = size.y;
    w = size.y * aspect;
  }
  return {(size.x - w) * 0.5f, (size.y - h) * 0.5f, w, h};
}

}  // namespace engine
