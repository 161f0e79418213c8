// The show's music: a small synthesiser renders "molqa" and LAME encodes it to MP3.
//
//   gen_music OUT.mp3       render and encode (44.1 kHz stereo, 192 kbit/s constant)
//   gen_music --structure   print the section table (bars and times) as Markdown
//
// 125 BPM, 4/4: one beat is exactly 21168 samples (480 ms), one bar 1.92 s, 100 bars = 192 s.
// Everything is deterministic (fixed seeds), so every build produces the same song; the
// timeline is cut against the bar times that --structure prints (see show/music.md).
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBpm = 125;
// 44100 * 60 / 125 divides exactly, so beats fall on whole samples. A step is then 5292 samples, a
// bar 84672, and the song 8467200 samples, which is 192 s.
constexpr int kBeat = kRate * 60 / kBpm;  // 21168 samples
constexpr int kStep = kBeat / 4;          // a sixteenth note
constexpr int kBar = kBeat * 4;
constexpr int kBars = 100;
constexpr int kLength = kBars * kBar;
constexpr float kPi = 3.14159265358979f;
constexpr float kTau = 2 * kPi;

// ---------------------------------------------------------------------------------------------
// Arrangement

enum Part : unsigned {
  // Bit flags OR-ed together into Section::parts. render tests each instrument with p & flag for
  // the bar being built.
  kKick = 1u << 0, kClap = 1u << 1, kHat = 1u << 2, kOpenHat = 1u << 3, kBass = 1u << 4,
  kPad = 1u << 5, kArp = 1u << 6, kLead = 1u << 7, kToms = 1u << 8, kRoll = 1u << 9, kRise = 1u << 10,
};

// first_bar is 0-based here. print_structure adds 1 when it prints the bar range.
struct Section {
  const char* name;
  int first_bar, bars;  // 0-based first bar
  unsigned parts;
  const char* what;
};

// The sections cover bars 0 to 99 back to back with no gaps or overlaps. parts_at and section_at
// depend on this, because they return the first section that contains the bar.
const Section kSections[] = {
    {"intro", 0, 8, kPad | kHat | kRise, "pads fade in, quiet sixteenth hats, noise riser in the last two bars"},
    {"groove", 8, 8, kKick | kHat | kBass | kPad, "kick on every beat, bass line, pads; a crash opens the section"},
    {"verse", 16, 16, kKick | kClap | kHat | kOpenHat | kBass | kPad, "clap on beats 2 and 4, open hats on the off-beats"},
    {"breakdown", 32, 8, kPad | kArp | kRoll | kRise, "no kick: pads and arpeggio, snare roll and riser over the last two bars"},
    {"drop 1", 40, 16, kKick | kClap | kHat | kOpenHat | kBass | kPad | kArp, "full groove with the arpeggio"},
    {"break", 56, 8, kKick | kBass | kToms | kHat, "kick, bass and toms only"},
    {"drop 2", 64, 16, kKick | kClap | kHat | kOpenHat | kBass | kPad | kArp | kLead, "full groove with the lead melody"},
    {"outro", 80, 8, kKick | kHat | kBass | kPad, "the groove without clap and arpeggio; the kick drops out for the second half of bar 88"},
    {"coda", 88, 8, kPad, "pads alone, fading to half level"},
    {"tail", 96, 4, 0, "a last A minor chord on bar 97, held two bars, then its echoes die away to silence at 192 s"},
};

// Bars outside every section get 0, so nothing plays there.
unsigned parts_at(int bar) {
  for (const Section& s : kSections)
    if (bar >= s.first_bar && bar < s.first_bar + s.bars) return s.parts;
  return 0;
}
// A bar outside the table falls back to the last section, "tail".
const Section& section_at(int bar) {
  for (const Section& s : kSections)
    if (bar >= s.first_bar && bar < s.first_bar + s.bars) return s;
  return kSections[std::size(kSections) - 1];
}

// A minor: Am - F - C - G, one chord a bar.
const int kChords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
// Each root is the bottom note of the chord in the same row of kChords, two octaves lower. For
// example, 57 (A) becomes 33, and 55 in the C row (which is a G) sits above the root 36 (C).
const int kRoots[4] = {33, 29, 36, 31};

