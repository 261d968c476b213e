// The renderer's GLSL. Written for GLSL 330 core but using only what GLSL ES 3.0 also has, so the
// same bodies run on phones with the ES header in front of them.
#pragma once

namespace engine::shaders {

#ifdef BOUNDLE_GLES
inline constexpr const char* kHeader =
    "#version 300 es\nprecision highp float;\nprecision highp sampler2DShadow;\n";
#else
inline constexpr const char* kHeader = "#version 330 core\n";
#endif

// Instanced meshes: per-vertex position and normal, per-instance matrix and material values. The
// mesh shader is put together from a declaration part, the hooks of a custom shader (or empty
// ones) and a main part, so the built-in look and every custom shader share one lighting path.
inline constexpr const char* kMeshVertexDecl = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 iModel0;
layout(location = 3) in vec4 iModel1;
layout(location = 4) in vec4 iModel2;
layout(location = 5) in vec4 iModel3;
layout(location = 6) in vec4 iColor;
layout(location = 7) in vec4 iEmission;
layout(location = 8) in vec4 iAnchor;
layout(location = 9) in vec4 iPart;
layout(location = 10) in vec4 iProp0;
layout(location = 11) in vec4 iProp1;
layout(location = 12) in vec4 iProp2;
layout(location = 13) in vec4 iProp3;
uniform mat4 uViewProj;
uniform mat4 uLightViewProj;
uniform float uTime;
out vec3 vWorldPos;
out vec3 vNormal;
out vec4 vColor;
out vec4 vEmission;
flat out vec4 vPart;
flat out vec4 vProp0;
flat out vec4 vProp1;
flat out vec4 vProp2;
flat out vec4 vProp3;
#define PART iPart
#define ANCHOR (iAnchor.xyz)
)";

inline constexpr const char* kMeshVertexMain = R"(
void main() {
  mat4 model = mat4(iModel0, iModel1, iModel2, iModel3);
  vec4 wp = model * vec4(ShapeLocal(aPos), 1.0);
  wp.xyz = ShapeWorld(wp.xyz);
  vWorldPos = wp.xyz;
  vNormal = transpose(inverse(mat3(model))) * aNormal;
  vColor = iColor;
  vEmission = iEmission;
  vPart = iPart;
  vProp0 = iProp0;
  vProp1 = iProp1;
  vProp2 = iProp2;
  vProp3 = iProp3;
  gl_Position = uViewProj * wp;
}
)";

// "_BaseColor" arrives in vColor (alpha times "_Alpha"), "_EmissionColor" in vEmission.rgb and
// "_Smoothness" in vEmission.a.
inline constexpr const char* kMeshFragmentDecl = R"(
in vec3 vWorldPos;
in vec3 vNormal;
in vec4 vColor;
in vec4 vEmission;
flat in vec4 vPart;
flat in vec4 vProp0;
flat in vec4 vProp1;
flat in vec4 vProp2;
flat in vec4 vProp3;
uniform float uTime;
uniform int uLit;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform float uLightIntensity;
uniform vec3 uSkyTop;
uniform vec3 uSkyBottom;
uniform float uAmbient;
uniform vec3 uCameraPos;
uniform int uShadows;
uniform int uReceiveShadows;
uniform float uShadowStrength;
uniform float uShadowBias;
uniform float uShadowNormalOffset;
uniform float uShadowTexel;
uniform mat4 uLightViewProj;
uniform sampler2DShadow uShadowMap;
out vec4 fragColor;
#define PART vPart
)";

inline constexpr const char* kMeshFragmentMain = R"(
float ShadowAt(vec3 p, float bias) {
  if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
  if (uShadows == 1) return texture(uShadowMap, vec3(p.xy, p.z - bias));
  float s = 0.0;
  for (int i = -1; i <= 1; i += 2)
    for (int j = -1; j <= 1; j += 2)
      s += texture(uShadowMap, vec3(p.xy + vec2(float(i), float(j)) * uShadowTexel, p.z - bias));
  return s * 0.25;
}

