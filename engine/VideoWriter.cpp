/*
 * Encodes RGBA pictures and 16-bit sound into an Ogg file with Theora and Vorbis streams. Open
 * writes the headers of both streams, AddFrame and AddAudio feed the encoders, and Close ends the
 * streams and must be called for a complete file. Pictures run one behind: each waits in
 * State::pending until the next arrives or Close marks it as the last. Sound packets collect in
 * their stream until Encode flushes them, so sound should be added alongside the pictures it
 * belongs to. Write errors gather in State::ok, which the calls return.
 */
#include "engine/VideoWriter.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine {

struct VideoWriter::State {
  std::FILE* file = nullptr;
  bool ok = true;
  Options o;
  th_info ti{};
  th_enc_ctx* te = nullptr;
  ogg_stream_state to{}, vo{};
  bool audio = false;
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  std::vector<unsigned char> planes[3];
  // The newest picture, not yet encoded, because the encoder has to be told which one is the last.
  std::vector<uint8_t> pending;
  bool havePending = false;
  long frames = 0;

  // Closes the file without finishing the streams; only Close does that. The sound parts are
  // cleared only if Open began to set them up.
  ~State() {
    if (te) th_encode_free(te);
    th_info_clear(&ti);
    ogg_stream_clear(&to);
    if (audio) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
      vorbis_comment_clear(&vc);
      vorbis_info_clear(&vi);
      ogg_stream_clear(&vo);
    }
    if (file) std::fclose(file);
  }

  void WritePage(const ogg_page& og) {
    if (std::fwrite(og.header, 1, size_t(og.header_len), file) != size_t(og.header_len)) ok = false;
    if (std::fwrite(og.body, 1, size_t(og.body_len), file) != size_t(og.body_len)) ok = false;
  }
  // Forces out everything waiting, even as a partly filled page. PageOut writes only pages libogg
  // considers ready, which wastes less space on page headers.
  void Flush(ogg_stream_state* s) {
    ogg_page og;
    while (ogg_stream_flush(s, &og) > 0) WritePage(og);
  }
  void PageOut(ogg_stream_state* s) {
    ogg_page og;
    while (ogg_stream_pageout(s, &og) > 0) WritePage(og);
  }

  // Moves each finished block through analysis and the bitrate stage into the sound stream.
  // Nothing reaches the file here; the pages are written by Flush.
  void DrainAudio() {
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) ogg_stream_packetin(&vo, &op);
    }
  }

  // Needs w * h * 4 bytes without gaps between rows. The planes have the padded frame size, so
  // they are first filled with black (16, 128, 128) and the picture covers the top left part.
  void Encode(const uint8_t* rgba, bool last) {
    const int fw = int(ti.frame_width), fh = int(ti.frame_height);
    const int w = o.width, h = o.height;
    unsigned char* Y = planes[0].data();
    unsigned char* Cb = planes[1].data();
    unsigned char* Cr = planes[2].data();
    std::fill(planes[0].begin(), planes[0].end(), 16);
    std::fill(planes[1].begin(), planes[1].end(), 128);
    std::fill(planes[2].begin(), planes[2].end(), 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = rgba + (size_t(y) * size_t(w) + size_t(x)) * 4;
        // Studio range in fixed point: white gives (220 * 255 + 128) >> 8 = 219, so 235, and black
        // stays at 16.
        Y[size_t(y) * size_t(fw) + size_t(x)] = uint8_t(16 + ((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8));
      }
    const int cw = fw / 2;
    for (int y = 0; y < (h + 1) / 2; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x) {
        int r = 0, g = 0, b = 0, n = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            // At an odd width or height the last column or row is used twice: with w = 5, block 2
            // covers columns 4 and 5, and 5 becomes 4.
            int sx = std::min(2 * x + dx, w - 1), sy = std::min(2 * y + dy, h - 1);
            const uint8_t* p = rgba + (size_t(sy) * size_t(w) + size_t(sx)) * 4;
            r += p[0];
            g += p[1];
            b += p[2];
            ++n;
          }
        r /= n;
        g /= n;
        b /= n;
        // One colour value stands for four pixels, taken from their average. Pure blue gives (112
        // * 255 + 128) >> 8 = 112, so Cb is 240.
        Cb[size_t(y) * size_t(cw) + size_t(x)] = uint8_t(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
        Cr[size_t(y) * size_t(cw) + size_t(x)] = uint8_t(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
      }
    th_ycbcr_buffer buf;
    buf[0] = {fw, fh, fw, Y};
    buf[1] = {fw / 2, fh / 2, fw / 2, Cb};
    buf[2] = {fw / 2, fh / 2, fw / 2, Cr};
    if (th_encode_ycbcr_in(te, buf) != 0) {
      ok = false;
      return;
    }
    ogg_packet op;
    while (th_encode_packetout(te, last ? 1 : 0, &op) > 0) ogg_stream_packetin(&to, &op);
    ++frames;
    // The sound up to this picture goes first, in pages of its own every few frames.
    if (audio && (frames % 8 == 0 || last)) Flush(&vo);
    // The last packet carries the end mark of the stream, and flushing puts it on a page.
    // VideoDecoder calls a clip without that mark cut short.
    if (last) Flush(&to);
    else PageOut(&to);
  }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

bool VideoWriter::Open(const std::filesystem::path& path, const Options& options, std::string* why) {
  // Dropping the State frees the encoders and closes the file, whichever step failed.
  auto fail = [&](const char* w) {
    if (why) *why = w;
    s_.reset();
    return false;
  };
  if (options.width <= 0 || options.height <= 0 || options.width > 4096 || options.height > 4096 || options.fps <= 0)
    return fail("the picture size or frame rate is not usable");
  s_ = std::make_unique<State>();
  State& s = *s_;
  s.o = options;
  s.file = std::fopen(path.c_str(), "wb");
  if (!s.file) return fail("the file cannot be created");

  th_info_init(&s.ti);
  // Theora codes whole blocks of 16 by 16, so the size is rounded up: 1080 becomes 1088 and 1920
  // stays. The picture size keeps the true values, and players show only that part.
  s.ti.frame_width = uint32_t((options.width + 15) & ~15);
  s.ti.frame_height = uint32_t((options.height + 15) & ~15);
  s.ti.pic_width = uint32_t(options.width);
  s.ti.pic_height = uint32_t(options.height);
  s.ti.pic_x = 0;
  s.ti.pic_y = 0;
  s.ti.fps_numerator = uint32_t(options.fps);
  s.ti.fps_denominator = 1;
  s.ti.aspect_numerator = 1;
  s.ti.aspect_denominator = 1;
  s.ti.colorspace = TH_CS_UNSPECIFIED;
  s.ti.pixel_fmt = TH_PF_420;
  // With no target bitrate the encoder works to the quality value.
  s.ti.target_bitrate = 0;
  s.ti.quality = std::clamp(options.quality, 0, 63);
  s.ti.keyframe_granule_shift = 6;
  s.te = th_encode_alloc(&s.ti);
  if (!s.te) return fail("the picture encoder refused the settings");
  for (int i = 0; i < 3; ++i)
    s.planes[i].resize(i == 0 ? size_t(s.ti.frame_width) * s.ti.frame_height
                              : size_t(s.ti.frame_width / 2) * (s.ti.frame_height / 2));
  // The two streams get different serial numbers, by which a reader tells their pages apart.
  ogg_stream_init(&s.to, 0x7b0d1e01);

  ogg_packet op;
  th_comment tc;
  th_comment_init(&tc);
  std::vector<ogg_packet> theoraHeaders;
  // The first header goes on a page of its own; the others follow after every stream's first.
  bool first = true;
  while (th_encode_flushheader(s.te, &tc, &op) > 0) {
    ogg_stream_packetin(&s.to, &op);
    if (first) {
      s.Flush(&s.to);
      first = false;
    }
  }
  th_comment_clear(&tc);

  if (options.audioChannels > 0) {
    s.audio = true;
    vorbis_info_init(&s.vi);
    if (vorbis_encode_init_vbr(&s.vi, std::clamp(options.audioChannels, 1, 2), options.audioRate,
                               std::clamp(options.audioQuality, -0.1f, 1.f)) != 0)
      return fail("the sound encoder refused the settings");
    vorbis_comment_init(&s.vc);
    vorbis_analysis_init(&s.vd, &s.vi);
    vorbis_block_init(&s.vd, &s.vb);
    ogg_stream_init(&s.vo, 0x7b0d1e02);
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&s.vd, &s.vc, &h0, &h1, &h2);
    ogg_stream_packetin(&s.vo, &h0);
    // This first sound header must reach the file before the remaining picture headers, which
    // still wait in s.to. A reader ends its search for streams at the first page that does not
    // begin one.
    s.Flush(&s.vo);
    ogg_stream_packetin(&s.vo, &h1);
    ogg_stream_packetin(&s.vo, &h2);
    s.Flush(&s.vo);
  }
  // The flushes end the header pages, so sound and picture data begin on fresh ones.
  s.Flush(&s.to);
  if (!s.ok) return fail("the file cannot be written");
  return true;
}

// stride is in bytes, and zero or less means rows without gaps. The pixels are copied, so the
// caller may reuse its buffer. The result covers what was written so far, not this picture, which
// is encoded later.
bool VideoWriter::AddFrame(const uint8_t* rgba, int stride) {
  if (!s_) return false;
  State& s = *s_;
  const size_t row = size_t(s.o.width) * 4;
  if (stride <= 0) stride = int(row);
  if (s.havePending) s.Encode(s.pending.data(), false);
  s.pending.resize(row * size_t(s.o.height));
  for (int y = 0; y < s.o.height; ++y) std::memcpy(s.pending.data() + size_t(y) * row, rgba + size_t(y) * size_t(stride), row);
  s.havePending = true;
  return s.ok;
}

// frames counts samples per channel, and samples holds them interleaved for vi.channels, which
// Open limits to 2. Without a sound stream the call does nothing and still returns true while the
// file is open.
bool VideoWriter::AddAudio(const int16_t* samples, size_t frames) {
  if (!s_ || !s_->audio || frames == 0) return s_ != nullptr;
  State& s = *s_;
  const int ch = s.vi.channels;
  float** buf = vorbis_analysis_buffer(&s.vd, int(frames));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < ch; ++c) buf[c][i] = float(samples[i * size_t(ch) + size_t(c)]) / 32768.f;
  vorbis_analysis_wrote(&s.vd, int(frames));
  s.DrainAudio();
  return s.ok;
}

bool VideoWriter::Close() {
  if (!s_) return false;
  State& s = *s_;
  if (s.audio) {
    // Zero samples tells the encoder that the sound has ended. This comes before the last picture,
    // because encoding that one also flushes the sound.
    vorbis_analysis_wrote(&s.vd, 0);
    s.DrainAudio();
  }
  if (s.havePending) s.Encode(s.pending.data(), true);
  if (s.audio) s.Flush(&s.vo);
  s.Flush(&s.to);
  // fflush brings late write errors to light while they can still be returned; the destructor
  // ignores the result of fclose.
  bool ok = s.ok && std::fflush(s.file) == 0;
  s_.reset();
  return ok;
}

// The waiting picture is not counted: after three calls of AddFrame this is 2. After Close it is
// 0.
long VideoWriter::framesWritten() const { return s_ ? s_->frames : 0; }

}  // namespace engine