// MIDI note 69 gives 440 Hz, and each 12 notes doubles or halves the frequency, so note 57 gives
// 220 Hz and note 33 gives 55 Hz.
float midi_hz(float note) { return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f); }

// ---------------------------------------------------------------------------------------------
// Building blocks

struct Noise {
  // State for a 32-bit xorshift generator. The seed is scrambled by an odd multiplier, and next()
  // turns the state into a signed value divided by 2^31, so results fall in -1 up to just below 1.
  uint32_t s;
  explicit Noise(uint32_t seed) : s(seed * 2654435761u + 1) {}
  float next() {  // -1..1
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return float(int32_t(s)) / 2147483648.0f;
  }
};

// Band-limited saw (polyBLEP) at phase p in 0..1 with increment dt.
float blep(float t, float dt) {
  // Within one increment after the wrap, the correction rises from -1 at t = 0 towards 0. Within
  // one increment before the wrap, it rises from 0 towards +1. Everywhere else it is zero.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1;
  }
  if (t > 1 - dt) {
    t = (t - 1) / dt;
    return t * t + t + t + 1;
  }
  return 0;
}
// Subtracting the correction smooths the drop of 2 at the wrap. Just before the wrap, 2p - 1 ≈ 1
// minus a correction ≈ 1 gives about 0. Just after, -1 minus about -1 also gives about 0.
float saw(float p, float dt) { return 2 * p - 1 - blep(p, dt); }
float square(float p, float dt) {
  float q = p + 0.5f;
  if (q >= 1) q -= 1;
  // The wave jumps up at p = 0 and down at p = 0.5. q is the phase shifted by half a cycle, so the
  // second correction lands on the falling edge with the opposite sign.
  return (p < 0.5f ? 1.0f : -1.0f) + blep(p, dt) - blep(q, dt);
}

// Chamberlin state-variable filter (low-pass output).
struct Svf {
  float low = 0, band = 0;
  float lp(float in, float cutoff, float q) {
    // The cutoff is capped at 0.16 of the sample rate (7056 Hz), which keeps the Chamberlin
    // coefficient small. q damps the band path, so a smaller q gives more resonance.
    const float f = 2 * std::sin(kPi * std::min(cutoff, kRate * 0.16f) / kRate);
    low += f * band;
    const float high = in - low - q * band;
    band += f * high;
    return low;
  }
  float bp(float in, float cutoff, float q) {
    // Runs a full low-pass step so both integrators advance, then returns the band state instead
    // of the low one.
    lp(in, cutoff, q);
    return band;
  }
};

struct Mix {
  std::vector<float> l, r;
  explicit Mix(size_t n) : l(n, 0), r(n, 0) {}
  void add(size_t i, float v, float pan = 0) {  // pan -1..1
    // Samples past the end of the bus are dropped, so notes and tails that start near the song's
    // end are cut off at 192 s.
    if (i >= l.size()) return;
    // At pan 0 each side gets about 0.705 of the signal. At pan 1 the left gets 0 and the right
    // 1.41.
    l[i] += v * (1 - pan) * 0.5f * 1.41f;
    r[i] += v * (1 + pan) * 0.5f * 1.41f;
  }
};

// Level of a part through a section: fades at the edges of intro and coda.
float bar_fade(int bar, int step16) {
  // Intro: bar 0 starts at 0.4 and the level reaches 1 at bar 8, so bar 4 gives 0.7. Coda: from
  // bar 88 it falls to 0.725 at bar 92 and 0.45 at bar 96, and stays clamped at 0.45 after that.
  const float pos = float(bar) + float(step16) / 16.0f;
  if (bar < 8) return std::min(1.0f, 0.4f + 0.6f * pos / 8.0f);
  if (bar >= 88) return std::max(0.45f, 1.0f - 0.55f * (pos - 88) / 8.0f);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Instruments (each adds one hit or note into a bus)

void kick(Mix& m, size_t at, float gain) {
  float phase = 0;
  const int n = int(0.45f * kRate);
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / kRate;
    // The pitch falls from 155 Hz towards 45 Hz. Accumulating phase instead of using t * f keeps
    // the sweep free of jumps. The first 80 samples add a short linear click.
    const float f = 45 + 110 * std::exp(-t * 38);
    phase += f / kRate;
    const float env = std::exp(-t * 7.5f);
    const float click = i < 80 ? (1 - float(i) / 80) * 0.4f : 0;
    m.add(at + size_t(i), (std::sin(kTau * phase) * env + click) * gain);
  }
}

