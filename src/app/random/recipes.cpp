// Sound-kind recipes: each fills the target layer from weighted tables and jittered ranges, top to bottom.
// One file on purpose: the eleven recipes are parallel and are tuned by reading them side by side.
#include "app/random/recipes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvo {

namespace {

using P = ParamId;
using Src = ModSource;
using Dst = ModDest;
using Wave = label::Wave;
using Width = label::Width;
using Curve = label::Curve;
using CrossMod = label::CrossMod;
using FilterMode = label::FilterMode;
using LfoShape = label::LfoShape;
using ArpMode = label::ArpMode;
using ArpRate = label::ArpRate;
using Slope = label::Slope;
using EnvShape = label::EnvShape;
using NoiseColour = label::NoiseColour;

// An Osc 2 offset from Osc 1, given as whole octaves plus semitones and passed as the first two
// arguments of osc2_interval. For example, {0, 7} is a fifth up, {-1, 0} is an octave down and {1,
// 7} is an octave plus a fifth.
struct Interval {
    int octaves;
    int semitones;
};

// The standard interval table most kinds use for Osc 2.
constexpr Weighted<Interval> STANDARD_INTERVALS[] = {{{0, 0}, 3.0f}, {{1, 0}, 2.0f}, {{0, 7}, 1.0f}, {{-1, 0}, 1.0f}};

// Each row holds two numbers, a curve, a destination and a source for s.motion. motion_list
// returns these same arrays by kind, so a row added here is seen both by the recipe's motion call
// and by any caller of motion_list.
constexpr MotionCandidate BASS_MOTION[] = {
    {0.1f, 0.3f, Curve::Lin, Dst::cutoff, Src::velocity},
    {0.02f, 0.06f, Curve::Bipolar, Dst::cutoff, Src::note_rnd},
    {0.2f, 0.5f, Curve::Lin, Dst::pwm_both, Src::env1},
};
// The key-to-env2_scale row carries two negative numbers, the same pair as the matching row in
// KEYS_MOTION.
constexpr MotionCandidate PLUCK_MOTION[] = {
    {0.15f, 0.35f, Curve::Lin, Dst::cutoff, Src::velocity},
    {-0.4f, -0.15f, Curve::Lin, Dst::env2_scale, Src::key},
    {0.02f, 0.08f, Curve::Bipolar, Dst::cutoff, Src::note_rnd},
};
constexpr MotionCandidate BRASS_MOTION[] = {
    {0.1f, 0.3f, Curve::Lin, Dst::cutoff, Src::velocity},
    {0.15f, 0.25f, Curve::Lin, Dst::pitch, Src::env1},
    {0.1f, 0.18f, Curve::Bipolar, Dst::pitch, Src::note_rnd},
};
constexpr MotionCandidate LEAD_MOTION[] = {
    {0.1f, 0.35f, Curve::Lin, Dst::pwm_both, Src::lfo2},
    {0.1f, 0.3f, Curve::Lin, Dst::cutoff, Src::velocity},
    {0.12f, 0.2f, Curve::Lin, Dst::pitch, Src::env1},
};
// PAD_MOTION has five rows, and pad passes 3 as motion's last argument where the other recipes
// pass 2.
constexpr MotionCandidate PAD_MOTION[] = {
    {0.04f, 0.12f, Curve::Lin, Dst::cutoff, Src::lfo2},
    {0.2f, 0.5f, Curve::Lin, Dst::pwm_both, Src::lfo2},
    {0.2f, 0.5f, Curve::Lin, Dst::pan, Src::lfo2},
    {0.1f, 0.18f, Curve::Bipolar, Dst::pitch, Src::note_rnd},
    {0.03f, 0.1f, Curve::Bipolar, Dst::cutoff, Src::note_rnd},
};
constexpr MotionCandidate KEYS_MOTION[] = {
    {-0.4f, -0.15f, Curve::Lin, Dst::env2_scale, Src::key},
    {0.1f, 0.16f, Curve::Bipolar, Dst::pitch, Src::note_rnd},
    {0.15f, 0.4f, Curve::Lin, Dst::pan, Src::lfo2},
};
constexpr MotionCandidate POLY_MOTION[] = {
    {0.03f, 0.1f, Curve::Lin, Dst::cutoff, Src::lfo2},
    {0.15f, 0.4f, Curve::Lin, Dst::pwm_both, Src::lfo2},
    {0.1f, 0.3f, Curve::Lin, Dst::cutoff, Src::velocity},
    {0.1f, 0.16f, Curve::Bipolar, Dst::pitch, Src::note_rnd},
};
constexpr MotionCandidate STRING_MOTION[] = {
    {0.2f, 0.45f, Curve::Lin, Dst::pwm_both, Src::lfo2},
    {0.1f, 0.18f, Curve::Bipolar, Dst::pitch, Src::note_rnd},
    {0.05f, 0.15f, Curve::Lin, Dst::cutoff, Src::key},
};

// Rows of the free-form kind's random routings with their largest depth; Amp is never one of them.
struct FxRow {
    // Modulation destination written into the slot as it stands.
    Dst dest;
    // Largest magnitude fx gives this routing. The depth is max_depth times 0.2..1.0 and then gets
    // a random sign, so the cutoff row (0.4) lands between 0.08 and 0.4 in either direction.
    float max_depth;
};
// Fourteen rows, chosen with below(14). Each routing draws its row independently, so one
// destination can be picked more than once in a patch.
constexpr FxRow FX_DESTINATIONS[] = {
    {Dst::pitch, 0.6f},        {Dst::cross_mod_sweep, 1.0f}, {Dst::pwm_both, 1.0f},   {Dst::cutoff, 0.4f},
    {Dst::resonance, 0.5f},    {Dst::cross_mod_amt, 0.5f},   {Dst::pan, 1.0f},        {Dst::osc1_pwm, 1.0f},
    {Dst::osc2_pwm, 1.0f},     {Dst::env1_scale, 1.0f},      {Dst::env2_scale, 0.5f}, {Dst::lfo1_rate, 1.0f},
    {Dst::env1_sustain, 1.0f}, {Dst::env2_sustain, 0.3f},
};

// Encodes an octave offset for the octave parameter by adding 4: -1 gives 3, 0 gives 4 and 1 gives
// 5. fx feeds it -2..2, which gives 2..6.
float octave_index(int octaves) { return static_cast<float>(octaves + 4); }

// lo * (hi / lo)^n: a sweep between two frequencies or times that sounds even across the range.
float sweep(float lo, float ratio, float n) { return lo * std::pow(ratio, n); }

// FX envelope times: squared so short times come up more often, 0.001..4.001 s.
float fx_time(Sound& s) {
    // u starts at 0.001 rather than 0 before squaring.
    const float u = 0.001f + 0.999f * s.uniform();
    // Squaring biases toward short times. For example, u = 0.5 gives 4 * 0.25 + 0.001 = 1.001 s,
    // so about half the draws give times under roughly one second and the rest spread up to 4 s.
    return 4.0f * u * u + 0.001f;
}

// Draw a feeds cross_mod, the env1-to-cutoff depth and motion, while draw t feeds both cutoff and
// resonance. So within one patch a brighter cutoff comes with more resonance, and a larger a
// deepens several routings at once.
void bass(Sound& s) {
    s.wave_with_pw(0, s.rng().pick<Wave>({{Wave::Saw, 3.0f}, {Wave::Pulse, 2.0f}, {Wave::Triangle, 0.5f}}));
    s.set(P::osc1_octave, octave_index(-1));
    s.wave_with_pw(1, s.rng().pick<Wave>({{Wave::Saw, 2.0f}, {Wave::Pulse, 2.0f}, {Wave::Sine, 1.0f}}));
    // Osc 2 sits one octave down half the time, and two down or level with Osc 1 a quarter of the
    // time each. Detune is 16u - 8, so -8..8.
    const int oct = s.rng().pick<int>({{-1, 2.0f}, {-2, 1.0f}, {0, 1.0f}});
    s.osc2_interval(oct, 0, 16.0f * s.uniform() - 8.0f);
    s.set(P::osc2_level, 0.2f + 0.5f * s.uniform());
    // In 60% of patches the sub level is 0.3..0.7. Otherwise the level draw is skipped, which
    // shifts every later draw for that seed.
    if (s.chance(0.6f)) s.set(P::sub_level, 0.3f + 0.4f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.15f, 0.15f, 0.05f}, a);