void main() {
  vec4 base = vColor;
  vec3 emission = vEmission.rgb;
  Surface(base, emission);
  if (uLit == 0) {
    fragColor = vec4(base.rgb + emission, base.a);
    return;
  }
  vec3 n = normalize(vNormal);
  if (!gl_FrontFacing) n = -n;
  vec3 l = -normalize(uLightDir);
  float ndl = max(dot(n, l), 0.0);
  float shadow = 1.0;
  if (uShadows > 0 && uReceiveShadows == 1 && ndl > 0.0) {
    // Looked up a little out along the normal, more so where the light grazes the surface, so a
    // curved surface does not shadow itself; the depth bias stays small (centimetres), so what is
    // close in front of a surface (a hand before a thigh) casts its whole shadow, not a fragment.
    vec4 lp = uLightViewProj * vec4(vWorldPos + n * uShadowNormalOffset * (1.0 - ndl * 0.5), 1.0);
    vec3 p = lp.xyz / lp.w * 0.5 + 0.5;
    float bias = uShadowBias * (1.0 + 2.0 * (1.0 - ndl));
    shadow = mix(1.0, ShadowAt(p, bias), uShadowStrength);
  }
  vec3 ambient = mix(uSkyBottom, uSkyTop, n.y * 0.5 + 0.5) * uAmbient;
  vec3 lit = base.rgb * (ambient + uLightColor * uLightIntensity * ndl * shadow);
  vec3 v = normalize(uCameraPos - vWorldPos);
  vec3 h = normalize(l + v);
  float smoothness = vEmission.a;
  float highlight = pow(max(dot(n, h), 0.0), mix(8.0, 96.0, smoothness)) * smoothness * ndl * shadow;
  fragColor = vec4(lit + uLightColor * uLightIntensity * highlight * 0.4 + emission, base.a);
}
)";

inline constexpr const char* kShadowFragment = R"(
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
)";

// A triangle that covers the screen, made from the vertex index (no vertex data).
inline constexpr const char* kScreenVertex = R"(
out vec2 vUv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The sky: top colour at the top of the screen, bottom colour at the bottom.
inline constexpr const char* kSkyFragment = R"(
in vec2 vUv;
uniform vec3 uSkyTop;
uniform vec3 uSkyBottom;
out vec4 fragColor;
void main() { fragColor = vec4(mix(uSkyBottom, uSkyTop, clamp(vUv.y, 0.0, 1.0)), 1.0); }
)";

inline constexpr const char* kOverlayFragment = R"(
in vec2 vUv;
uniform vec4 uColor;
out vec4 fragColor;
void main() { fragColor = uColor; }
)";

// Camera-facing particles: a unit quad spread along the camera's right and up axes.
inline constexpr const char* kParticleVertex = R"(
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 iPosSize;
layout(location = 2) in vec4 iColor;
uniform mat4 uViewProj;
uniform vec3 uCamRight;
uniform vec3 uCamUp;
out vec2 vUv;
out vec4 vColor;
void main() {
  vec3 wp = iPosSize.xyz + (uCamRight * aCorner.x + uCamUp * aCorner.y) * iPosSize.w;
  vUv = aCorner + 0.5;
  vColor = iColor;
  gl_Position = uViewProj * vec4(wp, 1.0);
}
)";

inline constexpr const char* kParticleFragment = R"(
in vec2 vUv;
in vec4 vColor;
out vec4 fragColor;
void main() {
  float d = length(vUv - 0.5) * 2.0;
  float a = vColor.a * (1.0 - smoothstep(0.55, 1.0, d));
  if (a <= 0.002) discard;
  fragColor = vec4(vColor.rgb, a);
}
)";

// UI quads: a rectangle in pixels with rounded corners, outline, soft shadow and fill amounts,
// or a text texture.
inline constexpr const char* kUiVertex = R"(
layout(location = 0) in vec2 aCorner;
uniform vec4 uRect;      // x, y, width, height in pixels (origin top left)
uniform vec2 uScreen;    // viewport size in pixels
out vec2 vLocal;         // pixels from the rectangle's top left corner
out vec2 vUv;
void main() {
  vec2 p = uRect.xy + aCorner * uRect.zw;
  vLocal = aCorner * uRect.zw;
  vUv = aCorner;
  vec2 ndc = vec2(p.x / uScreen.x * 2.0 - 1.0, 1.0 - p.y / uScreen.y * 2.0);
  gl_Position = vec4(ndc, 0.0, 1.0);
}
)";