void clap(Mix& m, size_t at, float gain, Noise& nz) {
  Svf f;
  const int n = int(0.3f * kRate);
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / kRate;
    float env = std::exp(-t * 22);
    // The envelope takes the largest of the main decay and two faster decays restarted 11 ms and
    // 22 ms later.
    for (int k = 1; k < 3; ++k) {  // the hand-clap flutter: two early re-triggers
      const float tk = t - 0.011f * float(k);
      if (tk >= 0) env = std::max(env, std::exp(-tk * 90) * 0.8f);
    }
    const float body = f.bp(nz.next(), 1400, 0.6f) * 2.2f;
    const float tone = std::sin(kTau * 190 * t) * std::exp(-t * 30) * 0.35f;
    m.add(at + size_t(i), (body * env + tone) * gain, 0.05f);
  }
}

void hat(Mix& m, size_t at, float gain, float decay, float pan, Noise& nz) {
  float prev = 0, hp = 0;
  // Lasts five decay constants, so the envelope ends near e^-5, about 0.7 % of its start.
  const int n = int(decay * 5 * kRate);
  for (int i = 0; i < n; ++i) {
    const float x = nz.next();
    hp = 0.72f * (hp + x - prev);  // one-pole high-pass: the metal hiss
    prev = x;
    m.add(at + size_t(i), hp * std::exp(-float(i) / (decay * kRate)) * gain, pan);
  }
}

void tom(Mix& m, size_t at, float gain, float hz, float pan) {
  float phase = 0;
  const int n = int(0.35f * kRate);
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / kRate;
    // The pitch starts at 1.6 times hz and settles to hz within a few tens of milliseconds.
    phase += hz * (1 + 0.6f * std::exp(-t * 25)) / kRate;
    m.add(at + size_t(i), std::sin(kTau * phase) * std::exp(-t * 11) * gain, pan);
  }
}

void bass_note(Mix& m, size_t at, int len, float note, float gain) {
  Svf f;
  float p1 = 0, p2 = 0;
  const float hz = midi_hz(note);
  const float dt = hz / kRate;
  for (int i = 0; i < len + 600; ++i) {
    const float t = float(i) / kRate;
    // There is a 60-sample attack, full level for len samples, and then a linear 600-sample
    // release, so each note sounds for len + 600 samples.
    const float env = (i < len ? 1.0f : std::max(0.0f, 1 - float(i - len) / 600)) * std::min(1.0f, float(i) / 60);
    p1 += dt;
    if (p1 >= 1) p1 -= 1;
    p2 += dt * 0.5f;
    if (p2 >= 1) p2 -= 1;
    // A saw at the note plus a square one octave below. Each oscillator gets its own increment,
    // which also sets its BLEP width.
    const float osc = saw(p1, dt) * 0.6f + square(p2, dt * 0.5f) * 0.5f;
    // The filter opens at 1580 Hz and closes towards 180 Hz, giving each note its pluck.
    const float cut = 180 + 1400 * std::exp(-t * 14);
    m.add(at + size_t(i), f.lp(osc, cut, 0.5f) * env * gain);
  }
}