    const float t = s.uniform();
    // n = jitter(t) lies in 0..1, so cutoff runs from 140 at n = 0 to 140 * 6.428571 = 900 at n =
    // 1. n = 0.5 gives about 140 * 2.54 = 355.
    s.set(P::cutoff, sweep(140.0f, 6.428571f, s.jitter(t)));
    s.set(P::resonance, 0.1f + 0.45f * s.jitter(t));
    s.set(P::drive, 1.0f + 1.5f * s.uniform());
    s.set(P::filter_key_track, 0.3f + 0.4f * s.uniform());
    // Db24 when uniform * 5 < 4, which is four patches in five.
    s.set(P::filter_slope, s.uniform() * 5.0f < 4.0f ? Slope::Db24 : Slope::Db12);

    s.set(P::env1_attack, 0.001f);
    s.set(P::env1_decay, 0.12f + 0.48f * s.uniform());
    s.set(P::env1_sustain, 0.3f * s.uniform());
    s.set(P::env1_release, 0.1f);
    s.set(P::env1_shape, EnvShape::Exp);
    // jitter(a) stays near a, so this env1-to-cutoff depth (0.3..0.8) rises together with the
    // cross-mod amount and the motion that read a.
    s.slot(Src::env1, Dst::cutoff, 0.3f + 0.5f * s.jitter(a));

    s.set(P::env2_attack, 0.001f);
    s.set(P::env2_decay, 0.3f);
    s.set(P::env2_sustain, 0.6f + 0.4f * s.uniform());
    s.set(P::env2_release, 0.06f + 0.14f * s.uniform());
    s.amp_by_velocity();
    s.slot2_off();

    s.motion(BASS_MOTION, a, 2);
    // An even choice between wheel and aftertouch control of cutoff. Since jitter stays in 0..1,
    // the wheel depth is 0.2..0.5 and the aftertouch depth is 0.1..0.3.
    if (s.chance(0.5f)) {
        s.slot(Src::mod_wheel, Dst::cutoff, 0.2f + 0.3f * s.jitter(s.uniform()));
    } else {
        s.slot(Src::aftertouch, Dst::cutoff, 0.1f + 0.2f * s.jitter(s.uniform()));
    }
    // Drawn into a variable before the call, so the draw order does not depend on how voicing's
    // arguments are evaluated.
    const float spread = s.uniform();
    // W1 has weight 6 of 9, so two thirds of bass patches.
    s.voicing(true, {{Width::W1, 6.0f}, {Width::W2, 2.0f}, {Width::W4, 1.0f}}, spread);
    s.glide(0.4f, 0.02f, 0.12f, 0.6f);
    s.set(P::layer_level, 1.0f);
}

// Envelope times scale with 1 - a while the env1 cutoff depth scales with a, so a large a gives a
// short, sharply filtered pluck.
void pluck(Sound& s) {
    s.wave_with_pw(0, s.rng().pick<Wave>({{Wave::Saw, 3.0f}, {Wave::Pulse, 3.0f}, {Wave::Triangle, 1.0f}}));
    s.wave_with_pw(
        1, s.rng().pick<Wave>({{Wave::Saw, 2.0f}, {Wave::Pulse, 2.0f}, {Wave::Sine, 1.0f}, {Wave::Triangle, 1.0f}}));
    // pick deduces the type from the array. The weights 3, 2, 1, 1 sum to 7, so unison comes up 3
    // times in 7, octave up 2 in 7, and the fifth and octave down 1 in 7 each.
    const Interval iv = s.rng().pick(STANDARD_INTERVALS);
    s.osc2_interval(iv.octaves, iv.semitones, 14.0f * s.uniform() - 7.0f);
    s.set(P::osc2_level, 0.2f + 0.4f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.15f, 0.2f, 0.1f}, a);

    const float t = s.uniform();
    // Cutoff runs 250..1800 (250 * 7.2).
    s.set(P::cutoff, sweep(250.0f, 7.2f, s.jitter(t)));
    s.set(P::resonance, 0.1f + 0.4f * s.jitter(t));
    s.set(P::filter_key_track, 0.3f + 0.5f * s.uniform());

    // e1 = 5.833333^n with n = jitter(1 - a), giving 1..5.833333. So env1 decay and release run
    // 0.06..0.35 s and shorten as a grows.
    const float e1 = std::pow(5.833333f, s.jitter(1.0f - a));
    s.set(P::env1_attack, 0.001f);
    s.set(P::env1_decay, 0.06f * e1);
    s.set(P::env1_sustain, 0.0f);
    s.set(P::env1_release, 0.06f * e1);
    s.set(P::env1_shape, EnvShape::Exp);
    s.slot(Src::env1, Dst::cutoff, 0.45f + 0.45f * s.jitter(a));

    // e2 = 4.8^n uses the same 1 - a, so env2 decay runs 0.25..1.2 s and release 0.15..0.72 s,
    // tracking env1's length.
    const float e2 = std::pow(4.8f, s.jitter(1.0f - a));
    s.set(P::env2_attack, 0.001f);
    s.set(P::env2_decay, 0.25f * e2);
    s.set(P::env2_sustain, 0.0f);
    s.set(P::env2_release, 0.15f * e2);
    s.set(P::env2_shape, EnvShape::Exp);
    s.amp_by_velocity();
    s.slot2_off();

    s.motion(PLUCK_MOTION, a, 2);
    const float spread = s.uniform();
    s.voicing(false, {{Width::W1, 5.0f}, {Width::W2, 2.0f}}, spread);
    s.set(P::layer_level, 1.0f);
}

