// The host's buffer size leaves no mark on the sound: the control grid keeps its own clock across host
// blocks, through the built plug-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "render_run.h"

namespace kelvo::e2e {
namespace {

const char* const BLOCKS[] = {"1", "17", "64", "512", "4096", "random"};

// Renders `notes` at 32-frame blocks and at every other size, and expects the same bits.
void expect_same_at_every_block_size(const std::string& name, const std::string& notes, const std::string& options) {
    const Wav reference = render(name + "_32", notes, options + " --block 32");
    ASSERT_GT(reference.left.size(), 0u);
    for (const char* block : BLOCKS) {
        SCOPED_TRACE(std::string("block ") + block);
        const Wav w = render(name + "_" + block, notes, options + " --block " + block + " --seed 5");
        ASSERT_EQ(w.left.size(), reference.left.size());
        std::size_t first = w.left.size();
        for (std::size_t i = 0; i < w.left.size() && first == w.left.size(); ++i) {
            if (std::memcmp(&w.left[i], &reference.left[i], sizeof(float)) != 0 ||
                std::memcmp(&w.right[i], &reference.right[i], sizeof(float)) != 0) {
                first = i;
            }
        }
        EXPECT_EQ(first, w.left.size()) << "first differing frame";
    }
}

class FactoryBlockSizes : public testing::TestWithParam<const char*> {};

TEST_P(FactoryBlockSizes, RenderTheSameBits) {
    // A phrase with a glide-length gap, a bend and the mod wheel, so LFOs, glide and controllers all move.
    const std::string phrase =
        "0 on 48 100\n0 on 55 90\n0.3 cc 1 90\n0.5 on 64 110\n0.7 bend 0.4\n0.9 off 48\n1.0 bend 0\n"
        "1.1 off 55\n1.3 off 64\n1.31 on 67 80\n1.8 off 67\n";
    std::string name = GetParam();
    for (char& c : name) c = c == ' ' ? '_' : c;
    expect_same_at_every_block_size("blocks_" + name, phrase, std::string("--preset '") + GetParam() + "' --tail 0.6");
}

INSTANTIATE_TEST_SUITE_P(Every, FactoryBlockSizes,
                         testing::Values("Filter Envelope Bass", "Ladder Bass", "Wide Sub", "Dual Layer Pad",
                                         "Dual Locked Sweep", "Phase Mod Bell", "Sync Lead", "Unlocked PWM",
                                         "Wheel Vibrato Lead", "Wide Unison Lead", "Drifting Pad", "Pressure Pad",
                                         "PWM Strings", "Split Arp and Pad", "Split Bass and Lead"));

TEST(BlockSizes, RandomAutomationWithEveryEffectOnRendersTheSameBits) {
    // A sample-and-hold LFO 2 on the cutoff, every effect and the limiter on, and a seeded stream of
    // parameter changes, notes and controllers at times that fall anywhere in a host block.
    const std::string patch =
        "--set 'L1 LFO 2 Shape=S&H' --set 'L1 LFO 2 Rate=9' --set 'L1 Slot 4 On=On' --set 'L1 Slot 4 Source=LFO 2' "
        "--set 'L1 Slot 4 Dest=Cutoff' --set 'L1 Slot 4 Depth=0.6' --set 'L1 Width=4' --set Chorus=On "
        "--set Phaser=On --set Delay=On --set Reverb=On --set Dynamics=On --set 'Dyn Drive=12' --set Limiter=On "
        "--set 'Layer 2=On' --set 'L2 Osc 1 Wave=Pulse' --tail 0.5";
    const struct {
        const char* name;
        float lo, hi;
    } params[] = {{"L1 Cutoff", 200.0f, 6000.0f}, {"L1 Resonance", 0.0f, 1.0f}, {"L1 Osc 1 PW", 0.1f, 0.9f},
                  {"L2 Cutoff", 200.0f, 6000.0f}, {"L1 Layer Pan", -1.0f, 1.0f}, {"Volume", 0.3f, 1.0f},
                  {"Chorus Mix", 0.0f, 1.0f},    {"Delay Mix", 0.0f, 1.0f},     {"L1 LFO 1 Rate", 0.1f, 20.0f},
                  {"L2 Detune", 0.0f, 40.0f}};
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    std::string notes;
    for (int i = 0; i < 160; ++i) {
        const double t = 2.0 * next();
        const double what = next();
        char line[160];
        if (what < 0.7) {
            const auto& p = params[static_cast<std::size_t>(next() * std::size(params))];
            std::snprintf(line, sizeof line, "%.6f set %s=%g\n", t, p.name, p.lo + (p.hi - p.lo) * next());
        } else if (what < 0.85) {
            const int key = 40 + static_cast<int>(next() * 36);
            std::snprintf(line, sizeof line, "%.6f on %d %d\n%.6f off %d\n", t, key, 30 + static_cast<int>(next() * 97),
                          t + 0.4 * next(), key);
        } else {
            std::snprintf(line, sizeof line, "%.6f cc 1 %d\n", t, static_cast<int>(next() * 128));
        }
        notes += line;
    }
    expect_same_at_every_block_size("blocks_automation", notes, patch);
}

}  // namespace
}  // namespace kelvo::e2e
