/*
 * Decodes an Ogg clip into RGBA pictures and 16-bit sound and shows it in step with a clock. File
 * bytes become pages in ReadPage, PageIn hands those to the picture and sound streams, and
 * NextFrame takes one picture packet at a time, reading on only when none is waiting. Sound is
 * decoded on the way and collects in State::audio until PumpAudio moves it on, so it advances only
 * while pictures are asked for. The player's Update compares clock_ with frame_ to find which
 * pictures are due. Damage ends in Fail, which drops the decoder.
 */
#include "engine/Video.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace engine {

// --- decoder -------------------------------------------------------------------------------------

struct VideoDecoder::State {
  std::ifstream in;
  uint64_t bytes = 0;
  ogg_sync_state oy{};
  ogg_stream_state to{}, vo{};
  bool haveTheora = false, haveVorbis = false;
  th_info ti{};
  th_comment tc{};
  // Filled by th_decode_headerin and needed only until th_decode_alloc. Open then frees it and
  // sets it to null, so the destructor frees it only when Open stopped earlier.
  th_setup_info* ts = nullptr;
  th_dec_ctx* td = nullptr;
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  // vd and vb are set up in the last step of Open, while haveVorbis is already true during the
  // headers. This flag, not haveVorbis, tells whether they may be used or cleared.
  bool vorbisReady = false;
  bool open = false;
  bool damaged = false;
  // ReadPage sets this and carries on; the caller decides what it means. Open clears it on
  // success, so stray bytes among the headers are tolerated, while NextFrame treats any later loss
  // as damage.
  bool syncLost = false;
  long frames = 0;
  std::vector<int16_t> audio;

  State() {
    ogg_sync_init(&oy);
    th_info_init(&ti);
    th_comment_init(&tc);
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
  }
  // Open can stop at any step, so the flags and null pointers tell what exists. vd keeps a pointer
  // to vi, which is why vi is cleared after it.
  ~State() {
    if (td) th_decode_free(td);
    if (ts) th_setup_free(ts);
    th_comment_clear(&tc);
    th_info_clear(&ti);
    if (haveTheora) ogg_stream_clear(&to);
    if (vorbisReady) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
    if (haveVorbis) ogg_stream_clear(&vo);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    ogg_sync_clear(&oy);
  }

  // The next page of the file; false at its end. Bytes skipped to find a page mark the file
  // as damaged (a page with a wrong checksum is skipped the same way).
  bool ReadPage(ogg_page* og) {
    while (true) {
      // Positive is a whole page, negative means bytes were skipped, and zero asks for more input.
      int r = ogg_sync_pageout(&oy, og);
      if (r > 0) return true;
      if (r < 0) {
        syncLost = true;
        continue;
      }
      // The buffer belongs to oy, and ogg_sync_wrote must be told how much of it was filled. Using
      // gcount keeps the short last block: a file of 10000 bytes gives 4096, 4096, 1808 and then
      // 0, which ends the reading.
      char* buf = ogg_sync_buffer(&oy, 4096);
      in.read(buf, 4096);
      std::streamsize got = in.gcount();
      if (got <= 0) return false;
      bytes += uint64_t(got);
      ogg_sync_wrote(&oy, long(got));
    }
  }

  bool pictureEnded = false;  // the picture stream's last page was read

  // Both streams are offered the page; ogg_stream_pagein refuses one with a foreign serial number,
  // so each stream keeps its own and pages of other streams fall away.
  void PageIn(ogg_page* og) {
    if (haveTheora && ogg_page_serialno(og) == to.serialno && ogg_page_eos(og)) pictureEnded = true;
    if (haveTheora) ogg_stream_pagein(&to, og);
    if (haveVorbis) ogg_stream_pagein(&vo, og);
  }