// Osc 1 is fixed to Saw. Every other choice is a threshold test on a single draw rather than a
// weighted table.
void brass(Sound& s) {
    s.set(P::osc1_wave, Wave::Saw);
    // Saw when uniform * 5 < 4, otherwise Pulse: four in five.
    s.set(P::osc2_wave, s.uniform() * 5.0f < 4.0f ? Wave::Saw : Wave::Pulse);
    // One octave down when the draw is 0.75 or more, one patch in four. The detune on the next
    // call is 4..12, so it is only ever positive here.
    const int oct = s.uniform() * 4.0f >= 3.0f ? -1 : 0;
    s.osc2_interval(oct, 0, 4.0f + 8.0f * s.uniform());
    s.set(P::osc2_level, 0.5f + 0.3f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.1f, 0.1f, 0.0f}, a);

    const float t = s.uniform();
    // Cutoff runs 300..1400 (300 * 4.666667).
    s.set(P::cutoff, sweep(300.0f, 4.666667f, s.jitter(t)));
    s.set(P::resonance, 0.25f * s.uniform());
    s.set(P::filter_key_track, 0.4f + 0.4f * s.uniform());

    // Attack runs 0.03..0.18 s and is slowest when a is small, the opposite direction from the
    // env1 cutoff depth below.
    s.set(P::env1_attack, sweep(0.03f, 6.0f, s.jitter(1.0f - a)));
    s.set(P::env1_decay, 0.3f + 0.6f * s.uniform());
    s.set(P::env1_sustain, 0.35f + 0.35f * s.uniform());
    s.set(P::env1_release, 0.3f);
    s.slot(Src::env1, Dst::cutoff, 0.35f + 0.25f * s.jitter(a));

    s.set(P::env2_attack, 0.01f + 0.07f * s.uniform());
    s.set(P::env2_decay, 0.4f);
    s.set(P::env2_sustain, 0.8f + 0.2f * s.uniform());
    s.set(P::env2_release, 0.15f + 0.25f * s.uniform());

    // by_wheel, depth and delay are drawn in this order into variables. If they were drawn inline
    // as vibrato's arguments, their order would follow unspecified argument evaluation and the
    // same seed could give another patch.
    const bool by_wheel = s.chance(0.5f);
    const float depth = 0.2f + 0.15f * s.uniform();
    const float delay = 0.2f + 0.3f * s.uniform();
    s.vibrato(by_wheel, depth, 4.5f, 6.0f, delay);

    s.motion(BRASS_MOTION, a, 2);
    // Even choice of expression source. The depth call takes one draw, so passing it inline keeps
    // the order fixed.
    const Src expression = s.chance(0.5f) ? Src::aftertouch : Src::mod_wheel;
    s.slot(expression, Dst::cutoff, 0.15f + 0.2f * s.jitter(s.uniform()));
    const float spread = s.uniform();
    s.voicing(false, {{Width::W1, 3.0f}, {Width::W2, 3.0f}, {Width::W4, 0.5f}}, spread);
    s.set(P::layer_level, 0.5f);
}

void lead(Sound& s) {
    s.wave_with_pw(0, s.rng().pick<Wave>({{Wave::Saw, 3.0f}, {Wave::Pulse, 2.0f}, {Wave::Triangle, 0.5f}}));
    // One patch in four places Osc 1 an octave up.
    s.set(P::osc1_octave, octave_index(s.chance(0.25f) ? 1 : 0));
    s.wave_with_pw(1, s.chance(0.5f) ? Wave::Saw : Wave::Pulse);
    const int relative = s.rng().pick<int>({{0, 0.6f}, {-1, 0.2f}, {1, 0.2f}});
    // Reads back the octave just set, so Osc 2 follows Osc 1. relative is 0 in 60% of patches and
    // ±1 in 20% each. Detune is -10..10.
    s.osc2_interval(s.osc1_octave_offset() + relative, 0, 20.0f * s.uniform() - 10.0f);
    s.set(P::osc2_level, 0.3f + 0.4f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.35f, 0.15f, 0.1f}, a);

    const float t = s.uniform();
    // Cutoff runs 900..5000 (900 * 5.555555).
    s.set(P::cutoff, sweep(900.0f, 5.555555f, s.jitter(t)));
    s.set(P::resonance, 0.1f + 0.4f * s.jitter(t));
    s.set(P::filter_key_track, 0.3f + 0.4f * s.uniform());

    s.set(P::env1_attack, 0.005f);
    s.set(P::env1_decay, 0.2f + 0.6f * s.uniform());
    s.set(P::env1_sustain, 0.2f + 0.4f * s.uniform());
    s.set(P::env1_release, 0.3f);
    s.slot(Src::env1, Dst::cutoff, 0.15f + 0.3f * s.jitter(a));

    s.set(P::env2_attack, 0.002f + 0.028f * s.uniform());
    s.set(P::env2_decay, 0.3f);
    s.set(P::env2_sustain, 1.0f);
    s.set(P::env2_release, 0.1f + 0.3f * s.uniform());

    // 60% of patches put vibrato on the wheel with no delay. The conditional operator evaluates
    // only the chosen branch, so those patches consume one fewer draw before depth.
    const bool by_wheel = s.uniform() < 0.6f;
    const float delay = by_wheel ? 0.0f : 0.2f + 0.4f * s.uniform();
    const float depth = 0.25f + 0.15f * s.uniform();
    s.vibrato(by_wheel, depth, 4.5f, 6.5f, delay);
    // LFO 2 rate runs 0.2..2 (0.2 * 10^u).
    s.set(P::lfo2_rate, sweep(0.2f, 10.0f, s.uniform()));

    s.motion(LEAD_MOTION, a, 2);
    s.slot(Src::aftertouch, Dst::cutoff, 0.15f + 0.25f * s.jitter(s.uniform()));
    // solo and spread are both drawn before the branch, so either branch leaves the generator at
    // the same point.
    const bool solo = s.chance(0.7f);
    const float spread = s.uniform();
    if (solo) {
        s.voicing(true, {{Width::W1, 4.0f}, {Width::W2, 2.0f}, {Width::W4, 2.0f}, {Width::W8, 1.0f}}, spread);
    } else {
        s.voicing(false, {{Width::W1, 3.0f}, {Width::W2, 2.0f}}, spread);
    }
    s.glide(0.5f, 0.03f, 0.15f, 0.6f);
    s.set(P::layer_level, 0.9f);
}

