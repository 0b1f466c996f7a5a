// 31-tap half-band decimator by 2, the first stages of the voice output cascade. Audio thread.
#pragma once

#include <array>

namespace kelvo {

// Flat to 0.2 of the input rate, −6 dB at 0.25, at least 47 dB down from 0.3; taps sum to 1.
//
// Only every second input meets a non-zero tap besides the centre, so the state is the inputs split by
// parity: the centre is the first input of the pair eight pairs back, the taps meet the second inputs of
// the last sixteen pairs. Blocks run through `halfband::decimate` (oversampler.cpp), which computes many
// outputs side by side, each lane in the scalar operation order.
struct HalfbandFir {
    static constexpr std::array<float, 8> TAPS = {0.315941751f,   -0.0980159119f, 0.0507185608f,
                                                  -0.0286765601f, 0.0159471091f,  -0.00824247021f,
                                                  0.00386247993f, -0.00188788003f};
    static constexpr float CENTRE = 0.500705779f;
    static constexpr int EVEN_HISTORY = 8;
    static constexpr int ODD_HISTORY = 16;

    float even[EVEN_HISTORY] = {};  // first inputs of the last 8 pairs, oldest first
    float odd[ODD_HISTORY] = {};    // second inputs of the last 16 pairs, oldest first

    // audio thread
    // Two consecutive inputs, one output centred 16 inputs before x0: the pair just written first
    // counts in the next call.
    float process(float x0, float x1) noexcept {
        float y = CENTRE * even[0];
        for (int m = 0; m < 8; ++m) y += TAPS[static_cast<std::size_t>(m)] * (odd[7 - m] + odd[8 + m]);
        for (int j = 0; j + 1 < EVEN_HISTORY; ++j) even[j] = even[j + 1];
        even[EVEN_HISTORY - 1] = x0;
        for (int j = 0; j + 1 < ODD_HISTORY; ++j) odd[j] = odd[j + 1];
        odd[ODD_HISTORY - 1] = x1;
        return y;
    }

    void clear() noexcept { *this = HalfbandFir{}; }
};

}  // namespace kelvo