  // Takes finished samples out first and feeds a new packet only when none are left, until the
  // sound stream has no whole packet. It reads no pages itself, so NextFrame calls it before each
  // look for a picture.
  void DrainAudio() {
    if (!vorbisReady) return;
    while (true) {
      float** pcm = nullptr;
      int n = vorbis_synthesis_pcmout(&vd, &pcm);
      if (n > 0) {
        // The limit is four seconds: at 48000 Hz in stereo, 48000 * 2 * 4 = 384000 values. It is
        // tested before a block is added, so the last block may go past it; after that new sound
        // is dropped until TakeAudio empties the buffer.
        const int ch = vi.channels;
        // Bounded: a clip whose sound is never taken does not grow without end.
        if (audio.size() < size_t(vi.rate) * size_t(ch) * 4) {
          for (int i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c)
              audio.push_back(int16_t(std::lround(std::clamp(pcm[c][i], -1.f, 1.f) * 32767.f)));
        }
        // The samples are consumed even when they were not stored, or vorbis_synthesis_pcmout
        // would return the same ones again and the loop would not end.
        vorbis_synthesis_read(&vd, n);
        continue;
      }
      ogg_packet op;
      int r = ogg_stream_packetout(&vo, &op);
      if (r == 0) return;
      if (r < 0) continue;  // a hole in the sound: the picture decides whether the clip goes on
      if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
    }
  }
};

VideoDecoder::VideoDecoder() : s_(std::make_unique<State>()) {}
VideoDecoder::~VideoDecoder() = default;

// Each call starts with a fresh State, so a decoder can be opened again after a failure. On
// failure open stays false and NextFrame returns false at once.
bool VideoDecoder::Open(const std::filesystem::path& path, std::string* why) {
  s_ = std::make_unique<State>();
  State& s = *s_;
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    s.damaged = true;
    return false;
  };
  s.in.open(path, std::ios::binary);
  if (!s.in) return fail("the file cannot be opened");

  // Stream headers: every stream begins with a page of its own before any data page.
  int theoraHeaders = 0, vorbisHeaders = 0;
  ogg_page og;
  ogg_packet op;
  while (true) {
    if (!s.ReadPage(&og)) return fail(s.syncLost ? "it is not an Ogg file" : "it holds no Theora picture stream");
    if (!ogg_page_bos(&og)) {
      // This page already belongs to the streams found so far and may hold their next headers, so
      // it is passed on before the search ends.
      s.PageIn(&og);
      break;
    }
    ogg_stream_state test;
    ogg_stream_init(&test, ogg_page_serialno(&og));
    ogg_stream_pagein(&test, &og);
    // Peeking leaves the packet in the test stream while both codecs look at it; the one that
    // accepts it then takes it out, so it is not read twice as a header.
    if (ogg_stream_packetpeek(&test, &op) == 1) {
      if (!s.haveTheora && th_decode_headerin(&s.ti, &s.tc, &s.ts, &op) > 0) {
        ogg_stream_packetout(&test, &op);
        // The copy takes over the buffers of test. The continue below skips ogg_stream_clear,
        // which would free them under s.to.
        s.to = test;
        s.haveTheora = true;
        theoraHeaders = 1;
        continue;
      }
      if (!s.haveVorbis && vorbis_synthesis_headerin(&s.vi, &s.vc, &op) == 0) {
        ogg_stream_packetout(&test, &op);
        s.vo = test;
        s.haveVorbis = true;
        vorbisHeaders = 1;
        continue;
      }
    }
    ogg_stream_clear(&test);
  }
  if (!s.haveTheora) return fail("it holds no Theora picture stream");

  // Each codec needs three headers, and they may share pages or span several. Waiting packets are
  // used up first, and a new page is read only when neither stream moved on.
  while (theoraHeaders < 3 || (s.haveVorbis && vorbisHeaders < 3)) {
    bool progress = false;
    while (theoraHeaders < 3) {
      int r = ogg_stream_packetout(&s.to, &op);
      if (r == 0) break;
      if (r < 0 || th_decode_headerin(&s.ti, &s.tc, &s.ts, &op) <= 0) return fail("its picture stream headers are damaged");
      ++theoraHeaders;
      progress = true;
    }
    while (s.haveVorbis && vorbisHeaders < 3) {
      int r = ogg_stream_packetout(&s.vo, &op);
      if (r == 0) break;
      if (r < 0 || vorbis_synthesis_headerin(&s.vi, &s.vc, &op) != 0) return fail("its sound stream headers are damaged");
      ++vorbisHeaders;
      progress = true;
    }
    if (theoraHeaders >= 3 && (!s.haveVorbis || vorbisHeaders >= 3)) break;
    if (progress) continue;
    if (!s.ReadPage(&og)) return fail("it ends inside its stream headers");
    s.PageIn(&og);
  }
  if (s.ti.pic_width == 0 || s.ti.pic_height == 0 || s.ti.pic_width > 4096 || s.ti.pic_height > 4096)
    return fail("its picture size is not usable");
  if (s.ti.fps_numerator == 0 || s.ti.fps_denominator == 0) return fail("its frame rate is not set");
  s.td = th_decode_alloc(&s.ti, s.ts);
  th_setup_free(s.ts);
  s.ts = nullptr;
  if (!s.td) return fail("its picture stream cannot be decoded");
  if (s.haveVorbis) {
    if (s.vi.channels < 1 || s.vi.channels > 2 || vorbis_synthesis_init(&s.vd, &s.vi) != 0) {
      // A clip with sound we cannot play still shows its pictures.
      ogg_stream_clear(&s.vo);
      // With the flag off, PageIn no longer offers pages to vo and the destructor does not clear
      // it a second time.
      s.haveVorbis = false;
    } else {
      vorbis_block_init(&s.vd, &s.vb);
      s.vorbisReady = true;
    }
  }
  s.syncLost = false;
  s.open = true;
  return true;
}