// This is the only recipe that raises env1 attack with a, so a larger a gives a slower filter
// onset and a deeper env1 sweep together.
void pad(Sound& s) {
    s.wave_with_pw(0, s.rng().pick<Wave>({{Wave::Saw, 3.0f}, {Wave::Pulse, 2.0f}, {Wave::Triangle, 1.0f}}));
    s.wave_with_pw(
        1, s.rng().pick<Wave>({{Wave::Saw, 3.0f}, {Wave::Pulse, 2.0f}, {Wave::Triangle, 1.0f}, {Wave::Sine, 0.5f}}));
    // The weights 4, 2, 1, 1 sum to 8: unison half the time, octave down a quarter, and octave up
    // or a fifth an eighth each.
    const Interval iv = s.rng().pick<Interval>({{{0, 0}, 4.0f}, {{-1, 0}, 2.0f}, {{1, 0}, 1.0f}, {{0, 7}, 1.0f}});
    s.osc2_interval(iv.octaves, iv.semitones, 4.0f + 10.0f * s.uniform());
    s.set(P::osc2_level, 0.4f + 0.4f * s.uniform());
    // Noise is added in 20% of patches, and its level draw happens only then.
    if (s.chance(0.2f)) {
        s.set(P::noise_level, 0.03f + 0.09f * s.uniform());
        s.set(P::noise_color, NoiseColour::Pink);
    }

    const float a = s.uniform();
    s.cross_mod({0.1f, 0.15f, 0.1f, true}, a);

    const float t = s.uniform();
    // Cutoff is 500 * 2^(3n), from 500 up to 4000. n = 0.5 gives about 500 * 2.83 = 1414.
    s.set(P::cutoff, 500.0f * std::exp2(3.0f * s.jitter(t)));
    s.set(P::resonance, 0.35f * s.jitter(t));
    s.set(P::filter_key_track, 0.2f + 0.4f * s.uniform());
    s.set(P::filter_slope, s.uniform() * 3.0f < 2.0f ? Slope::Db24 : Slope::Db12);

    // Attack is 0.3..3 s, rising with a.
    s.set(P::env1_attack, sweep(0.3f, 10.0f, s.jitter(a)));
    s.set(P::env1_decay, 2.0f);
    s.set(P::env1_sustain, 0.2f + 0.4f * s.uniform());
    s.set(P::env1_release, 2.0f);
    s.slot(Src::env1, Dst::cutoff, 0.08f + 0.22f * s.jitter(a));

    s.set(P::env2_attack, 0.3f + 1.7f * s.uniform());
    s.set(P::env2_decay, 1.0f);
    s.set(P::env2_sustain, 0.7f + 0.3f * s.uniform());
    s.set(P::env2_release, 1.0f + 3.0f * s.uniform());

    s.vibrato(true, 0.3f, 4.0f, 5.5f, 0.0f);
    s.set(P::lfo2_rate, sweep(0.05f, 10.0f, s.uniform()));
    // Sine when uniform * 5 < 3, three in five, otherwise Tri.
    s.set(P::lfo2_shape, s.uniform() * 5.0f < 3.0f ? LfoShape::Sine : LfoShape::Tri);

    s.motion(PAD_MOTION, a, 3);
    // The single wheel draw picks both source and curve: Lin for the wheel and Exp for aftertouch.
    // It uses the slot overload with an explicit curve and Src::none as the scaling source.
    const bool wheel = s.chance(0.5f);
    s.slot(wheel ? Src::mod_wheel : Src::aftertouch, Dst::cutoff, wheel ? Curve::Lin : Curve::Exp, Src::none,
           0.15f + 0.25f * s.jitter(s.uniform()));
    const float spread = s.uniform();
    s.voicing(false, {{Width::W1, 2.0f}, {Width::W2, 3.0f}, {Width::W4, 1.5f}}, spread);
    s.set(P::layer_level, 0.47f);
}