// One pad chord over `len` samples, slow attack and release, three detuned voices a note.
void pad_chord(Mix& m, Mix& send, size_t at, int len, const int* notes, float gain, float send_gain, float bright) {
  // The release lasts two beats beyond len. The attack takes 1.5 beats and is carried into the
  // release, so a chord shorter than the attack never reaches full level.
  const int rel = kBeat * 2;
  const float det[3] = {-0.0045f, 0.0f, 0.0052f};
  // Left and right are rendered separately, each with its own filter and nine saw voices (three
  // per note). The detune is mirrored between the sides, which spreads the chord in stereo, and
  // the start phases are spread by (k * 7 + side * 3) % 10.
  for (int side = 0; side < 2; ++side) {
    Svf f;
    float ph[9], dts[9];
    for (int k = 0; k < 9; ++k) {
      ph[k] = float((k * 7 + side * 3) % 10) / 10.0f;
      dts[k] = midi_hz(float(notes[k / 3])) * (1 + det[k % 3] * (side ? -1.0f : 1.0f)) / kRate;
    }
    for (int i = 0; i < len + rel; ++i) {
      const float att = std::min(1.0f, float(i) / (kBeat * 1.5f));
      const float env = i < len ? att : att * std::max(0.0f, 1 - float(i - len) / float(rel));
      float s = 0;
      for (int k = 0; k < 9; ++k) {
        ph[k] += dts[k];
        if (ph[k] >= 1) ph[k] -= 1;
        s += saw(ph[k], dts[k]);
      }
      const float t = float(at + size_t(i)) / kRate;
      // The cutoff wobbles ±35 % with a 7.68 s period, which is four bars. Because it is based on
      // the absolute song time, it continues smoothly from one chord to the next.
      const float cut = (500 + 1300 * bright) * (1 + 0.35f * std::sin(kTau * t / 7.68f));
      const float out = f.lp(s / 9.0f, cut, 0.8f) * env;
      const size_t j = at + size_t(i);
      // Writes straight into one side of the bus instead of using Mix::add, so it needs its own
      // bounds check.
      if (j < m.l.size()) {
        (side ? m.r : m.l)[j] += out * gain;
        (side ? send.r : send.l)[j] += out * send_gain;
      }
    }
  }
}

void pluck(Mix& m, Mix& send, size_t at, float note, float gain, float send_gain, float pan, float cutoff) {
  Svf f;
  float p = 0;
  const float dt = midi_hz(note) / kRate;
  const int n = int(0.25f * kRate);
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / kRate;
    p += dt;
    if (p >= 1) p -= 1;
    const float osc = square(p, dt) * 0.5f + saw(p, dt) * 0.5f;
    // The cutoff follows an envelope from 1.3 times cutoff down to 0.3 times cutoff, while the
    // level decays with exp(-14 t) over the 0.25 s note.
    const float out = f.lp(osc, cutoff * (0.3f + std::exp(-t * 18)), 0.6f) * std::exp(-t * 14);
    m.add(at + size_t(i), out * gain, pan);
    send.add(at + size_t(i), out * send_gain);
  }
}

void lead_note(Mix& m, Mix& send, size_t at, int len, float note, float gain, float send_gain) {
  Svf f;
  float p = 0, p2 = 0;
  const float base = midi_hz(note) / kRate;
  for (int i = 0; i < len + 2000; ++i) {
    const float t = float(i) / kRate;
    // The vibrato is ±0.4 % at 5.5 Hz and fades in over the first 0.25 s (t * 4 reaches 1).
    const float vib = 1 + 0.004f * std::sin(kTau * 5.5f * t) * std::min(1.0f, t * 4);
    const float dt = base * vib;
    p += dt;
    if (p >= 1) p -= 1;
    // The second saw runs 0.4 % sharp against the first, which makes the two beat slowly.
    p2 += dt * 1.004f;
    if (p2 >= 1) p2 -= 1;
    const float env = std::min(1.0f, float(i) / 300) * (i < len ? 1.0f : std::max(0.0f, 1 - float(i - len) / 2000));
    const float osc = saw(p, dt) * 0.5f + saw(p2, dt) * 0.5f;
    const float out = f.lp(osc, 2600, 0.7f) * env;
    m.add(at + size_t(i), out * gain, 0.15f);
    send.add(at + size_t(i), out * send_gain);
  }
}

void riser(Mix& m, size_t at, int len, float gain, Noise& nz) {
  Svf f;
  for (int i = 0; i < len; ++i) {
    const float x = float(i) / float(len);
    // Both the band-pass centre (300 to 6300 Hz) and the level grow with x², so most of the rise
    // comes at the end, while the pan swings with sin(12x).
    m.add(at + size_t(i), f.bp(nz.next(), 300 + 6000 * x * x, 0.5f) * x * x * gain, std::sin(x * 12) * 0.5f);
  }
}

void crash(Mix& m, size_t at, float gain, Noise& nz) {
  float prev = 0, hp = 0;
  const int n = int(2.5f * kRate);
  for (int i = 0; i < n; ++i) {
    const float x = nz.next();
    hp = 0.6f * (hp + x - prev);
    prev = x;
    const float env = std::exp(-float(i) / (0.7f * kRate));
    // The pan alternates every sample between -0.3 and +0.3, which spreads the hiss across both
    // sides.
    m.add(at + size_t(i), hp * env * gain, (i & 1) ? 0.3f : -0.3f);
  }
}