bool VideoDecoder::isOpen() const { return s_->open; }
int VideoDecoder::width() const { return int(s_->ti.pic_width); }
int VideoDecoder::height() const { return int(s_->ti.pic_height); }
double VideoDecoder::fps() const {
  return s_->ti.fps_denominator ? double(s_->ti.fps_numerator) / double(s_->ti.fps_denominator) : 0.0;
}
bool VideoDecoder::hasAudio() const { return s_->vorbisReady; }
int VideoDecoder::audioRate() const { return s_->vorbisReady ? int(s_->vi.rate) : 0; }
int VideoDecoder::audioChannels() const { return s_->vorbisReady ? s_->vi.channels : 0; }
bool VideoDecoder::damaged() const { return s_->damaged; }
uint64_t VideoDecoder::bytesRead() const { return s_->bytes; }

// Appends to out without clearing it; the caller empties it when only new samples are wanted.
void VideoDecoder::TakeAudio(std::vector<int16_t>& out) {
  out.insert(out.end(), s_->audio.begin(), s_->audio.end());
  s_->audio.clear();
}

namespace {
inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Y'CbCr (studio range) to RGBA over the displayed region.
void Convert(const th_info& ti, const th_ycbcr_buffer buf, std::vector<uint8_t>& rgba) {
  const int w = int(ti.pic_width), h = int(ti.pic_height);
  rgba.resize(size_t(w) * size_t(h) * 4);
  // A clear low bit means colour is halved across, a clear second bit means it is halved down. The
  // shift is then 1, so picture columns 6 and 7 both read colour column 3.
  const int xdec = (ti.pixel_fmt & 1) ? 0 : 1;
  const int ydec = (ti.pixel_fmt & 2) ? 0 : 1;
  const int px = int(ti.pic_x), py = int(ti.pic_y);
  uint8_t* out = rgba.data();
  for (int y = 0; y < h; ++y) {
    const int fy = py + y;
    const unsigned char* Y = buf[0].data + ptrdiff_t(fy) * buf[0].stride;
    const unsigned char* Cb = buf[1].data + ptrdiff_t(fy >> ydec) * buf[1].stride;
    const unsigned char* Cr = buf[2].data + ptrdiff_t(fy >> ydec) * buf[2].stride;
    for (int x = 0; x < w; ++x) {
      const int fx = px + x;
      // Fixed point with 8 fraction bits; the 128 added below rounds. Studio white 235 gives 298 *
      // 219 = 65262, then (65262 + 128) >> 8 = 255, and black 16 gives 0. Values outside that
      // range are cut by Clamp255.
      const int c = 298 * (int(Y[fx]) - 16);
      const int d = int(Cb[fx >> xdec]) - 128;
      const int e = int(Cr[fx >> xdec]) - 128;
      *out++ = Clamp255((c + 409 * e + 128) >> 8);
      *out++ = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
      *out++ = Clamp255((c + 516 * d + 128) >> 8);
      *out++ = 255;
    }
  }
}
}  // namespace