// Keys use t rather than a for the env1 cutoff depth, so that depth tracks the cutoff itself.
void keys(Sound& s) {
    s.wave_with_pw(
        0, s.rng().pick<Wave>({{Wave::Triangle, 3.0f}, {Wave::Sine, 2.0f}, {Wave::Pulse, 2.0f}, {Wave::Saw, 1.0f}}));
    s.wave_with_pw(
        1, s.rng().pick<Wave>({{Wave::Sine, 2.0f}, {Wave::Triangle, 2.0f}, {Wave::Pulse, 1.0f}, {Wave::Saw, 1.0f}}));
    // The weights 3, 2, 1, 1 sum to 7, so an octave up is most likely (3 in 7), and two octaves or
    // an octave plus a fifth are 1 in 7 each.
    const Interval iv = s.rng().pick<Interval>({{{1, 0}, 3.0f}, {{0, 0}, 2.0f}, {{2, 0}, 1.0f}, {{1, 7}, 1.0f}});
    s.osc2_interval(iv.octaves, iv.semitones, 8.0f * s.uniform() - 4.0f);
    s.set(P::osc2_level, 0.2f + 0.4f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.05f, 0.35f, 0.1f}, a);

    const float t = s.uniform();
    // Cutoff runs 900..5000, the same span as lead.
    s.set(P::cutoff, sweep(900.0f, 5.555555f, s.jitter(t)));
    s.set(P::resonance, 0.3f * s.uniform());
    s.set(P::filter_key_track, 0.4f + 0.5f * s.uniform());

    s.set(P::env1_attack, 0.001f);
    s.set(P::env1_decay, 0.2f + 0.6f * s.uniform());
    s.set(P::env1_sustain, 0.2f);
    s.set(P::env1_release, 0.4f);
    s.set(P::env1_shape, EnvShape::Exp);
    s.slot(Src::env1, Dst::cutoff, 0.1f + 0.25f * s.jitter(t));

    // d drives both env2 decay and sustain, so long decays come with higher sustain.
    const float d = s.uniform();
    // e = 5.833333^jitter(d), giving env2 decay 0.6..3.5 s. Sustain from the same d is 0..0.5.
    const float e = std::pow(5.833333f, s.jitter(d));
    s.set(P::env2_attack, 0.002f);
    s.set(P::env2_decay, 0.6f * e);
    s.set(P::env2_sustain, 0.5f * s.jitter(d));
    s.set(P::env2_release, 0.25f + 0.45f * s.uniform());
    s.set(P::env2_shape, EnvShape::Exp);
    s.amp_by_velocity();

    s.slot(Src::velocity, Dst::cutoff, 0.15f + 0.25f * s.jitter(s.uniform()));
    s.vibrato(true, 0.3f, 4.5f, 6.0f, 0.0f);
    s.motion(KEYS_MOTION, a, 2);
    // Fixed spread of 0.3, so no draw is taken here.
    s.voicing(false, {{Width::W1, 6.0f}, {Width::W2, 1.0f}}, 0.3f);
    s.set(P::layer_level, 0.9f);
}

void bell(Sound& s) {
    // Each oscillator is Sine three times in four, otherwise Triangle.
    s.set(P::osc1_wave, s.uniform() * 4.0f < 3.0f ? Wave::Sine : Wave::Triangle);
    s.set(P::osc2_wave, s.uniform() * 4.0f < 3.0f ? Wave::Sine : Wave::Triangle);
    const int oct = s.rng().pick<int>({{1, 2.0f}, {2, 2.0f}, {0, 1.0f}});
    // The semitone weights sum to 7: +2 is 2 in 7, and each other offset 1 in 7. The detune range
    // of -30..30 is the widest of the tonal recipes.
    const int st = s.rng().pick<int>({{2, 2.0f}, {3, 1.0f}, {4, 1.0f}, {6, 1.0f}, {-2, 1.0f}, {5, 1.0f}});
    s.osc2_interval(oct, st, 60.0f * s.uniform() - 30.0f);

    const float t = s.uniform();
    // t is drawn before a here, the reverse of the other recipes, which changes which draws land
    // where.
    const float a = s.uniform();
    // FM when a >= 0.3, so 70% of patches. Both branches set the Osc 2 level to 0, and only FM
    // draws an amount, which uses t.
    const bool fm = a >= 0.3f;
    if (fm) {
        s.set(P::cross_mod_type, CrossMod::Fm);
        s.set(P::osc2_level, 0.0f);
        s.set(P::cross_mod_amount, 0.03f + 0.12f * s.jitter(t));
    } else {
        s.set(P::cross_mod_type, 2.0f * s.uniform() < 1.0f ? CrossMod::Ring1 : CrossMod::Ring2);
        s.set(P::osc2_level, 0.0f);
    }

    // Cutoff runs 3000..14000 and shares t with the FM amount, so brighter bells get more FM.
    s.set(P::cutoff, sweep(3000.0f, 4.666667f, s.jitter(t)));
    s.set(P::resonance, 0.0f);

    // One draw sets both env1 decay and release to the same 0.4..2.0 s.
    const float d = 0.4f + 1.6f * s.uniform();
    s.set(P::env1_attack, 0.001f);
    s.set(P::env1_decay, d);
    s.set(P::env1_sustain, 0.0f);
    s.set(P::env1_release, d);
    s.set(P::env1_shape, EnvShape::Exp);
    // These two cross-mod slots exist only in FM patches, so ring patches take two fewer draws
    // from here on.
    if (fm) {
        s.slot(Src::env1, Dst::cross_mod_amt, 0.05f + 0.1f * s.jitter(s.uniform()));
        s.slot(Src::velocity, Dst::cross_mod_amt, 0.02f + 0.06f * s.jitter(s.uniform()));
    }

    s.set(P::env2_attack, 0.001f);
    s.set(P::env2_decay, 1.5f + 3.5f * s.uniform());
    s.set(P::env2_sustain, 0.0f);
    s.set(P::env2_release, 1.2f + 1.8f * s.uniform());
    s.set(P::env2_shape, EnvShape::Exp);
    s.amp_by_velocity();
    s.slot2_off();

    // One bell in three... more exactly 30% gets an LFO 2 pitch wobble at rate 3..6. Both draws
    // happen only then.
    if (s.chance(0.3f)) {
        s.slot(Src::lfo2, Dst::pitch, 0.08f + 0.06f * s.jitter(s.uniform()));
        s.set(P::lfo2_rate, 3.0f + 3.0f * s.uniform());
    }
    s.voicing(false, {{Width::W1, 6.0f}, {Width::W2, 1.0f}}, 0.2f);
    s.set(P::layer_level, 0.62f);
}