// Stereo echo: three-sixteenth delay, cross-fed, darkened each round. Works in place: the
// send buses become the delay lines, and the echoes are added into `out` at `level`.
void echo(Mix& send, Mix& out, float feedback, float level) {
  // The delay is three steps, 15876 samples (360 ms). Samples are processed in order, so send[i -
  // d] already holds its own echo, and the feedback produces repeated echoes that alternate sides.
  const size_t d = size_t(kStep) * 3;
  float lpl = 0, lpr = 0;
  for (size_t i = 0; i < send.l.size(); ++i) {
    const float il = i >= d ? send.r[i - d] : 0;  // ping-pong: each side feeds the other
    const float ir = i >= d ? send.l[i - d] : 0;
    // A one-pole low-pass on each delayed signal, so every round through the feedback loses more
    // treble.
    lpl += 0.45f * (il - lpl);
    lpr += 0.45f * (ir - lpr);
    send.l[i] += lpl * feedback;
    send.r[i] += lpr * feedback;
    out.l[i] += lpl * level;
    out.r[i] += lpr * level;
  }
}

// ---------------------------------------------------------------------------------------------
// The song

void render(std::vector<float>& left, std::vector<float>& right) {
  // drums collects everything that must not duck under the kick, music collects the ducked
  // instruments, and send is the input to the echo. drums is also where the final mix is built.
  Mix drums(kLength), music(kLength), send(kLength);
  Noise nz(1234);
  // A gain for each sample of music. It starts at 1 and is lowered under every kick.
  std::vector<float> duck(kLength, 1.0f);

  // Two bars of eighth notes. Entries of -1 are rests.
  const int lead_melody[16] = {76, -1, 74, 72, 71, -1, 72, 74, 76, -1, 79, 76, 74, -1, 72, 71};
  for (int bar = 0; bar < kBars; ++bar) {
    const unsigned p = parts_at(bar);
    const int chord = bar % 4;
    const size_t b0 = size_t(bar) * kBar;
    // True on a section's final bar. The riser uses it to end exactly at the section boundary.
    const bool last_of_section = bar + 1 == section_at(bar).first_bar + section_at(bar).bars;

    // Crashes open groove, verse, drop 1 and drop 2.
    if (bar == 8 || bar == 16 || bar == 40 || bar == 64) crash(drums, b0, 0.22f, nz);
    for (int s = 0; s < 16; ++s) {
      const size_t at = b0 + size_t(s) * kStep;
      const float fade = bar_fade(bar, s);
      // Bar index 87 is the 88th bar. Its kicks on steps 8 and later, the second half, are
      // skipped.
      if ((p & kKick) && s % 4 == 0 && !(bar >= 87 && bar < 88 && s >= 8)) {
        kick(drums, at, 0.9f);
        // The gain drops to 0.35 at the kick and climbs back to 1 after 0.6 beats. std::min keeps
        // the deeper dip wherever two ramps overlap.
        for (int i = 0; i < kBeat && at + size_t(i) < duck.size(); ++i)  // side-chain: music ducks under the kick
          duck[at + size_t(i)] = std::min(duck[at + size_t(i)], 0.35f + 0.65f * std::min(1.0f, float(i) / (kBeat * 0.6f)));
      }
      if ((p & kClap) && (s == 4 || s == 12)) clap(drums, at, 0.5f, nz);
      if (p & kHat) {
        // The off-beat eighths (steps 2, 6, 10, 14) are played at full level, and the other
        // sixteenths at 0.55.
        const float accent = (s % 4 == 2) ? 1.0f : 0.55f;
        hat(drums, at, 0.10f * accent * fade, 0.035f, s % 2 ? 0.25f : -0.2f, nz);
      }
      if ((p & kOpenHat) && s % 4 == 2) hat(drums, at, 0.08f, 0.16f, 0.3f, nz);
      // Toms play on steps 6, 7 and 14, plus step 15 on odd bars. Step 6 is the 140 Hz tom on the
      // left, step 7 the 110 Hz tom, and the later steps use the 90 Hz tom on the right.
      if ((p & kToms) && (s == 6 || s == 7 || s == 14 || (bar % 2 && s == 15)))
        tom(drums, at, 0.45f, s == 6 ? 140.0f : s == 7 ? 110.0f : 90.0f, s == 6 ? -0.4f : 0.4f);
      if ((p & kRoll) && bar >= 38) {  // snare roll: eighths, then sixteenths in the last bar
        // Over the bars 38 and 39, the gain rises with the count (bar - 38) * 16 + s divided by
        // 32, from 0.12 up to about 0.36.
        if (bar == 39 || s % 2 == 0) clap(drums, at, 0.12f + 0.25f * float((bar - 38) * 16 + s) / 32.0f, nz);
      }
      if (p & kBass) {
        static const int pattern[16] = {0, -1, 0, 12, 0, -1, 0, 7, 0, -1, 0, 12, 0, 10, 12, -1};
        // Each note is 400 samples shorter than a step, and the 600-sample release carries it 200
        // samples into the next step. The pitch is the chord root plus the pattern offset, where
        // 12 is an octave and 7 a fifth.
        if (pattern[s] >= 0) bass_note(music, at, kStep - 400, float(kRoots[chord] + pattern[s]), 0.42f);
      }
      if (p & kArp) {
        const int up[8] = {0, 1, 2, 3, 4, 5, 4, 3};
        const int k = up[s % 8];
        // k % 3 picks the chord note and k / 3 the octave, so the pattern climbs over two octaves
        // and comes back down. For example, k = 4 on A minor gives 60 + 12 = 72.
        const float note = float(kChords[chord][k % 3] + 12 * (k / 3));
        // The cutoff opens over each eight-bar cycle counted from bar 32: bar 32 gives 1200 Hz,
        // bar 39 gives 3300 Hz, and bar 40 starts at 1200 again.
        const float cut = 1200 + 2400 * float((bar - 32) % 8) / 8.0f;
        pluck(music, send, at, note, 0.16f, 0.10f, s % 2 ? 0.45f : -0.45f, cut);
      }
      if ((p & kLead) && s % 2 == 0) {
        // Odd bars play the second half of the melody. Rests (-1) are skipped, and on the second
        // chord of the cycle (chord 1) each note is lowered by one semitone.
        const int n = lead_melody[((bar % 2) * 8 + s / 2) % 16];
        if (n > 0) {
          lead_note(music, send, at, kStep * 2 - 300, float(n + (chord == 1 ? -1 : 0)), 0.13f, 0.06f);
        }
      }
    }
    if (p & kPad) {
      const float fade = bar_fade(bar, 0);
      // Sections with a kick get a brighter pad, and sections without one get a darker pad.
      const float bright = (p & kKick) ? 0.9f : 0.4f;
      pad_chord(music, send, b0, kBar, kChords[chord], 0.5f * fade, 0.12f * fade, bright);
    }
    // Starts one bar before the section's final bar and runs two bars, so it ends on the boundary.
    // This only works because both sections with kRise end on bar 7 or later, so b0 is never
    // smaller than a bar.
    if ((p & kRise) && last_of_section) riser(drums, b0 - size_t(kBar), 2 * kBar, 0.35f, nz);
    // The tail section has no parts, so this chord and its low A bass are all that play there. The
    // 0.45 factor matches the level the coda fades to.
    if (bar == 96) {  // the last chord, held and released
      static const int last[3] = {57, 60, 64};
      pad_chord(music, send, b0, 2 * kBar, last, 0.5f * 0.45f, 0.12f * 0.45f, 0.5f);
      bass_note(music, b0, kBar, 33, 0.2f);
    }
  }

  // The echo returns are added to drums, so they are not ducked under the kick.
  echo(send, drums, 0.55f, 0.6f);
  float peak = 0;
  for (size_t i = 0; i < size_t(kLength); ++i) {
    // The music is ducked by the kick's side-chain gain before it is mixed in.
    drums.l[i] += music.l[i] * duck[i];
    drums.r[i] += music.r[i] * duck[i];
    peak = std::max({peak, std::abs(drums.l[i]), std::abs(drums.r[i])});
  }
  left.swap(drums.l);
  right.swap(drums.r);
  // Scales the loudest sample to 1.1 before the tanh. tanh(1.1) * 0.89 is about 0.71, so the
  // output's peak stays near 0.71.
  const float norm = peak > 0 ? 1.1f / peak : 1;
  for (size_t i = 0; i < size_t(kLength); ++i) {  // gentle saturation keeps the peaks below full scale
    left[i] = std::tanh(left[i] * norm) * 0.89f;
    right[i] = std::tanh(right[i] * norm) * 0.89f;
  }
  // The last half second fades to exact silence.
  const int tail = kRate / 2;
  // The very last sample gets a gain of 0, so the song ends exactly at zero.
  for (int i = 0; i < tail; ++i) {
    const float g = float(i) / float(tail);
    left[size_t(kLength - 1 - i)] *= g;
    right[size_t(kLength - 1 - i)] *= g;
  }
}