// A false return has two meanings: at the regular end why is left untouched and damaged() stays
// false, on damage both are set. Once damaged, the decoder gives no more pictures.
bool VideoDecoder::NextFrame(std::vector<uint8_t>* rgba, double* time, std::string* why) {
  State& s = *s_;
  if (!s.open || s.damaged) return false;
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    s.damaged = true;
    return false;
  };
  ogg_packet op;
  ogg_page og;
  while (true) {
    s.DrainAudio();
    int r = ogg_stream_packetout(&s.to, &op);
    if (r < 0) return fail("a part of its picture stream is missing");
    if (r > 0) {
      ogg_int64_t granule = -1;
      int e = th_decode_packetin(s.td, &op, &granule);
      if (e < 0 && e != TH_DUPFRAME) return fail("a picture cannot be decoded");
      ++s.frames;
      // Time comes from the count of pictures, not from the granule position: at 25 frames per
      // second the third picture gets 2 / 25 = 0.08.
      if (time) {
        const double f = fps();
        *time = f > 0.0 ? double(s.frames - 1) / f : 0.0;
      }
      // The packet has been decoded by now even when no output is wanted, because later pictures
      // are built on earlier ones.
      if (rgba) {
        th_ycbcr_buffer ycbcr;
        if (th_decode_ycbcr_out(s.td, ycbcr) != 0) return fail("a picture cannot be decoded");
        Convert(s.ti, ycbcr, *rgba);
      }
      return true;
    }
    if (!s.ReadPage(&og)) {
      if (s.syncLost) return fail("it is damaged (a page is broken or cut short)");
      // A file cut exactly between two pages leaves no broken page behind, so only the missing end
      // mark of the picture stream shows it.
      if (!s.pictureEnded) return fail("it is cut short");
      s.DrainAudio();
      return false;
    }
    if (s.syncLost) return fail("it is damaged (a page is broken)");
    s.PageIn(&og);
  }
}

// --- player --------------------------------------------------------------------------------------

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;

int VideoPlayer::width() const { return decoder_ && decoder_->isOpen() ? decoder_->width() : 0; }
int VideoPlayer::height() const { return decoder_ && decoder_->isOpen() ? decoder_->height() : 0; }

void VideoPlayer::Start() {
  if (playOnAwake && !playing_) Play();
}

// Opens url from the start and decodes picture 0 into the texture. It leaves prepared_ to the
// callers, which set it only on success; Fail has already cleared it otherwise.
bool VideoPlayer::Open() {
  decoder_ = std::make_unique<VideoDecoder>();
  std::string why;
  openedUrl_ = url;
  frame_ = -1;
  clock_ = 0.0;
  ended_ = false;
  if (!decoder_->Open(url, &why)) {
    Fail(why);
    return false;
  }
  // The first picture is there as soon as the clip is prepared.
  std::vector<uint8_t>& px = targetTexture->Edit(decoder_->width(), decoder_->height());
  double t = 0.0;
  auto started = std::chrono::steady_clock::now();
  if (!decoder_->NextFrame(&px, &t, &why)) {
    Fail(why.empty() ? "it has no pictures" : why);
    return false;
  }
  decodeSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ++framesDecoded_;
  targetTexture->Changed();
  frame_ = 0;
  return true;
}

// The event comes last, so a listener finds the player already stopped and without a decoder.
void VideoPlayer::Fail(const std::string& why) {
  Log::Error("Video '{}' cannot be played: {}", url, why);
  decoder_.reset();
  prepared_ = false;
  playing_ = false;
  if (sound_) sound_->Stop();
  errorReceived.Invoke(this, why);
}

void VideoPlayer::Prepare() {
  prepared_ = false;
  preparePending_ = true;
}