inline constexpr const char* kUiFragment = R"(
in vec2 vLocal;
in vec2 vUv;
uniform vec4 uRect;
uniform vec4 uColor;
uniform vec4 uOutlineColor;
uniform float uOutline;     // outline width in pixels
uniform float uRadius;      // corner radius in pixels
uniform float uSoftness;    // edge blur in pixels (shadows)
uniform vec2 uShapeInset;   // the shape is the rectangle shrunk by this many pixels
uniform int uFillMethod;    // 0 none, 1 horizontal, 2 vertical, 3 radial 360
uniform float uFillAmount;
uniform int uFillOrigin;    // horizontal: 0 left, 1 right; vertical: 0 bottom, 1 top; radial: 0 top
uniform int uClockwise;
uniform int uTextured;     // 2: a picture tinted by uColor
uniform sampler2D uTexture;
out vec4 fragColor;

float RoundedBox(vec2 p, vec2 halfSize, float r) {
  vec2 q = abs(p) - halfSize + vec2(r);
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

void main() {
  vec2 size = uRect.zw - 2.0 * uShapeInset;
  vec2 p = vLocal - uShapeInset - size * 0.5;
  vec2 halfSize = size * 0.5;
  float r = min(uRadius, min(halfSize.x, halfSize.y));
  float d = RoundedBox(p, halfSize, r);
  float aa = max(uSoftness, 0.75);
  float coverage = 1.0 - smoothstep(-aa, aa, d);
  if (uFillMethod != 0) {
    vec2 uv = (p + halfSize) / max(size, vec2(1.0));  // 0..1, y down
    bool keep = true;
    if (uFillMethod == 1) keep = (uFillOrigin == 0 ? uv.x : 1.0 - uv.x) <= uFillAmount;
    else if (uFillMethod == 2) keep = (uFillOrigin == 0 ? 1.0 - uv.y : uv.y) <= uFillAmount;
    else {
      // angle from 12 o'clock, growing clockwise on screen
      float a = atan(p.x, -p.y);
      if (a < 0.0) a += 6.28318530718;
      if (uClockwise == 0) a = 6.28318530718 - a;
      keep = a <= uFillAmount * 6.28318530718;
    }
    if (!keep) discard;
  }
  // uTextured 2: a picture over the shape, tinted by the colour.
  vec4 c = uTextured == 2 ? uColor * texture(uTexture, vUv) : uColor;
  if (uOutline > 0.0) {
    float inner = 1.0 - smoothstep(-0.75, 0.75, d + uOutline);
    c = mix(uOutlineColor, c, inner);
  }
  fragColor = vec4(c.rgb, c.a * coverage);
  if (fragColor.a <= 0.001) discard;
}
)";

// Texts: glyph quads laid out in pixels from the text's top left, placed and stretched by
// uniforms, coverage read from the font's atlas (texel coordinates) and painted in uColor.
inline constexpr const char* kUiTextVertex = R"(
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aTexel;
uniform vec2 uScreen;  // viewport size in pixels
uniform vec2 uOrigin;  // the text's top left in pixels (origin top left)
uniform vec2 uScale;
uniform sampler2D uAtlas;
out vec2 vUv;
void main() {
  vec2 p = uOrigin + aPos * uScale;
  vUv = aTexel / vec2(textureSize(uAtlas, 0));
  gl_Position = vec4(p.x / uScreen.x * 2.0 - 1.0, 1.0 - p.y / uScreen.y * 2.0, 0.0, 1.0);
}
)";

inline constexpr const char* kUiTextFragment = R"(
in vec2 vUv;
uniform vec4 uColor;
uniform sampler2D uAtlas;
out vec4 fragColor;
void main() {
  fragColor = vec4(uColor.rgb, uColor.a * texture(uAtlas, vUv).r);
  if (fragColor.a <= 0.001) discard;
}
)";

}  // namespace engine::shaders