void poly(Sound& s) {
    // Each oscillator is Saw three times in five, otherwise Pulse.
    s.wave_with_pw(0, s.uniform() * 5.0f < 3.0f ? Wave::Saw : Wave::Pulse);
    s.wave_with_pw(1, s.uniform() * 5.0f < 3.0f ? Wave::Saw : Wave::Pulse);
    const Interval iv = s.rng().pick<Interval>({{{0, 0}, 4.0f}, {{-1, 0}, 2.0f}, {{0, 7}, 1.0f}, {{1, 0}, 1.0f}});
    // Detune is positive, 3..12. The interval weights 4, 2, 1, 1 give unison half the time.
    s.osc2_interval(iv.octaves, iv.semitones, 3.0f + 9.0f * s.uniform());
    s.set(P::osc2_level, 0.4f + 0.4f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.2f, 0.15f, 0.1f}, a);

    const float t = s.uniform();
    // Cutoff runs 700..4500 (700 * 6.428571).
    s.set(P::cutoff, sweep(700.0f, 6.428571f, s.jitter(t)));
    s.set(P::resonance, 0.05f + 0.35f * s.jitter(t));
    s.set(P::filter_key_track, 0.3f + 0.4f * s.uniform());

    s.set(P::env1_attack, 0.003f);
    s.set(P::env1_decay, 0.2f + 0.8f * s.uniform());
    s.set(P::env1_sustain, 0.1f + 0.4f * s.uniform());
    s.set(P::env1_release, 0.4f);
    s.slot(Src::env1, Dst::cutoff, 0.15f + 0.3f * s.jitter(a));

    s.set(P::env2_attack, 0.002f + 0.058f * s.uniform());
    s.set(P::env2_decay, 0.6f);
    s.set(P::env2_sustain, 0.6f + 0.35f * s.uniform());
    s.set(P::env2_release, 0.2f + 0.5f * s.uniform());

    s.vibrato(true, 0.3f, 4.5f, 6.0f, 0.0f);
    // LFO 2 rate runs 0.1..1.5.
    s.set(P::lfo2_rate, sweep(0.1f, 15.0f, s.uniform()));
    s.motion(POLY_MOTION, a, 2);
    s.slot(Src::mod_wheel, Dst::cutoff, 0.15f + 0.25f * s.jitter(s.uniform()));
    const float spread = s.uniform();
    s.voicing(false, {{Width::W1, 3.0f}, {Width::W2, 3.0f}, {Width::W4, 1.0f}}, spread);
    s.set(P::layer_level, 0.55f);
}

void fx(Sound& s) {
    // x is drawn first but used only at the end, for both the routing count and the voicing
    // spread. So a patch with more routings also gets a wider spread.
    const float x = s.uniform();

    // below(4) gives 0..3, cast straight to a wave value.
    s.set(P::osc1_wave, static_cast<float>(s.below(4)));
    s.set(P::osc2_wave, static_cast<float>(s.below(4)));
    s.set(P::osc1_pw, 0.1f + 0.8f * s.uniform());
    s.set(P::osc2_pw, 0.1f + 0.8f * s.uniform());
    // below(5) - 2 gives -2..2, stored as 2..6.
    s.set(P::osc1_octave, octave_index(s.below(5) - 2));
    const int oct = s.below(5) - 2;
    // Semitones run -7..7 and detune -50..50.
    const int st = s.below(15) - 7;
    s.osc2_interval(oct, st, 100.0f * s.uniform() - 50.0f);
    s.set(P::osc2_level, 0.9f * s.uniform());

    // below(5) gives 0..4, cast straight to a cross-mod type.
    const auto cross = static_cast<CrossMod>(s.below(5));
    s.set(P::cross_mod_type, cross);
    if (cross == CrossMod::Sync) {
        // In the Sync case a positive Osc 1 octave is brought back to offset 0. Zero or negative
        // offsets are kept.
        if (s.osc1_octave_offset() > 0) s.set(P::osc1_octave, octave_index(0));
        // Hoisted so by_lfo2 is drawn before sync's amount, whatever the argument evaluation
        // order.
        const bool by_lfo2 = s.uniform() < 0.3f;
        s.sync(by_lfo2, s.uniform());
    } else if (cross == CrossMod::Fm) {
        s.set(P::cross_mod_amount, 0.5f * s.uniform());
    }

    if (s.chance(0.4f)) {
        s.set(P::noise_level, 0.05f + 0.45f * s.uniform());
        s.set(P::noise_color, 2.0f * s.uniform() < 1.0f ? NoiseColour::White : NoiseColour::Pink);
    }

    // The weights 4, 2, 1, 1 sum to 8: Lp half the time, Bp a quarter, and Hp or Notch an eighth
    // each.
    const auto mode = s.rng().pick<FilterMode>(
        {{FilterMode::Lp, 4.0f}, {FilterMode::Bp, 2.0f}, {FilterMode::Hp, 1.0f}, {FilterMode::Notch, 1.0f}});
    s.set(P::filter_mode, mode);
    float lo = 400.0f;
    float hi = 8000.0f;
    // Hp and Bp redraw Osc 1 as Saw or Pulse. The draw for it above is still consumed, so the draw
    // sequence is unchanged in length up to this point.
    if (mode == FilterMode::Hp || mode == FilterMode::Bp) {
        s.set(P::osc1_wave, 2.0f * s.uniform() < 1.0f ? Wave::Saw : Wave::Pulse);
        lo = mode == FilterMode::Bp ? 300.0f : 100.0f;
        hi = mode == FilterMode::Bp ? 2000.0f : 800.0f;
    }
    // sweep(lo, hi / lo, n) runs lo..hi: Lp and Notch 400..8000, Bp 300..2000, Hp 100..800. For
    // Lp, n = 0.5 gives about 400 * 4.47 = 1789.
    s.set(P::cutoff, sweep(lo, hi / lo, s.jitter(s.uniform())));
    s.set(P::resonance, 0.7f * s.uniform());
    // Drive runs 0.5..3.
    s.set(P::drive, sweep(0.5f, 6.0f, s.uniform()));
    s.set(P::filter_key_track, s.uniform());

    // Each fx_time call takes one draw, so the draw order is attack, decay and release, then
    // sustain.
    s.set(P::env1_attack, fx_time(s));
    s.set(P::env1_decay, fx_time(s));
    s.set(P::env1_release, fx_time(s));
    s.set(P::env1_sustain, s.uniform());
    s.set(P::env2_attack, 0.001f + 0.999f * s.uniform());
    s.set(P::env2_decay, fx_time(s));
    s.set(P::env2_sustain, 0.3f + 0.7f * s.uniform());
    s.set(P::env2_release, 0.1f + 2.9f * s.uniform());

    s.set(P::lfo1_shape, s.rng().pick<LfoShape>({{LfoShape::Sine, 1.0f},
                                                 {LfoShape::Square, 1.0f},
                                                 {LfoShape::SampleHold, 2.0f},
                                                 {LfoShape::SawUp, 1.0f},
                                                 {LfoShape::SawDown, 1.0f}}));
    // LFO 1 rate runs 0.2..20, and LFO 2 rate 0.05..10 below.
    s.set(P::lfo1_rate, sweep(0.2f, 100.0f, s.uniform()));
    s.set(P::lfo2_shape,
          s.rng().pick<LfoShape>({{LfoShape::Sine, 1.0f}, {LfoShape::Tri, 1.0f}, {LfoShape::SampleHold, 2.0f}}));
    s.set(P::lfo2_rate, sweep(0.05f, 200.0f, s.uniform()));
    // In 30% of patches LFO 1 is synced and its rate is replaced by one of four divisions chosen
    // with below(4). The free rate above has already been drawn either way.
    if (s.chance(0.3f)) {
        static constexpr std::array<std::string_view, 4> DIVISIONS = {"1/8", "1/16", "1/4", "1/8T"};
        s.set(P::lfo1_sync, 1.0f);
        s.set(P::lfo1_rate,
              synced(clap_id_of(s.layer(), P::lfo1_rate), DIVISIONS[static_cast<std::size_t>(s.below(4))]));
    }

    s.slot2_off();
    // The count is round(6x + u - 0.5), clamped to 1..6. For example, x = 0.5 and u = 0.3 give
    // 2.8, which rounds to 3. x near 0 can give -0.5, which rounds to -1 and is clamped to 1.
    const int routings = std::clamp(static_cast<int>(std::round(6.0f * x + s.uniform() - 0.5f)), 1, 6);
    for (int r = 0; r < routings; ++r) {
        // 1 + below(10) gives 1..10, so enumerator 0 is never drawn as a source.
        const auto source = static_cast<Src>(1 + s.below(10));
        const FxRow row =
            FX_DESTINATIONS[static_cast<std::size_t>(s.below(static_cast<int>(std::size(FX_DESTINATIONS))))];
        // One routing in four is scaled by a second source, also 1..10.
        const Src scale_by = s.chance(0.25f) ? static_cast<Src>(1 + s.below(10)) : Src::none;
        float depth = row.max_depth * (0.2f + 0.8f * s.uniform());
        if (s.chance(0.5f)) depth = -depth;
        // below(9) gives curves 0..8 as raw values.
        const auto curve = static_cast<Curve>(s.below(9));
        s.slot(source, row.dest, curve, scale_by, depth);
    }

    // An even solo or poly choice, with x reused as the spread.
    const bool solo = s.uniform() < 0.5f;
    s.voicing(solo, {{Width::W1, 3.0f}, {Width::W2, 1.0f}, {Width::W4, 1.0f}, {Width::W8, 0.5f}}, x);
    s.glide(0.3f, 0.05f, 0.5f, 0.5f);
    s.set(P::layer_level, 0.7f);
}