// Continues a paused clip where it was. Otherwise it opens the clip here, without waiting for
// Update, if it is not prepared, has ended, or url has changed since it was opened.
void VideoPlayer::Play() {
  if (gameObject() && !isActiveAndEnabled()) {
    Log::Warning("Cannot play the video on the inactive object '{}'", gameObject()->name());
    return;
  }
  if (paused_ && playing_) {
    paused_ = false;
    if (sound_) sound_->Play();
    return;
  }
  if (!prepared_ || ended_ || openedUrl_ != url) {
    // A waiting Prepare is dropped, or the next Update would open the clip again and set it back
    // to its first picture.
    preparePending_ = false;
    if (!Open()) return;
    prepared_ = true;
  }
  playing_ = true;
  paused_ = false;
  startedFrame_ = Time::frameCount();
  if (audio && decoder_->hasAudio()) {
    if (!sound_) sound_ = std::make_unique<AudioStream>();
    sound_->Reset(decoder_->audioRate(), decoder_->audioChannels());
    sound_->ignoreHold = audioIgnoresHold;
    sound_->volume = volume;
    PumpAudio();
    sound_->Play();
  }
}

// playing_ stays true, which is how Play tells a paused clip from a stopped one.
void VideoPlayer::Pause() {
  if (!playing_) return;
  paused_ = true;
  if (sound_) sound_->Pause();
}

void VideoPlayer::Stop() {
  playing_ = false;
  paused_ = false;
  prepared_ = false;
  preparePending_ = false;
  decoder_.reset();
  if (sound_) sound_->Stop();
  frame_ = -1;
  clock_ = 0.0;
}

void VideoPlayer::OnDisable() { Stop(); }

// The decoder is emptied even when audio is off, so its buffer does not fill up. A changed volume
// reaches the sound stream here, with the next samples.
void VideoPlayer::PumpAudio() {
  if (!decoder_) return;
  pcm_.clear();
  decoder_->TakeAudio(pcm_);
  if (sound_ && audio && !pcm_.empty()) {
    sound_->volume = volume;
    sound_->Queue(pcm_.data(), pcm_.size());
  }
}

void VideoPlayer::Update() {
  if (preparePending_) {
    preparePending_ = false;
    if (Open()) {
      prepared_ = true;
      // A listener may call Play or Stop here; the checks below look at the flags and decoder_
      // afresh.
      prepareCompleted.Invoke(this);
    }
  }
  if (!playing_ || paused_ || !decoder_) return;
  // The first picture stays for its whole time: the clock starts in the frame after Play.
  if (Time::frameCount() == startedFrame_) return;
  clock_ += useGameTime ? double(Time::deltaTime()) : double(Time::unscaledDeltaTime());
  const double fps = decoder_->fps();
  if (!ended_) {
    auto started = std::chrono::steady_clock::now();
    bool changed = false;
    // Every due frame is decoded; only the last one due is converted for the screen.
    while (double(frame_ + 1) / fps <= clock_) {
      // At 25 frames per second with frame_ 0 and clock_ 0.1, picture 1 (due at 0.04) is only
      // decoded, since picture 2 is due at 0.08. Picture 2 is converted, since picture 3 waits
      // until 0.12.
      const bool last = double(frame_ + 2) / fps > clock_;
      std::string why;
      double t = 0.0;
      std::vector<uint8_t>* px = last ? &targetTexture->Edit(decoder_->width(), decoder_->height()) : nullptr;
      if (!decoder_->NextFrame(px, &t, &why)) {
        if (decoder_->damaged()) {
          Fail(why);
          return;
        }
        ended_ = true;
        break;
      }
      ++framesDecoded_;
      ++frame_;
      changed = changed || last;
    }
    decodeSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (changed) targetTexture->Changed();
  }
  PumpAudio();
  // The end is noticed only when the picture after the last falls due, so the last one has had its
  // full time: with 50 pictures at 25 per second, frame_ is 49 and this holds from 2.0 seconds.
  if (ended_ && clock_ >= double(frame_ + 1) / fps) {
    if (isLooping) {
      if (!Open()) return;
      prepared_ = true;
      // The first picture of the new round keeps its whole time as after Play. sound_ is not
      // reset, so the next round's samples go into the same stream.
      startedFrame_ = Time::frameCount();
      loopPointReached.Invoke(this);
      return;
    }
    playing_ = false;
    loopPointReached.Invoke(this);
  }
}

}  // namespace engine
