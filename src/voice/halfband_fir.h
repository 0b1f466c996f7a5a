// 31-tap half-band decimator by 2, the first stages of the voice output cascade. Audio thread.
#pragma once

#include <array>

namespace kelvo {

// Flat to 0.2 of the input rate, −6 dB at 0.25, at least 47 dB down from 0.3; taps sum to 1.
class HalfbandFir {
public:
    static constexpr std::array<float, 8> TAPS = {0.315941751f,   -0.0980159119f, 0.0507185608f,
                                                  -0.0286765601f, 0.0159471091f,  -0.00824247021f,
                                                  0.00386247993f, -0.00188788003f};
    static constexpr float CENTRE = 0.500705779f;

    // audio thread
    // Two consecutive inputs, one output centred 16 inputs before x0: the pair just written first
    // counts in the next call.
    float process(float x0, float x1) noexcept {
        ring_[write_index_] = x0;
        ring_[(write_index_ + 1) & MASK] = x1;
        const int c = (write_index_ + CENTRE_OFFSET) & MASK;
        write_index_ = (write_index_ + 2) & MASK;
        float y = CENTRE * ring_[c];
        for (int m = 0; m < 8; ++m) {
            const int off = 2 * m + 1;
            y += TAPS[static_cast<std::size_t>(m)] * (ring_[(c - off) & MASK] + ring_[(c + off) & MASK]);
        }
        return y;
    }

    void clear() noexcept { *this = HalfbandFir{}; }

private:
    static constexpr int MASK = 63;
    static constexpr int CENTRE_OFFSET = 48;
    float ring_[64] = {};
    int write_index_ = 0;
};

}  // namespace kelvo