// Strings draw x first and use it only as the voicing spread.
void strings(Sound& s) {
    const float x = s.uniform();
    // 35% of patches use pulse waves with PWM. That branch takes five more draws than the saw
    // branch, so every later draw is shifted relative to it.
    if (s.chance(0.35f)) {
        s.set(P::osc1_wave, Wave::Pulse);
        s.set(P::osc2_wave, Wave::Pulse);
        s.set(P::osc1_pw, 0.3f + 0.15f * s.uniform());
        s.set(P::osc2_pw, 0.3f + 0.15f * s.uniform());
        const float p = s.uniform();
        // The shared p makes both PWM depths 0.2..0.4 and close to each other.
        s.slot(Src::lfo1, Dst::osc1_pwm, 0.2f + 0.2f * s.jitter(p));
        s.slot(Src::lfo2, Dst::osc2_pwm, 0.2f + 0.2f * s.jitter(p));
    } else {
        s.set(P::osc1_wave, Wave::Saw);
        s.set(P::osc2_wave, Wave::Saw);
    }
    // Osc 2 is level with Osc 1 three times in five, and an octave up or down once each.
    const int oct = s.rng().pick<int>({{0, 3.0f}, {1, 1.0f}, {-1, 1.0f}});
    s.osc2_interval(oct, 0, 5.0f + 10.0f * s.uniform());
    s.set(P::osc2_level, 0.5f + 0.3f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.05f, 0.1f, 0.0f}, a);

    // Cutoff runs 1500..7000.
    s.set(P::cutoff, sweep(1500.0f, 4.666667f, s.jitter(s.uniform())));
    s.set(P::resonance, 0.2f * s.uniform());
    s.set(P::filter_key_track, 0.3f + 0.3f * s.uniform());
    // Db12 when uniform * 3 < 2, two in three, which is the reverse of pad's preference.
    s.set(P::filter_slope, s.uniform() * 3.0f < 2.0f ? Slope::Db12 : Slope::Db24);
    // The high-pass cutoff runs 60..300.
    s.set(P::hpf_cutoff, sweep(60.0f, 5.0f, s.uniform()));

    s.set(P::env1_attack, 0.1f + 0.5f * s.uniform());
    s.set(P::env1_decay, 1.0f);
    s.set(P::env1_sustain, 0.6f);
    s.set(P::env1_release, 1.0f);
    s.slot(Src::env1, Dst::cutoff, 0.05f + 0.15f * s.jitter(a));

    // Amp attack is 0.12..0.8 s and grows with a, like the env1 cutoff depth above.
    s.set(P::env2_attack, sweep(0.12f, 6.666667f, s.jitter(a)));
    s.set(P::env2_decay, 1.0f);
    s.set(P::env2_sustain, 0.9f);
    s.set(P::env2_release, 0.5f + 1.5f * s.uniform());

    // Hoisted so depth is drawn before delay.
    const float depth = 0.18f + 0.1f * s.uniform();
    const float delay = 0.3f + 0.5f * s.uniform();
    s.vibrato(false, depth, 4.5f, 5.8f, delay);
    s.set(P::lfo2_rate, sweep(0.1f, 10.0f, s.uniform()));
    s.motion(STRING_MOTION, a, 2);
    s.slot(Src::mod_wheel, Dst::cutoff, 0.15f + 0.2f * s.jitter(s.uniform()));
    s.voicing(false, {{Width::W1, 1.0f}, {Width::W2, 3.0f}, {Width::W4, 2.0f}}, x);
    s.set(P::layer_level, 0.43f);
}