// Returns 0 on success and 1 on any LAME or write failure. The output is 192 kbit/s
// constant-bitrate joint stereo at the render rate, with no automatic ID3 tag.
int encode(const std::vector<float>& left, const std::vector<float>& right, const std::string& path) {
  lame_global_flags* gf = lame_init();
  if (!gf) return 1;
  lame_set_in_samplerate(gf, kRate);
  lame_set_out_samplerate(gf, kRate);
  lame_set_num_channels(gf, 2);
  lame_set_mode(gf, JOINT_STEREO);
  lame_set_VBR(gf, vbr_off);
  lame_set_brate(gf, 192);
  lame_set_quality(gf, 5);
  lame_set_write_id3tag_automatic(gf, 0);
  lame_set_bWriteVbrTag(gf, 1);  // the Info frame carries the encoder delay, so players start on time
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    return 1;
  }
  std::vector<unsigned char> mp3;
  // LAME's worst-case output for n samples is 1.25 n + 7200 bytes. This buffer is four times that
  // for 8192-sample blocks.
  std::vector<unsigned char> chunk(size_t(1.25 * 8192 + 7200) * 4);
  const size_t block = 8192;
  // Each channel is fed 8192 samples at a time, and the last block is shorter. The float samples
  // are already within -1..1 after the saturation in render.
  for (size_t i = 0; i < left.size(); i += block) {
    const int n = int(std::min(block, left.size() - i));
    const int got = lame_encode_buffer_ieee_float(gf, &left[i], &right[i], n, chunk.data(), int(chunk.size()));
    if (got < 0) {
      lame_close(gf);
      return 1;
    }
    mp3.insert(mp3.end(), chunk.begin(), chunk.begin() + got);
  }
  // Flushing emits the frames still held inside the encoder, including the padding at the end.
  const int got = lame_encode_flush(gf, chunk.data(), int(chunk.size()));
  if (got > 0) mp3.insert(mp3.end(), chunk.begin(), chunk.begin() + got);
  // The Info frame was reserved as the first frame; fill it in now that the totals are known.
  std::vector<unsigned char> tag(4096);
  const size_t tag_size = lame_get_lametag_frame(gf, tag.data(), tag.size());
  // The Info frame overwrites the placeholder at the start of the stream. This is skipped if LAME
  // returns nothing or the stream is shorter than the frame.
  if (tag_size > 0 && tag_size <= mp3.size()) std::memcpy(mp3.data(), tag.data(), tag_size);
  lame_close(gf);
  if (!vx::plat::write_file_atomic(path, mp3.data(), mp3.size())) {
    std::fprintf(stderr, "gen_music: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("gen_music: %s, %.1f s at %d BPM, %zu bytes\n", path.c_str(), double(kLength) / kRate, kBpm, mp3.size());
  return 0;
}

void print_structure() {
  std::printf("| Bars | Start (s) | End (s) | Section | What plays |\n|---|---|---|---|---|\n");
  // Bars print 1-based, and the times are bars times 1.92 s, so drop 1 shows 41-56 running from
  // 76.80 s to 107.52 s.
  for (const Section& s : kSections)
    std::printf("| %d-%d | %.2f | %.2f | %s | %s |\n", s.first_bar + 1, s.first_bar + s.bars,
                double(s.first_bar) * kBar / kRate, double(s.first_bar + s.bars) * kBar / kRate, s.name, s.what);
}

}  // namespace

int main(int argc, char** argv) {
  // --structure only prints the table. It renders nothing and needs no output path.
  if (argc == 2 && std::strcmp(argv[1], "--structure") == 0) {
    print_structure();
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_music OUT.mp3 | --structure\n");
    return 2;
  }
  std::vector<float> left, right;
  render(left, right);
  return encode(left, right, argv[1]);
}