void arp(Sound& s) {
    s.wave_with_pw(0, s.rng().pick<Wave>({{Wave::Saw, 3.0f}, {Wave::Pulse, 3.0f}, {Wave::Triangle, 1.0f}}));
    s.wave_with_pw(1, s.rng().pick<Wave>({{Wave::Saw, 2.0f}, {Wave::Pulse, 2.0f}, {Wave::Sine, 1.0f}}));
    const Interval iv = s.rng().pick(STANDARD_INTERVALS);
    s.osc2_interval(iv.octaves, iv.semitones, 14.0f * s.uniform() - 7.0f);
    s.set(P::osc2_level, 0.2f + 0.4f * s.uniform());

    const float a = s.uniform();
    s.cross_mod({0.25f, 0.2f, 0.1f}, a);

    const float t = s.uniform();
    // Cutoff runs 300..2500 (300 * 8.333333).
    s.set(P::cutoff, sweep(300.0f, 8.333333f, s.jitter(t)));
    s.set(P::resonance, 0.15f + 0.4f * s.jitter(t));
    s.set(P::filter_key_track, 0.3f + 0.5f * s.uniform());

    // e = 6^jitter(1 - a), so env1 decay and release are 0.05..0.3 s and shorten as a grows.
    const float e = std::pow(6.0f, s.jitter(1.0f - a));
    s.set(P::env1_attack, 0.001f);
    s.set(P::env1_decay, 0.05f * e);
    s.set(P::env1_sustain, 0.0f);
    s.set(P::env1_release, 0.05f * e);
    s.set(P::env1_shape, EnvShape::Exp);
    s.slot(Src::env1, Dst::cutoff, 0.35f + 0.45f * s.jitter(a));

    s.set(P::env2_attack, 0.001f);
    s.set(P::env2_decay, 0.2f + 0.4f * s.uniform());
    // Sustain is 0 in two patches of three, otherwise 0.6.
    s.set(P::env2_sustain, s.uniform() * 3.0f < 2.0f ? 0.0f : 0.6f);
    s.set(P::env2_release, 0.15f);
    s.amp_by_velocity();
    s.slot2_off();

    s.slot(Src::mod_wheel, Dst::cutoff, 0.2f + 0.3f * s.jitter(s.uniform()));
    // In 40% of patches LFO 2 is routed to cutoff, synced, and set to one of three divisions via
    // below(3).
    if (s.chance(0.4f)) {
        static constexpr std::array<std::string_view, 3> DIVISIONS = {"1/1", "1/2", "1/1."};
        s.slot(Src::lfo2, Dst::cutoff, 0.05f + 0.1f * s.jitter(s.uniform()));
        s.set(P::lfo2_sync, 1.0f);
        s.set(P::lfo2_rate,
              synced(clap_id_of(s.layer(), P::lfo2_rate), DIVISIONS[static_cast<std::size_t>(s.below(3))]));
    }
    s.voicing(false, {{Width::W1, 4.0f}, {Width::W2, 1.0f}}, 0.3f);
    s.set(P::layer_level, 1.0f);

    // The weights sum to 9: Up and UpDown a third each, and Down, Random and Played a ninth each.
    const auto mode = s.rng().pick<ArpMode>({{ArpMode::Up, 3.0f},
                                             {ArpMode::Down, 1.0f},
                                             {ArpMode::UpDown, 3.0f},
                                             {ArpMode::Random, 1.0f},
                                             {ArpMode::Played, 1.0f}});
    const int octaves = s.rng().pick<int>({{0, 1.0f}, {1, 3.0f}, {2, 2.0f}});  // "1", "2", "3"
    const auto rate = s.rng().pick<ArpRate>(
        {{ArpRate::Sixteenth, 4.0f}, {ArpRate::Eighth, 2.0f}, {ArpRate::SixteenthT, 1.0f}, {ArpRate::EighthT, 1.0f}});
    // Swing is 5..30 in 40% of patches. Its amount draw happens only then, and other patches get
    // 0.
    const bool swung = s.uniform() < 0.4f;
    const float swing = swung ? 5.0f + 25.0f * s.uniform() : 0.0f;
    // The arpeggiator fields are written after every layer draw, so the arp choices are the last
    // values taken from the generator.
    s.set_arp(ArpField::On, 1.0f);
    s.set_arp(ArpField::Mode, mode);
    s.set_arp(ArpField::Octaves, static_cast<float>(octaves));
    s.set_arp(ArpField::Rate, rate);
    s.set_arp(ArpField::Gate, 25.0f + 55.0f * s.uniform());
    s.set_arp(ArpField::Swing, swing);
}

}  // namespace

// Each listed kind returns from its case. Only a value outside these enumerators falls through to
// the check.
void run_recipe(SoundKind kind, Sound& sound) {
    switch (kind) {
        case SoundKind::Bass: bass(sound); return;
        case SoundKind::Pluck: pluck(sound); return;
        case SoundKind::Brass: brass(sound); return;
        case SoundKind::Lead: lead(sound); return;
        case SoundKind::Pad: pad(sound); return;
        case SoundKind::Keys: keys(sound); return;
        case SoundKind::Bell: bell(sound); return;
        case SoundKind::Poly: poly(sound); return;
        case SoundKind::Fx: fx(sound); return;
        case SoundKind::String: strings(sound); return;
        case SoundKind::Arp: arp(sound); return;
    }
    KELVO_CHECK(false, "unknown sound kind");
}

// Bell, Fx and Arp return an empty span, matching recipes that make no motion call. A new kind
// with a motion table needs a case in both switches.
std::span<const MotionCandidate> motion_list(SoundKind kind) noexcept {
    switch (kind) {
        case SoundKind::Bass: return BASS_MOTION;
        case SoundKind::Pluck: return PLUCK_MOTION;
        case SoundKind::Brass: return BRASS_MOTION;
        case SoundKind::Lead: return LEAD_MOTION;
        case SoundKind::Pad: return PAD_MOTION;
        case SoundKind::Keys: return KEYS_MOTION;
        case SoundKind::Poly: return POLY_MOTION;
        case SoundKind::String: return STRING_MOTION;
        case SoundKind::Bell:
        case SoundKind::Fx:
        case SoundKind::Arp: return {};
    }
    return {};
}

}  // namespace kelvo
